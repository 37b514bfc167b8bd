#include "services/command_runner.h"
#include "utils/system_error.h"

#include "utils/utf8.h"

#include <QFile>
#include <QFuture>
#include <QProcess>
#include <QPromise>

#include <QCoroFuture>

#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


// Whether path names something execve() could run; else the errno it would fail with.
int runnable(const QByteArray &path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) || ::access(path.constData(), X_OK) != 0)
        return EACCES;
    return 0;
}

struct Resolved {
    QString path;
    int error = 0;
};

// The program the way execvp finds it: a name with a slash is taken as it is; any other name is
// searched in PATH (an empty entry is the working directory), and a file found there that may not
// be run gives "Permission denied" unless a later directory has a runnable one. Resolving first
// also keeps a typo from waiting on QProcess's start-up report.
Resolved resolve(const QString &executable)
{
    if (executable.isEmpty())
        return {{}, ENOENT};
    const QByteArray name = QFile::encodeName(executable);
    if (executable.contains(QLatin1Char('/'))) {
        const int error = runnable(name);
        return {error ? QString() : executable, error};
    }
    const QByteArray pathVariable = qEnvironmentVariableIsSet("PATH") ? qgetenv("PATH") : QByteArray("/bin:/usr/bin");
    int error = ENOENT;
    for (const QByteArray &directory : pathVariable.split(':')) {
        const QByteArray candidate = (directory.isEmpty() ? QByteArray(".") : directory) + '/' + name;
        const int candidateError = runnable(candidate);
        if (candidateError == 0)
            return {QFile::decodeName(candidate), 0};
        if (candidateError == EACCES)
            error = EACCES;
    }
    return {{}, error};
}

// Qt words a failed exec as "execvp: <the system's text>"; the failure shows the system's text
// alone, as every other start failure does (a line over the argument limit: "Argument list too
// long").
QString startFailureText(QString text)
{
    for (const QLatin1String call : {QLatin1String("execvp: "), QLatin1String("execve: ")}) {
        if (text.startsWith(call))
            return text.mid(call.size());
    }
    return text;
}

enum class ProcessEnd { Finished, FailedToStart };

// The child's end, recorded from before start() on. The run is resumed once it awaits it; the
// record comes queued, so the process object (which lives in the awaiting frame) is never
// destroyed inside its own signal.
class ProcessEndNotice {
public:
    ProcessEndNotice(const ProcessEndNotice &) = delete;
    ProcessEndNotice &operator=(const ProcessEndNotice &) = delete;
    template <typename OnEnd>
    ProcessEndNotice(QProcess &process, OnEnd onEnd)
    {
        QObject::connect(
            &process, &QProcess::finished, &process,
            [this, onEnd] {
                onEnd();
                record(ProcessEnd::Finished);
            },
            Qt::QueuedConnection);
        QObject::connect(
            &process, &QProcess::errorOccurred, &process,
            [this, onEnd](QProcess::ProcessError error) {
                // A failed start emits no finished().
                if (error == QProcess::FailedToStart) {
                    onEnd();
                    record(ProcessEnd::FailedToStart);
                }
            },
            Qt::QueuedConnection);
    }

    auto ended()
    {
        struct Awaiter {
            ProcessEndNotice &notice;
            bool await_ready() const noexcept { return notice.m_end.has_value(); }
            void await_suspend(std::coroutine_handle<> awaiting) noexcept { notice.m_awaiting = awaiting; }
            ProcessEnd await_resume() const noexcept { return *notice.m_end; }
        };
        return Awaiter{*this};
    }

private:
    void record(ProcessEnd end)
    {
        if (m_end)
            return;
        m_end = end;
        if (m_awaiting)
            std::exchange(m_awaiting, {}).resume();
    }

    std::optional<ProcessEnd> m_end;
    std::coroutine_handle<> m_awaiting;
};

RunOutcome failed(RunFailure kind, QString message, const QString &executable, const QStringList &arguments)
{
    return RunOutcome::failed(kind, std::move(message), QStringList{executable} + arguments);
}

// The child's standard output and error: two pipes whose write ends become its descriptors 1
// and 2, and whose read ends one thread of the run's own reads straight into the run's arrays,
// so the UI thread neither copies nor faults in a byte of the output. The reader stops when
// told that the child has ended, after taking what the pipes hold then without waiting for an
// end of file that a left-behind grandchild could hold back forever.
class OutputPipes {
public:
    // A larger pipe than the system's 64 KiB wakes the reader less often; where the system
    // refuses it, the pipe keeps its size. A read takes at most half of it.
    static constexpr int kPipeBytes = 1 << 20;
    static constexpr qsizetype kReadBytes = kPipeBytes / 2;

    // The state the reader thread and the run share; the reader alone touches the arrays until
    // it has finished.
    struct Shared {
        int out = -1; // read ends, non-blocking
        int err = -1;
        int stop = -1; // eventfd: the child has ended, or the run is gone
        QByteArray standardOutput;
        QByteArray standardError;
        bool outOfMemory = false;
        int readError = 0;
        qsizetype outInvalid = -1; // the UTF-8 check of each stream, once read
        qsizetype errInvalid = -1;

