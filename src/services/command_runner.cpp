#include "services/command_runner.h"
#include "utils/system_error.h"

#include "utils/utf8.h"

#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QThreadPool>

#include <QCoroFuture>

#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstring>
#include <new>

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

// Resumes the awaiting coroutine once the process has finished or failed to start. Queued, so
// the process object (which lives in the awaiting frame) is never destroyed inside its own signal.
class ProcessDone {
public:
    explicit ProcessDone(QProcess *process) : m_process(process) {}
    // QCoro's promise takes the awaiter by value; copies are made before it connects anything.
    ~ProcessDone() { disconnectAll(); }

    bool await_ready() const noexcept { return m_process->state() == QProcess::NotRunning; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_awaiting = awaiting;
        m_finished = QObject::connect(
            m_process, &QProcess::finished, m_process, [this] { resume(ProcessEnd::Finished); }, Qt::QueuedConnection);
        m_failed = QObject::connect(
            m_process, &QProcess::errorOccurred, m_process,
            [this](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    resume(ProcessEnd::FailedToStart);
            },
            Qt::QueuedConnection);
    }

    // Ready at once only when start() itself failed; that failure emits no finished().
    ProcessEnd await_resume() const noexcept { return m_end.value_or(ProcessEnd::FailedToStart); }

private:
    void resume(ProcessEnd end)
    {
        if (m_end)
            return;
        m_end = end;
        disconnectAll();
        m_awaiting.resume();
    }
    void disconnectAll()
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_failed);
    }

    QProcess *m_process;
    std::coroutine_handle<> m_awaiting;
    std::optional<ProcessEnd> m_end;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_failed;
};

RunOutcome failed(RunFailure kind, QString message, const QString &executable, const QStringList &arguments)
{
    return RunOutcome::failed(kind, std::move(message), QStringList{executable} + arguments);
}

// What a pipe has delivered, appended to `into`. The bytes go straight from QProcess's small
// read buffer into one array that grows by doubling (a reallocation, not a copy, for a large
// one), so a run holds its output once and not a second time at the end.
void takeAvailable(QProcess &process, QProcess::ProcessChannel channel, QByteArray &into)
{
    process.setReadChannel(channel);
    const qint64 available = process.bytesAvailable();
    if (available <= 0)
        return;
    const qsizetype at = into.size();
    if (at + available > into.capacity())
        into.reserve(std::max<qsizetype>(at + available, 2 * into.capacity()));
    into.resize(at + available);
    const qint64 read = process.read(into.data() + at, available);
    into.resize(at + std::max<qint64>(read, 0));
}

// Outputs smaller than this are checked on the UI thread; larger ones on the thread pool.
constexpr qsizetype kBackgroundCheckBytes = qsizetype(8) << 20;

QCoro::Task<qsizetype> firstInvalidOffThread(QByteArray bytes)
{
    if (bytes.size() < kBackgroundCheckBytes)
        co_return utf8::firstInvalid(bytes);
    auto promise = std::make_shared<QPromise<qsizetype>>();
    QFuture<qsizetype> future = promise->future();
    QThreadPool::globalInstance()->start([promise, bytes] {
        promise->start();
        promise->addResult(utf8::firstInvalid(bytes));
        promise->finish();
    });
    const qsizetype bad = co_await future;
    co_return bad;
}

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

    QProcess process;
    process.setProgram(program.path);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice()); // end of input at the first read
    if (cancel)
        QObject::connect(cancel.get(), &Cancellation::cancelled, &process, &QProcess::kill);

    // Both pipes are drained by the event loop while we wait, so a child that fills one stream
    // never stalls on the other. An output that does not fit in memory ends the child.
    RunOutcome outcome;
    bool outOfMemory = false;
    const auto take = [&process, &outOfMemory](QProcess::ProcessChannel channel, QByteArray &into) {
        if (outOfMemory)
            return;
        try {
            takeAvailable(process, channel, into);
        } catch (const std::bad_alloc &) {
            outOfMemory = true;
            into = QByteArray();
            process.kill();
        }
    };
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { take(QProcess::StandardOutput, outcome.standardOutput); });
    QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                     [&] { take(QProcess::StandardError, outcome.standardError); });
    process.start(QIODevice::ReadOnly);

    const ProcessEnd end = co_await ProcessDone(&process);

    if (cancel && cancel->isCancelled())
        co_return failed(RunFailure::cancelled, {}, executable, arguments);
    if (end == ProcessEnd::FailedToStart)
        co_return failed(RunFailure::process, startFailureText(process.errorString()), executable, arguments);
    take(QProcess::StandardOutput, outcome.standardOutput); // what came with the end
    take(QProcess::StandardError, outcome.standardError);
    if (outOfMemory)
        co_return failed(RunFailure::memory, runText::outOfMemory(), executable, arguments);

    outcome.command = QStringList{executable} + arguments;
    const qsizetype outInvalid = co_await firstInvalidOffThread(outcome.standardOutput);
    qsizetype errInvalid = -1;
    if (outInvalid < 0)
        errInvalid = co_await firstInvalidOffThread(outcome.standardError);
    if (outInvalid >= 0 || errInvalid >= 0) {
        outcome.failure = RunFailure::decoding;
        outcome.message = QStringLiteral("Invalid UTF-8 in standard %1 at byte %2")
                              .arg(outInvalid >= 0 ? QStringLiteral("output") : QStringLiteral("error"))
                              .arg(outInvalid >= 0 ? outInvalid : errInvalid);
        outcome.standardOutput.clear();
        outcome.standardError.clear();
        co_return outcome;
    }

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
