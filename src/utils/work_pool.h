#pragma once

// The threads of the process. Every thread it starts is one of these, each with its bound:
//
// - The work pool (here): the heavy work, cut into parts: parsing, the UTF-8 check, the log
//   panel's index, sorting and filtering the grid, the table writers' chunks. One thread per
//   usable CPU (usableCpus() at the first use), all started at the first task or parallel-for
//   that needs them, and kept until the process ends. The thread that calls parallelFor() takes
//   part: it runs parts itself and then waits only for parts other threads have begun, so a
//   parallel-for inside a pool task never deadlocks and never starts a thread. A task never
//   starts a thread, and never waits for anything but its own parts: a task that waits on a pipe,
//   a child or a server takes a core's worker away from everyone.
// - The output reader (services/output_reader.h): one thread reads the pipes of every local run,
//   however many run at once; it hands a large output's check to this pool.
// - The file thread (utils/file_utils.cpp): one ordered queue for the data files, so that two
//   writes of one file never cross.
// - The SSH runner's threads (services/ssh_service.cpp): libssh blocks, so each session in flight
//   holds a thread of that runner's own pool for its whole run, from its connect to its end. A
//   thread starts when a session needs one and none is idle, and ends after 30 s idle; at most
//   SSHService::kMaxSessions (256, the upper limit of a run's "Connections at once") at once in
//   the process, so that many sessions really run together; a session beyond the bound waits
//   for a thread before it connects. A run over several servers opens at most its own number
//   of sessions at once (the view model and quorlen-table start the next as one ends).
// - Qt's global pool is left to Qt: its painting hands large fills to it and waits for them, so
//   a long part queued there would hold up every paint meanwhile.
//
// Qt code awaits pool tasks through onWorkPool() (utils/on_work_pool.h). Qt-free, so that the
// parsing library and quorlen-table use the same pool.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// The CPUs this process may run on (its affinity mask, as `taskset` sets it), at least 1; the
// hardware's count only where the mask cannot be read. A run confined to one core does not
// start a thread per core of the machine.
unsigned usableCpus();

class WorkPool {
public:
    // A pool of `threads` threads (at least one), started at its first use.
    explicit WorkPool(std::size_t threads);
    WorkPool(const WorkPool &) = delete;
    WorkPool &operator=(const WorkPool &) = delete;
    // Runs what is queued, then ends the threads. The process's pool is never destroyed.
    ~WorkPool();

    // The threads it has, or will have once started; starts none.
    std::size_t threadCount() const noexcept { return m_threadCount; }

    // Runs task() on a pool thread; where no thread could be started, here. The task must not
    // throw (a Qt caller gets its result and failure through onWorkPool()).
    template <typename Task>
    void post(Task &&task)
    {
        auto job = std::make_shared<JobOf<std::decay_t<Task>>>(std::forward<Task>(task));
        if (!enqueue(job, 1))
            job->run();
    }

    // Calls work(part) once for each part below `parts`, on the pool's threads and this one, and
    // returns once every part has ended; then rethrows the exception of the first part (by
    // index) that threw. Parts are handed out in order, one at a time, so more parts than threads
    // even out parts of unequal length.
    template <typename Work>
    void parallelFor(std::size_t parts, Work &&work)
    {
        if (parts == 0)
            return;
        if (parts == 1) {
            work(std::size_t{0});
            return;
        }
        using Callable = std::remove_reference_t<Work>;
        runParts(parts, const_cast<void *>(static_cast<const void *>(std::addressof(work))),
                 [](void *callable, std::size_t part) { (*static_cast<Callable *>(callable))(part); });
    }

    // Returns once no task is queued or running (for tests; never from a pool thread).
    void waitUntilIdle();

private:
    struct Job {
        virtual ~Job() = default;
        // Called by as many threads as the job was queued for, at once.
        virtual void run() noexcept = 0;
    };
    template <typename Task>
    struct JobOf final : Job {
        explicit JobOf(Task task) : task(std::move(task)) {}
        void run() noexcept override { task(); }
        Task task;
    };
    struct Entry {
        std::shared_ptr<Job> job;
        std::size_t copies; // threads still to run it
    };

    // Queues job for `copies` threads, starting the threads at the first use; false when the
    // pool has no thread.
    bool enqueue(std::shared_ptr<Job> job, std::size_t copies);
    void runParts(std::size_t parts, void *callable, void (*call)(void *, std::size_t));
    void startThreads();
    void serve();

    const std::size_t m_threadCount;
    std::once_flag m_started;
    std::vector<std::thread> m_threads; // set once, when started
    std::mutex m_mutex;
    std::condition_variable m_queued;   // threads wait here for work
    std::condition_variable m_idle;     // waitUntilIdle() waits here
    std::deque<Entry> m_queue;
    std::size_t m_running = 0;
    bool m_stopping = false;
};

// The process's pool: one thread per usable CPU.
WorkPool &workPool();
