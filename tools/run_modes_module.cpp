// The run-mode modules of quorlen-table, built twice from this file: the local one (--run) runs
// the command line through the local runner alone, the remote one (--server) through the core
// library's run dispatcher, as the desktop's view model does. A --run therefore never loads the
// SSH and credential-store libraries. Each runs in a QCoreApplication made for this one run.

#include "run_modes.h"

#include "services/command_runner.h"
#include "services/run_outcome.h"
#include "utils/cancellation.h"
#include "utils/utf8.h"
#if QUORLEN_TABLE_REMOTE
#include "models/credential_store.h"
#include "models/ssh_client_config.h"
#include "models/ssh_config.h"
#include "utils/data_file_notices.h"
#include "utils/file_utils.h"
#include "viewmodels/run_dispatcher.h"
#endif

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QUnhandledException>

#include <QCoroSignal>
#include <QCoroTask>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The write end of the self-pipe that carries a stop signal into the event loop.
volatile sig_atomic_t signalPipeWrite = -1;
// Set for a local run: its only cleanup is the child.
volatile sig_atomic_t stopNeedsOnlyTheChild = 0;

// Whether a child of this process is still running (one that has ended but was not waited for
// does not count).
bool childRunning()
{
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false; // no child at all
    return info.si_pid == 0;
}

extern "C" void onStopSignal(int signal)
{
    // The first request stops the run cleanly; a second one of the same kind ends the program.
    std::signal(signal, SIG_DFL);
    const int saved = errno;
    // Without a running child a local run has nothing to stop: end now, not after the output has
    // been read in and decoded, which for a large output takes seconds without the event loop.
    if (stopNeedsOnlyTheChild && !childRunning())
        std::raise(signal);
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipeWrite, &byte, 1);
    errno = saved;
}

// Turns the stop signals into a Cancellation while it lives; signals ignored at the start stay
// ignored (a background job of a shell ignores SIGINT), and the old dispositions come back.
class StopSignals {
public:
    explicit StopSignals(std::shared_ptr<Cancellation> cancel) : m_cancel(std::move(cancel))
    {
        if (::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return; // without the pipe the signals keep their default action: they end the program
        signalPipeWrite = m_pipe[1];
        m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readSignals(); });
        for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = onStopSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(kStopSignals[i], nullptr, &m_old[i]);
            if (m_old[i].sa_handler != SIG_IGN)
                m_installed[i] = ::sigaction(kStopSignals[i], &action, nullptr) == 0;
        }
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    ~StopSignals() { finish(); }

    // Gives the old dispositions back, then takes any signal still in the pipe: a stop request
    // that comes as the run ends is kept, not lost. The first stop signal received, or 0.
    int finish()
    {
        for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
            if (m_installed[i])
                ::sigaction(kStopSignals[i], &m_old[i], nullptr);
            m_installed[i] = false;
        }
        // The pipe stays open: a handler still running on another thread may write to it.
        m_notifier.reset();
        if (m_pipe[0] >= 0)
            readSignals();
        return m_received;
    }

private:
    void readSignals()
    {
        unsigned char byte = 0;
        while (::read(m_pipe[0], &byte, 1) == 1) {
            if (m_received == 0)
                m_received = byte;
        }
        if (m_received != 0)
            m_cancel->cancel();
    }

    std::shared_ptr<Cancellation> m_cancel;
    std::array<int, 2> m_pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<struct sigaction, kStopSignals.size()> m_old{};
    std::array<bool, kStopSignals.size()> m_installed{};
    int m_received = 0;
};

FetchResult result(FetchResult::Kind kind, const QString &text = {})
{
    return FetchResult{kind, utf8::toStdString(text), 0};
}

QString fromUtf8(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

#if !QUORLEN_TABLE_REMOTE
FetchResult output(QByteArray bytes)
{
    FetchResult out{FetchResult::Kind::output, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), 0};
    bytes = QByteArray(); // a large output is held once less while the caller goes on
    return out;
}

QCoro::Task<FetchResult> runLocally(QString commandLine, std::shared_ptr<Cancellation> cancel)
{
    const CommandRunner runner;
    RunOutcome run = co_await runner.runCommandLine(std::move(commandLine), cancel);
    if (run.failure == RunFailure::cancelled || cancel->isCancelled())
        co_return result(FetchResult::Kind::interrupted);
    if (run.failure == RunFailure::memory)
        co_return result(FetchResult::Kind::outOfMemory);
    if (!run.ok())
        co_return result(FetchResult::Kind::failed, runText::localFailure(run));
    co_return output(std::exchange(run.standardOutput, {}));
}
#endif

