#include "services/output_reader.h"

#include "utils/mapped_buffer.h"
#include "utils/utf8.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

RunStreams::~RunStreams()
{
    for (const int fd : {out, err, stop}) {
        if (fd >= 0)
            ::close(fd);
    }
}

namespace {

constexpr qsizetype kReadBytes = OutputReader::kPipeBytes / 2;
// An output smaller than this is checked on the reader thread, in a fraction of a millisecond;
// a larger one on the pool, in parts, while the reader goes on with the other runs.
constexpr qsizetype kCheckHereBytes = qsizetype(1) << 20;

enum class Read { more, again, end };

// One read() of what the pipe holds, into the free room of `into`. When there is none, the array
// grows by doubling (a remapping, not a copy, for a large one: utils/mapped_buffer.h), or to what
// the pipe holds when that is more. The room is faulted in first, in one call: the kernel copies
// out of the pipe while holding the pipe's lock, and the writer spins on that lock while the
// copy takes page faults.
Read readOnce(int fd, QByteArray &into, qsizetype limit = -1)
{
    const qsizetype at = into.size();
    if (into.capacity() <= at) {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0)
            pending = 1;
        into.reserve(std::max<qsizetype>(at + pending, 2 * into.capacity()));
    }
    into.resize(into.capacity()); // no allocation, and the new bytes are not touched
    qsizetype room = std::min(into.size() - at, kReadBytes);
    if (limit >= 0)
        room = std::min(room, limit);
    pages::prefaultForWrite(into.data() + at, std::size_t(room));
    ssize_t got;
    do
        got = ::read(fd, into.data() + at, std::size_t(room));
    while (got < 0 && errno == EINTR);
    into.resize(at + std::max<qsizetype>(got, 0));
    if (got > 0)
        return Read::more;
    if (got == 0)
        return Read::end;
    if (errno == EAGAIN)
        return Read::again;
    throw std::system_error(errno, std::generic_category());
}

// What the pipe holds now, without waiting for more: the child has ended, so all it wrote is
// there; whatever a grandchild writes from now on is not waited for.
void drain(int fd, QByteArray &into)
{
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) != 0)
        return;
    while (pending > 0) {
        const qsizetype before = into.size();
        if (readOnce(fd, into, pending) != Read::more)
            return;
        pending -= int(into.size() - before);
    }
}

class Reader {
public:
    // 0 or the errno of the failure.
    int start()
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return errno;
        try {
            std::thread([this] { serve(); }).detach(); // kept until the process ends, as the pool's
        } catch (const std::system_error &error) {
            ::close(m_wake);
            return error.code().value();
        }
        return 0;
    }

    void add(std::shared_ptr<RunStreams> streams, QPromise<void> done)
    {
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(Run{std::move(streams), std::move(done), {}});
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }

private:
    struct Run {
        std::shared_ptr<RunStreams> streams;
        QPromise<void> done;
        int open[2]; // the pipes not at their end yet, or -1
    };

    void serve()
    {
        std::vector<Run> runs;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                for (Run &run : m_incoming) {
                    run.open[0] = run.streams->out;
                    run.open[1] = run.streams->err;
                    runs.push_back(std::move(run));
                }
                m_incoming.clear();
            }
            fds.assign(1, {m_wake, POLLIN, 0});
            for (const Run &run : runs) {
                // poll skips a descriptor of -1: a pipe at its end.
                fds.push_back({run.open[0], POLLIN, 0});
                fds.push_back({run.open[1], POLLIN, 0});
                fds.push_back({run.streams->stop, POLLIN, 0});
            }
            if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                const int error = errno;
                for (Run &run : runs) {
                    run.streams->readError = error;
                    finish(std::move(run));
                }
                runs.clear();
                continue;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
            }
            // Every ready run in turn, one read per ready stream: a child that fills one stream
            // never stalls on the other, and no run holds up the rest.
            for (std::size_t i = runs.size(); i-- > 0;) {
                if (!readReady(runs[i], &fds[1 + 3 * i]))
                    continue;
                finish(std::move(runs[i]));
                runs.erase(runs.begin() + std::ptrdiff_t(i));
            }
        }
    }

    // Reads what the run's ready pipes hold; true once the run's reading has ended.
    static bool readReady(Run &run, const pollfd *ready)
    {
        RunStreams &s = *run.streams;
        QByteArray *arrays[] = {&s.standardOutput, &s.standardError};
        try {
            const bool stopped = ready[2].revents != 0;
            for (int i = 0; i < 2; ++i) {
                if (run.open[i] < 0)
                    continue;
                if (stopped)
                    drain(run.open[i], *arrays[i]);
                else if (ready[i].revents != 0 && readOnce(run.open[i], *arrays[i]) == Read::end)
                    run.open[i] = -1;
            }
            return stopped || (run.open[0] < 0 && run.open[1] < 0);
        } catch (const std::bad_alloc &) {
            s.outOfMemory = true;
        } catch (const std::system_error &error) {
            s.readError = error.code().value();
        }
        return true;
    }

    static void finish(Run run)
    {
        const RunStreams &read = *run.streams;
        const bool large = !read.outOfMemory && !read.readError
                           && read.standardOutput.size() + read.standardError.size() >= kCheckHereBytes;
        auto check = [streams = std::move(run.streams), done = std::move(run.done)]() mutable noexcept {
            RunStreams &s = *streams;
            if (!s.outOfMemory && !s.readError) {
                try {
                    s.outInvalid = utf8::firstInvalid(s.standardOutput);
                    if (s.outInvalid < 0)
                        s.errInvalid = utf8::firstInvalid(s.standardError);
                } catch (const std::bad_alloc &) {
                    s.outOfMemory = true;
                }
            }
            if (s.outOfMemory || s.readError) {
                s.standardOutput = QByteArray();
                s.standardError = QByteArray();
            }
            // The run holds the state from here on: its descriptors close with the run.
            streams.reset();
            done.finish();
        };
        if (large)
            workPool().post(std::move(check));
        else
            check();
    }

    int m_wake = -1; // eventfd: a run was added
    std::mutex m_mutex;
    std::vector<Run> m_incoming;
};

} // namespace

int OutputReader::read(std::shared_ptr<RunStreams> run, QPromise<void> done)
{
    static std::mutex starting;
    static Reader *reader = nullptr; // left to the end of the process, as its thread is
    {
        std::lock_guard lock(starting);
        if (!reader) {
            auto made = std::make_unique<Reader>();
            if (const int error = made->start())
                return error;
            reader = made.release();
        }
    }
    done.start();
    reader->add(std::move(run), std::move(done));
    return 0;
}