        ~Shared()
        {
            for (const int fd : {out, err, stop}) {
                if (fd >= 0)
                    ::close(fd);
            }
        }
    };

    OutputPipes() = default;
    OutputPipes(const OutputPipes &) = delete;
    OutputPipes &operator=(const OutputPipes &) = delete;
    ~OutputPipes()
    {
        closeWriteEnds();
        stopReading();
    }

    // Makes the pipes; 0 or the errno of the failure.
    int open()
    {
        m_shared = std::make_shared<Shared>();
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return errno;
        m_shared->out = out[0];
        m_writeOut = out[1];
        if (::pipe2(err, O_CLOEXEC) != 0)
            return errno;
        m_shared->err = err[0];
        m_writeErr = err[1];
        // A parent started with a standard descriptor closed gets it back from pipe2; in the child
        // QProcess puts /dev/null there before the ends are moved, so keep them above 2.
        for (int *fd : {&m_writeOut, &m_writeErr}) {
            if (*fd > STDERR_FILENO)
                continue;
            const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            const int error = errno;
            ::close(std::exchange(*fd, moved));
            if (moved < 0)
                return error;
        }
        m_shared->stop = ::eventfd(0, EFD_CLOEXEC);
        if (m_shared->stop < 0)
            return errno;
        for (const int fd : {m_shared->out, m_shared->err}) {
            if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
                return errno;
            ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
        }
        return 0;
    }

    // Runs in the child between fork and exec: only async-signal-safe calls.
    std::function<void()> childSetUp() const
    {
        return [out = m_writeOut, err = m_writeErr] {
            // dup2 leaves the copies open across exec; the ends are above 2, so never the target.
            if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
                ::_exit(127);
        };
    }

    // The parent's write ends, closed once the child holds its own: else no end of file comes.
    void closeWriteEnds()
    {
        for (int *fd : {&m_writeOut, &m_writeErr}) {
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
        }
    }

    // Starts the reader thread; 0 or the errno of the failure.
    int startReading()
    {
        QPromise<void> promise;
        m_done = promise.future();
        try {
            std::thread(readUntilStopped, m_shared, std::move(promise)).detach();
        } catch (const std::system_error &error) {
            return error.code().value();
        }
        return 0;
    }

    // Tells the reader that the child has ended (or that nobody waits any more).
    void stopReading() const
    {
        if (!m_shared || m_shared->stop < 0)
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_shared->stop, &one, sizeof one);
    }

    // Finished once both streams have ended, the reader has been stopped, or an array could not
    // grow; then the state is the run's alone.
    QFuture<void> done() const { return m_done; }
    Shared &shared() { return *m_shared; }

private:
    enum class Read { more, again, end };

    // Faults in the pages the next read fills, in one call: the kernel copies out of the pipe
    // while holding the pipe's lock, and the writer spins on that lock while the copy takes page
    // faults. On a kernel without the call (before 5.14), the read faults them in.
    static void populate(char *from, qsizetype length)
    {
        static const std::uintptr_t page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t start = (std::uintptr_t(from) + page - 1) & ~(page - 1);
        const std::uintptr_t end = (std::uintptr_t(from) + std::uintptr_t(length)) & ~(page - 1);
        if (end > start)
            ::madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
    }

    // One read() of what the pipe holds, into the free room of `into`. When there is none, the
    // array grows by doubling (a reallocation, not a copy, for a large one), or to what the pipe
    // holds when that is more.
    static Read readOnce(int fd, QByteArray &into, qsizetype limit = -1)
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
        populate(into.data() + at, room);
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
    static void drain(int fd, QByteArray &into)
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

    static void readUntilStopped(std::shared_ptr<Shared> shared, QPromise<void> promise)
    {
        promise.start();
        Shared &s = *shared;
        pollfd fds[] = {{s.out, POLLIN, 0}, {s.err, POLLIN, 0}, {s.stop, POLLIN, 0}};
        QByteArray *arrays[] = {&s.standardOutput, &s.standardError};
        try {
            // Both streams at once: one read per ready stream and turn, so a child that fills
            // one never stalls on the other.
            bool stopped = false;
            while (!stopped && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
                if (::poll(fds, 3, -1) < 0) {
                    if (errno == EINTR || errno == EAGAIN)
                        continue;
                    throw std::system_error(errno, std::generic_category());
                }
                stopped = fds[2].revents != 0;
                for (int i = 0; i < 2; ++i) {
                    if (fds[i].fd < 0)
                        continue;
                    if (stopped)
                        drain(fds[i].fd, *arrays[i]);
                    else if (fds[i].revents != 0 && readOnce(fds[i].fd, *arrays[i]) == Read::end)
                        fds[i].fd = -1; // poll skips it from now on
                }
            }
            s.outInvalid = utf8::firstInvalid(s.standardOutput);
            if (s.outInvalid < 0)
                s.errInvalid = utf8::firstInvalid(s.standardError);
        } catch (const std::bad_alloc &) {
            s.outOfMemory = true;
        } catch (const std::system_error &error) {
            s.readError = error.code().value();
        }
        if (s.outOfMemory || s.readError) {
            s.standardOutput = QByteArray();
            s.standardError = QByteArray();
        }
        // The run holds the state from here on: its descriptors close with the run, not whenever
        // this thread ends.
        shared.reset();
        promise.finish();
    }

    std::shared_ptr<Shared> m_shared;
    int m_writeOut = -1;
    int m_writeErr = -1;
    QFuture<void> m_done;
};

} // namespace