#if QUORLEN_TABLE_REMOTE
QCoro::Task<FetchResult> runOnServer(QString serverName, QString commandLine, std::shared_ptr<Cancellation> cancel)
{
    const QString path = FileUtils::getSSHConfigFilePath();
    // A server list that cannot be read: one line, printed on the file thread during the load.
    const QMetaObject::Connection notice = QObject::connect(
        DataFileNotices::instance(), &DataFileNotices::unreadable, [](const QString &file, const QString &, const QString &why) {
            std::fprintf(stderr, "quorlen-table: cannot read %s (%s); it is treated as empty\n",
                         file.toLocal8Bit().constData(), why.toLocal8Bit().constData());
        });
    const QList<SSHConfig> servers = co_await SSHConfig::loadAll(path);
    QObject::disconnect(notice);
    if (cancel->isCancelled())
        co_return result(FetchResult::Kind::interrupted);
    std::optional<SSHConfig> server;
    QStringList names;
    for (const SSHConfig &config : servers) {
        if (config.name == serverName) {
            server = config;
            break;
        }
        names.append(QLatin1Char('"') + config.name + QLatin1Char('"'));
    }
    if (!server) {
        // A Host alias of ~/.ssh/config logs in with keys, as an imported entry does; a passphrase
        // kept in the Secret Service for it is used, as for a saved key-login entry.
        // Read on a thread of its own, so that a stop signal ends a reading that takes long.
        const SshClientConfig::Context context = SshClientConfig::currentContext();
        const QString sshConfigPath = SshClientConfig::defaultPath(context);
        SshClientConfigReader reader(sshConfigPath, context, false, cancel);
        co_await qCoro(&reader, &SshClientConfigReader::finished);
        if (cancel->isCancelled())
            co_return result(FetchResult::Kind::interrupted);
        const SshClientConfig &sshConfig = reader.config();
        if (sshConfig.hasAlias(serverName)) {
            const SshClientConfig::Host host = sshConfig.resolve(serverName);
            // Quorlen connects directly: a host that ssh reaches through a proxy is not used.
            if (!host.connectsDirectly())
                co_return result(FetchResult::Kind::unknownServer,
                                 QStringLiteral("no saved server is named \"%1\", and the host %1 of %2 is reached through %3; "
                                                "Quorlen connects directly, so it is not used")
                                     .arg(serverName, sshConfigPath, host.proxy));
            server = SshClientConfig::toEntry(host);
            const QString key = server->passphraseKey();
            const QStringList keys{key};
            const QDeadlineTimer deadline(std::chrono::seconds(2));
            const CredentialStore::Reading stored = co_await CredentialStore::read(keys, deadline);
            server->password = stored.secrets.value(key);
        }
    }
    if (!server) {
        names.removeDuplicates();
        const QString known = names.isEmpty() ? QStringLiteral("there are none in %1").arg(path)
                                              : QStringLiteral("saved: %1").arg(names.join(QStringLiteral(", ")));
        co_return result(FetchResult::Kind::unknownServer,
                         QStringLiteral("no saved server is named \"%1\" (%2)").arg(serverName, known));
    }
    RunOutcome run = co_await RunDispatcher::run(CommandRunner(), std::move(commandLine), false, std::move(server), cancel);
    // The window's note when the server may not have stopped the command ("Cancelled (...)").
    if (run.failure == RunFailure::cancelled && !run.message.isEmpty())
        co_return result(FetchResult::Kind::interrupted, textOf(runText::remoteResult(run)));
    if (run.failure == RunFailure::cancelled || cancel->isCancelled())
        co_return result(FetchResult::Kind::interrupted);
    // The desktop shows a remote failure as output; a script has to be able to tell them apart,
    // and a command that prints what a failure's text looks like is still output.
    const FetchResult::Kind kind = run.ok() ? FetchResult::Kind::output : FetchResult::Kind::failed;
    QByteArray text = runText::remoteResult(run);
    run = RunOutcome();
    co_return FetchResult{kind, std::string(text.constData(), static_cast<std::size_t>(text.size())), 0};
}
#endif

// The application of the run. An exception must not unwind through the event dispatcher (C code
// that keeps no state for it); an event handler that throws ends the run instead: the child is
// killed or the connection closed through the cancel, and the exception goes to the caller.
class ToolApplication final : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    // The loop and cancel of the run being waited for; the first exception a handler threw.
    QEventLoop *runLoop = nullptr;
    Cancellation *runCancel = nullptr;
    std::exception_ptr handlerFailure;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
        } catch (...) {
            if (!handlerFailure)
                handlerFailure = std::current_exception();
            if (runCancel)
                runCancel->cancel();
            if (runLoop)
                runLoop->quit();
            return false;
        }
    }
};

