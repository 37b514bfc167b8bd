#include "services/command_runner.h"
#include "services/output_reader.h"
#include "utils/system_error.h"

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
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/eventfd.h>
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

enum class ProcessEnd { finished, failedToStart };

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
                record(ProcessEnd::finished);
            },
            Qt::QueuedConnection);
        QObject::connect(
            &process, &QProcess::errorOccurred, &process,
            [this, onEnd](QProcess::ProcessError error) {
                // A failed start emits no finished().
                if (error == QProcess::FailedToStart) {
                    onEnd();
                    record(ProcessEnd::failedToStart);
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
// and 2, and whose read ends the output reader (services/output_reader.h) reads straight into the
// run's arrays. The reader is told when the child has ended.
class OutputPipes {
public:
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
        m_shared = std::make_shared<RunStreams>();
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
            ::fcntl(fd, F_SETPIPE_SZ, OutputReader::kPipeBytes);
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

    // Hands the pipes to the output reader; 0 or the errno of the failure.
    int startReading()
    {
        QPromise<void> promise;
        m_done = promise.future();
        return OutputReader::read(m_shared, std::move(promise));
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
    RunStreams &shared() { return *m_shared; }

private:
    std::shared_ptr<RunStreams> m_shared;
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
    RunStreams &streams = pipes.shared();
    if ((streams.outOfMemory || streams.readError) && process.state() != QProcess::NotRunning)
        process.kill(); // an output that does not fit in memory ends the child
    const ProcessEnd end = co_await notice.ended();

    if (cancel && cancel->isCancelled())
        co_return failed(RunFailure::cancelled, {}, executable, arguments);
    if (end == ProcessEnd::failedToStart)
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
