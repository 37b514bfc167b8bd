#pragma once

// Runs a task to its end in a local event loop. QCoro::waitFor never returns when the task
// throws, so the task runs inside a wrapper that catches, lets waitFor return, and rethrows.

#include <QCoroTask>

#include <exception>
#include <utility>
#include <variant>

namespace detail {
// QCoro's promise already holds an exception_ptr alternative, so a caught one travels wrapped.
struct Thrown {
    std::exception_ptr error;
};

template<typename T>
QCoro::Task<std::variant<T, Thrown>> guarded(QCoro::Task<T> task)
{
    try {
        T value = co_await std::move(task);
        co_return value;
    } catch (...) {
        co_return Thrown{std::current_exception()};
    }
}

inline QCoro::Task<Thrown> guardedVoid(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
        co_return Thrown{};
    } catch (...) {
        co_return Thrown{std::current_exception()};
    }
}
} // namespace detail

template<typename T>
T awaitTask(QCoro::Task<T> task)
{
    auto result = QCoro::waitFor(detail::guarded(std::move(task)));
    if (auto *thrown = std::get_if<detail::Thrown>(&result))
        std::rethrow_exception(thrown->error);
    return std::get<T>(std::move(result));
}

inline void awaitTask(QCoro::Task<> task)
{
    if (std::exception_ptr error = QCoro::waitFor(detail::guardedVoid(std::move(task))).error)
        std::rethrow_exception(error);
}
