// The run-mode module of quorlen-table: runs the command line with the App library's runners,
// the way the desktop's view model does, in a QCoreApplication made for this one run.

#include "run_modes.h"

#include "models/ssh_config.h"
#include "services/command_runner.h"
#include "services/ssh_service.h"
#include "utils/cancellation.h"
#include "utils/data_file_notices.h"
#include "utils/file_utils.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <QCoroTask>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// The write end of the self-pipe that carries a stop signal into the event loop.
volatile sig_atomic_t signalPipeWrite = -1;

extern "C" void onStopSignal(int signal)
{
    // The first request stops the run cleanly; a second one of the same kind ends the program.
    std::signal(signal, SIG_DFL);
    const int saved = errno;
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
    const QByteArray bytes = text.toUtf8();
    return FetchResult{kind, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), 0};
}

QString fromUtf8(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QCoro::Task<FetchResult> runLocally(QString commandLine, std::shared_ptr<Cancellation> cancel)
{
    QStringList arguments = CommandRunner::splitCommandLine(commandLine);
    const QString executable = arguments.takeFirst();
    const CommandRunner runner;
    const RunResult run = co_await runner.run(executable, arguments, cancel);
    if (cancel->isCancelled())
        co_return result(FetchResult::Kind::interrupted);
    if (!run.ok())
        co_return result(FetchResult::Kind::failed, failureText(*run.failure));
    co_return result(FetchResult::Kind::output, *run.output);
}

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
        names.removeDuplicates();
        const QString known = names.isEmpty() ? QStringLiteral("there are none in %1").arg(path)
                                              : QStringLiteral("saved: %1").arg(names.join(QStringLiteral(", ")));
        co_return result(FetchResult::Kind::unknownServer,
                         QStringLiteral("no saved server is named \"%1\" (%2)").arg(serverName, known));
    }
    const SSHService service(*server);
    const QString text = co_await service.runCommand(commandLine, cancel);
    if (cancel->isCancelled())
        co_return result(FetchResult::Kind::interrupted);
    // The desktop shows an SSH failure as output; a script has to be able to tell them apart.
    if (text.startsWith(SSHService::errorPrefix()))
        co_return result(FetchResult::Kind::failed, text);
    co_return result(FetchResult::Kind::output, text);
}

} // namespace

extern "C" void quorlen_table_fetch(const FetchRequest *request, FetchResult *out)
{
    // Only the program name: the command line's words are not meant for Qt. Never deleted: the
    // program ends soon after, and Qt's shutdown would wait for work nobody needs any more.
    static int argc = 1;
    static char name[] = "quorlen-table";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);

    const auto cancel = std::make_shared<Cancellation>();
    StopSignals stopSignals(cancel);
    const QString commandLine = fromUtf8(request->commandLine);
    *out = QCoro::waitFor(request->remote ? runOnServer(fromUtf8(request->serverName), commandLine, cancel)
                                          : runLocally(commandLine, cancel));
    if (const int signal = stopSignals.finish(); signal != 0)
        *out = FetchResult{FetchResult::Kind::interrupted, {}, signal};
}