QStringList CommandRunner::splitCommandLine(const QString &commandLine)
{
    return commandLine.split(QLatin1Char(' '));
}

QCoro::Task<RunOutcome> CommandRunner::run(QString executable, QStringList arguments,
                                           std::shared_ptr<Cancellation> cancel) const
{
    // Nothing below touches `this`: the runner may go away while a run is in flight.
    if (cancel && cancel->isCancelled())
        co_return failed(RunFailure::cancelled, {}, executable, arguments);

    const Resolved program = resolve(executable);
    if (program.error != 0)
        co_return failed(RunFailure::process, systemError(program.error), executable, arguments);

    OutputPipes pipes;
    if (const int error = pipes.open())
        co_return failed(RunFailure::process, systemError(error), executable, arguments);
    if (const int error = pipes.startReading())
        co_return failed(RunFailure::process, systemError(error), executable, arguments);

    // QProcess starts the child and reports its end; the output goes to the pipes above, so
    // QProcess makes none of its own and the UI thread only waits.
    QProcess process;
    process.setProgram(program.path);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice()); // end of input at the first read
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier(pipes.childSetUp()); // runs after QProcess's own redirections
    ProcessEndNotice notice(process, [&pipes] { pipes.stopReading(); });
    if (cancel)
        QObject::connect(cancel.get(), &Cancellation::cancelled, &process, &QProcess::kill);
    process.start(QIODevice::ReadOnly);
    pipes.closeWriteEnds();

    co_await pipes.done();
    OutputPipes::Shared &streams = pipes.shared();
    if ((streams.outOfMemory || streams.readError) && process.state() != QProcess::NotRunning)
        process.kill(); // an output that does not fit in memory ends the child
    const ProcessEnd end = co_await notice.ended();

    if (cancel && cancel->isCancelled())
        co_return failed(RunFailure::cancelled, {}, executable, arguments);
    if (end == ProcessEnd::FailedToStart)
        co_return failed(RunFailure::process, startFailureText(process.errorString()), executable, arguments);
    if (streams.outOfMemory)
        co_return failed(RunFailure::memory, runText::outOfMemory(), executable, arguments);
    if (streams.readError)
        co_return failed(RunFailure::process, systemError(streams.readError), executable, arguments);

    RunOutcome outcome;
    outcome.command = QStringList{executable} + arguments;
    if (streams.outInvalid >= 0 || streams.errInvalid >= 0) {
        outcome.failure = RunFailure::decoding;
        outcome.message = QStringLiteral("Invalid UTF-8 in standard %1 at byte %2")
                              .arg(streams.outInvalid >= 0 ? QStringLiteral("output") : QStringLiteral("error"))
                              .arg(streams.outInvalid >= 0 ? streams.outInvalid : streams.errInvalid);
        co_return outcome;
    }
    outcome.standardOutput = std::exchange(streams.standardOutput, {});
    outcome.standardError = std::exchange(streams.standardError, {});

    if (process.exitStatus() == QProcess::CrashExit) {
        // Killed by a signal: a failure, never an empty success.
        const int signal = process.exitCode();
        QString message = textOf(outcome.standardError);
        if (!message.isEmpty() && !message.endsWith(QLatin1Char('\n')))
            message += QLatin1Char('\n');
        message += QStringLiteral("Terminated by signal %1 (%2)").arg(signal).arg(QString::fromLocal8Bit(strsignal(signal)));
        outcome.failure = RunFailure::process;
        outcome.message = std::move(message);
        outcome.standardOutput.clear();
        co_return outcome;
    }
    outcome.exitStatus = process.exitCode();
    if (*outcome.exitStatus != 0) {
        outcome.failure = RunFailure::process;
        outcome.message = textOf(outcome.standardError);
        outcome.standardOutput.clear();
    }
    co_return outcome;
}

QCoro::Task<RunOutcome> CommandRunner::runCommandLine(QString commandLine, std::shared_ptr<Cancellation> cancel) const
{
    QStringList arguments = splitCommandLine(commandLine);
    const QString executable = arguments.takeFirst();
    co_return co_await run(executable, std::move(arguments), std::move(cancel));
}
