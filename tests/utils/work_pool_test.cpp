// The work pool: parts on all threads, the caller among them; nesting neither deadlocks nor
// starts threads; failures come back to the caller.

#include "utils/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::size_t processThreads()
{
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// Waits until `count` threads have arrived, at most a few seconds: false when they did not
// (a thread that should have been free was not), never a hang.
class Meeting {
public:
    explicit Meeting(std::size_t count) : m_count(count) {}
    bool arrive()
    {
        std::unique_lock lock(m_mutex);
        if (++m_arrived == m_count)
            m_all.notify_all();
        return m_all.wait_for(lock, 20s, [&] { return m_arrived >= m_count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    std::size_t m_count;
    std::size_t m_arrived = 0;
};

} // namespace

TEST(WorkPool, processPoolHasOneThreadPerUsableCpu)
{
    EXPECT_EQ(workPool().threadCount(), usableCpus());
}

// Every part runs exactly once, also with many more parts than threads, and the caller takes part.
TEST(WorkPool, parallelForRunsEveryPartOnce)
{
    WorkPool pool(3);
    const struct {
        const char *name;
        std::size_t parts;
    } cases[] = {{"no part", 0}, {"one part, on the caller", 1}, {"fewer parts than threads", 2},
                 {"as many as threads and the caller", 4}, {"many more parts than threads", 5000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<int>> runs(c.parts);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        pool.parallelFor(c.parts, [&](std::size_t part) {
            ++runs[part];
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t part = 0; part < c.parts; ++part)
            ASSERT_EQ(runs[part], 1) << "part " << part;
        if (c.parts == 1) {
            EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
        }
        EXPECT_LE(threads.size(), pool.threadCount() + 1);
    }
}

// All the pool's threads and the caller work at once: a part waits for every other one.
TEST(WorkPool, everyThreadTakesPart)
{
    WorkPool pool(4);
    Meeting meeting(pool.threadCount() + 1);
    std::atomic<int> met = 0;
    pool.parallelFor(pool.threadCount() + 1, [&](std::size_t) { met += meeting.arrive() ? 1 : 0; });
    EXPECT_EQ(met, int(pool.threadCount()) + 1);
}

// The threads start at the first use, all at once, and none after: not for nested parallel-fors,
// not for parallel-fors inside tasks, not when every thread is busy with one.
TEST(WorkPool, threadsStartOnceAtTheFirstUse)
{
    const std::size_t before = processThreads();
    WorkPool pool(3);
    EXPECT_EQ(processThreads(), before) << "none before the first use";
    pool.parallelFor(2, [](std::size_t) {});
    const std::size_t started = processThreads();
    EXPECT_EQ(started, before + 3);

    std::atomic<std::size_t> most = 0;
    std::atomic<int> leaves = 0;
    const auto nested = [&](std::size_t) {
        pool.parallelFor(7, [&](std::size_t) {
            pool.parallelFor(5, [&](std::size_t) {
                ++leaves;
                std::size_t seen = processThreads();
                for (std::size_t m = most; seen > m && !most.compare_exchange_weak(m, seen);)
                    ;
            });
        });
    };
    pool.parallelFor(6, nested);
    std::promise<void> done;
    pool.post([&] {
        nested(0);
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(leaves, 6 * 7 * 5 + 7 * 5);
    EXPECT_EQ(most, started);
}

// A parallel-for inside a task never waits for a thread that is not there: with every thread of
// the pool inside a task that runs one, each caller does the parts nobody else takes.
TEST(WorkPool, parallelForInsideEveryTaskNeverDeadlocks)
{
    for (const std::size_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        WorkPool pool(threads);
        std::atomic<int> parts = 0;
        std::vector<std::promise<void>> done(threads * 3);
        for (std::promise<void> &task : done)
            pool.post([&] {
                pool.parallelFor(50, [&](std::size_t) {
                    pool.parallelFor(3, [&](std::size_t) { ++parts; });
                });
                task.set_value();
            });
        for (std::promise<void> &task : done)
            ASSERT_EQ(task.get_future().wait_for(60s), std::future_status::ready);
        EXPECT_EQ(parts, int(threads) * 3 * 50 * 3);
    }
}

// A part that throws: every other part still runs, and the caller gets the exception of the
// first part (by index) that threw, on whichever thread it was thrown.
TEST(WorkPool, exceptionsReachTheCaller)
{
    WorkPool pool(3);
    const struct {
        const char *name;
        std::size_t parts;
        std::set<std::size_t> throwing;
        std::string expected;
    } cases[] = {{"the only part", 1, {0}, "part 0"},
                 {"one of many", 100, {57}, "part 57"},
                 {"several: the first by index", 100, {3, 97, 41}, "part 3"},
                 {"every part", 40, {}, "part 0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> ran = 0;
        try {
            pool.parallelFor(c.parts, [&](std::size_t part) {
                ++ran;
                if (c.throwing.empty() || c.throwing.count(part))
                    throw std::runtime_error("part " + std::to_string(part));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &error) {
            EXPECT_EQ(error.what(), c.expected);
        }
        EXPECT_EQ(ran, c.parts);
    }
    // The pool goes on as before.
    std::atomic<int> after = 0;
    pool.parallelFor(10, [&](std::size_t) { ++after; });
    EXPECT_EQ(after, 10);
}

// Posted tasks all run; waitUntilIdle returns once they have; a pool's end runs what is queued.
TEST(WorkPool, postedTasksRun)
{
    std::atomic<int> ran = 0;
    {
        WorkPool pool(2);
        for (int i = 0; i < 200; ++i)
            pool.post([&] { ++ran; });
        pool.waitUntilIdle();
        EXPECT_EQ(ran, 200);
        for (int i = 0; i < 200; ++i)
            pool.post([&] {
                std::this_thread::yield();
                ++ran;
            });
    }
    EXPECT_EQ(ran, 400);
}
