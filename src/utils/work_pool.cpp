#include "utils/work_pool.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <sched.h>

unsigned usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

WorkPool::WorkPool(std::size_t threads) : m_threadCount(std::max<std::size_t>(threads, 1)) {}

WorkPool::~WorkPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

void WorkPool::startThreads()
{
    m_threads.reserve(m_threadCount);
    for (std::size_t i = 0; i < m_threadCount; ++i) {
        try {
            m_threads.emplace_back([this] { serve(); });
        } catch (const std::system_error &) {
            break; // the threads started serve; with none, callers run their work themselves
        }
    }
}

bool WorkPool::enqueue(std::shared_ptr<Job> job, std::size_t copies)
{
    std::call_once(m_started, [this] { startThreads(); });
    if (m_threads.empty())
        return false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back({std::move(job), copies});
    }
    if (copies >= m_threads.size())
        m_queued.notify_all();
    else
        for (std::size_t i = 0; i < copies; ++i)
            m_queued.notify_one();
    return true;
}

void WorkPool::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopping, and everything queued has run
        Entry &front = m_queue.front();
        std::shared_ptr<Job> job = front.job;
        if (--front.copies == 0)
            m_queue.pop_front();
        ++m_running;
        lock.unlock();
        job->run();
        job.reset(); // whatever the job holds goes before the pool counts it done
        lock.lock();
        if (--m_running == 0 && m_queue.empty())
            m_idle.notify_all();
    }
}

void WorkPool::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0 && m_queue.empty(); });
}

namespace {

// One parallel-for. The threads that join it take the next part until none is left; a thread
// that comes after the last part was taken leaves at once, so the caller never waits for a
// thread that has not begun a part.
struct Parts {
    Parts(std::size_t count, void *callable, void (*call)(void *, std::size_t))
        : count(count), callable(callable), call(call) {}

    void run() noexcept
    {
        for (;;) {
            const std::size_t part = next.fetch_add(1, std::memory_order_relaxed);
            if (part >= count)
                return;
            try {
                call(callable, part);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (part < failedPart) {
                    failedPart = part;
                    failure = std::current_exception();
                }
            }
            if (ended.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                std::lock_guard lock(mutex); // the caller is waiting or has yet to look
                allEnded.notify_all();
            }
        }
    }

    const std::size_t count;
    void *const callable; // only called for a part below count, so never after the caller returns
    void (*const call)(void *, std::size_t);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> ended{0};
    std::mutex mutex;
    std::condition_variable allEnded;
    std::size_t failedPart = SIZE_MAX;
    std::exception_ptr failure;
};

} // namespace

void WorkPool::runParts(std::size_t count, void *callable, void (*call)(void *, std::size_t))
{
    const auto parts = std::make_shared<Parts>(count, callable, call);
    struct Helper final : Job {
        explicit Helper(std::shared_ptr<Parts> parts) : parts(std::move(parts)) {}
        void run() noexcept override { parts->run(); }
        std::shared_ptr<Parts> parts;
    };
    // The caller takes one part, so at most count - 1 helpers; no more than there are threads.
    enqueue(std::make_shared<Helper>(parts), std::min(count - 1, m_threadCount));
    parts->run();
    {
        std::unique_lock lock(parts->mutex);
        parts->allEnded.wait(lock, [&] { return parts->ended.load(std::memory_order_acquire) == count; });
    }
    if (parts->failure)
        std::rethrow_exception(parts->failure);
}

WorkPool &workPool()
{
    // Left to the end of the process: its threads may still be parked in it then.
    static WorkPool *const pool = new WorkPool(usableCpus());
    return *pool;
}
