#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(i) for every part i below count: parts 1.. on a thread each, part 0 on the calling
// thread; where no more threads can be had, the calling thread does the rest. Returns once every
// part has ended, then rethrows the first exception a part threw.
template <typename Work>
void runPartsOnThreads(std::size_t count, Work &&work)
{
    std::vector<std::exception_ptr> errors(count);
    const auto run = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads; // joined when the block ends, whatever happens
        threads.reserve(count);
        std::size_t started = 1;
        for (; started < count; ++started) {
            try {
                threads.emplace_back(run, started);
            } catch (const std::system_error &) {
                break;
            }
        }
        if (count > 0)
            run(0);
        for (std::size_t i = started; i < count; ++i)
            run(i);
    }
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
}