// What the run gave: its value, or the exception it ended with. Shared with the awaiting
// coroutine, which may outlive the wait when an event handler failed.
struct RunWait {
    QEventLoop loop;
    std::optional<FetchResult> value;
    std::exception_ptr error;
};

// A plain waitFor would lose the run's exception and wait for ever.
QCoro::Task<> awaitInto(QCoro::Task<FetchResult> run, std::shared_ptr<RunWait> wait)
{
    try {
        FetchResult result = co_await run;
        wait->value = std::move(result);
    } catch (...) {
        wait->error = std::current_exception();
    }
    wait->loop.quit();
}

// Runs the event loop until the run has ended; its result, or its exception (or that of an event
// handler) thrown here.
FetchResult waitForRun(ToolApplication &app, QCoro::Task<FetchResult> run, Cancellation &cancel)
{
    const auto wait = std::make_shared<RunWait>();
    app.runLoop = &wait->loop;
    app.runCancel = &cancel;
    QCoro::Task<> waiting = awaitInto(std::move(run), wait);
    // A run that ended before the loop starts has already called quit(), which exec() forgets.
    if (!wait->value && !wait->error && !app.handlerFailure)
        wait->loop.exec();
    app.runLoop = nullptr;
    app.runCancel = nullptr;
    if (app.handlerFailure)
        std::rethrow_exception(std::exchange(app.handlerFailure, nullptr));
    if (wait->error)
        std::rethrow_exception(wait->error);
    return std::move(*wait->value);
}

bool outOfMemory(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::bad_alloc &) {
        return true;
    } catch (...) {
    }
    return false;
}

ToolApplication &application()
{
    // Only the program name: the command line's words are not meant for Qt. Never deleted: the
    // program ends soon after, and Qt's shutdown would wait for work nobody needs any more.
    static int argc = 1;
    static char name[] = "quorlen-table";
    static char *argv[] = {name, nullptr};
    static ToolApplication *const app = new ToolApplication(argc, argv);
    return *app;
}

} // namespace

extern "C" void quorlen_table_fetch(const FetchRequest *request, FetchResult *out)
{
    try {
        ToolApplication &app = application();
        const auto cancel = std::make_shared<Cancellation>();
        stopNeedsOnlyTheChild = request->remote ? 0 : 1;
        StopSignals stopSignals(cancel);
        if (request->stopSignal && *request->stopSignal != 0) {
            stopSignals.finish();
            *out = FetchResult{FetchResult::Kind::interrupted, {}, static_cast<int>(*request->stopSignal)};
            return;
        }
        const QString commandLine = fromUtf8(request->commandLine);
        try {
#if QUORLEN_TABLE_REMOTE
            *out = waitForRun(app, runOnServer(fromUtf8(request->serverName), commandLine, cancel), *cancel);
#else
            *out = waitForRun(app, runLocally(commandLine, cancel), *cancel);
#endif
        } catch (...) {
            // A stop request that came meanwhile still ends the program by its signal.
            cancel->cancel();
            if (const int signal = stopSignals.finish(); signal != 0) {
                *out = FetchResult{FetchResult::Kind::interrupted, {}, signal};
                return;
            }
            throw;
        }
        if (const int signal = stopSignals.finish(); signal != 0) {
            // The run's note on what it may have left running stays with the signal.
            std::string note = out->kind == FetchResult::Kind::interrupted ? std::move(out->text) : std::string();
            *out = FetchResult{FetchResult::Kind::interrupted, std::move(note), signal};
        }
    } catch (const std::bad_alloc &) {
        *out = FetchResult{FetchResult::Kind::outOfMemory, {}, 0};
    } catch (const QUnhandledException &e) {
        // An exception of the SSH worker thread, carried over by its future.
        *out = outOfMemory(e.exception()) ? FetchResult{FetchResult::Kind::outOfMemory, {}, 0}
                                          : FetchResult{FetchResult::Kind::failed, "Internal error in the SSH worker", 0};
    } catch (const std::exception &e) {
        *out = FetchResult{FetchResult::Kind::failed, std::string("Internal error: ") + e.what(), 0};
    } catch (...) {
        *out = FetchResult{FetchResult::Kind::failed, "Internal error", 0};
    }
}
