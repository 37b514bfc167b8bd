// One command on 200 servers in the window: `df -h /` on a group of 200 entries (key login through
// an ssh-agent), the test sshd answering on 127.0.0.1 to 127.0.0.200, the real view model and main
// screen offscreen, 32 connections at once. From executeCommand (the Enter) to the first paint of
// the grid holding a server's rows, and to the run's end painted; the longest gap between two ticks
// of a 10 ms timer on the UI thread meanwhile; and the peak resident memory the run added beyond
// its output, per server.
//
// Run through scripts/run-many-servers-benchmark.sh, which starts the sshd (QUORLEN_SSHD_DIR) and
// its listeners on the 200 addresses. Runs with its own temporary HOME; known_hosts is filled by a
// first run that is not measured, as on every run after the first.
//
// Environment: QUORLEN_MANY_CONNECTIONS=N connections at once (default 32).

#include "models/ssh_config.h"
#include "sshd_test_server.h"
#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/home_page.h"
#include "utils/allocator.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include "process_memory.h"
#include "ui_stall_probe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

const QString kGroup = QStringLiteral("bench");

const std::optional<SshdTestServer> &server()
{
    static const std::optional<SshdTestServer> s = [] {
        QString reason;
        std::optional<SshdTestServer> loaded = SshdTestServer::load(qEnvironmentVariable("QUORLEN_SSHD_DIR"), &reason);
        if (loaded && !loaded->many(&reason))
            loaded.reset();
        if (!loaded)
            std::fprintf(stderr, "no sshd on many addresses: %s\n", qPrintable(reason));
        return loaded;
    }();
    return s;
}

SshdTestServer::Many many()
{
    QString reason;
    return server()->many(&reason).value_or(SshdTestServer::Many{});
}

// The saved list: one key-login entry per address, all in one group. Written as the settings
// screen writes it; no secret is needed.
bool writeServerList(int count)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int n = 1; n <= count; ++n) {
        SSHConfig entry;
        entry.name = QStringLiteral("host%1").arg(n, 3, 10, QLatin1Char('0'));
        entry.host = QStringLiteral("127.0.0.%1").arg(n);
        entry.port = many().port;
        entry.username = server()->user;
        entry.login = SSHConfig::Login::keys;
        entry.groups = QStringList{kGroup};
        list.push_back(entry.toJson());
    }
    QDir().mkpath(QFileInfo(FileUtils::getSSHConfigFilePath()).absolutePath());
    QFile file(FileUtils::getSSHConfigFilePath());
    const std::string text = list.dump();
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// The main screen as the window holds it, watching the grid's paints during a run.
class Window : public QObject {
public:
    CommandViewModel model;
    HomePage page{&model};

    Window()
    {
        QCoro::waitFor(model.init());
        page.resize(1240, 800);
        page.show();
        qApp->installEventFilter(this);
        m_clock.start();
    }
    ~Window() override { qApp->removeEventFilter(this); }

    struct Times {
        double firstRowsMs = -1;
        double endMs = -1;
        bool painted = false;
    };

    // Runs the command line, until the run has ended and the grid has painted its last rows.
    Times run(const QString &commandLine)
    {
        model.commandText()->setText(commandLine);
        m_firstRowsNs = m_endNs = -1;
        m_endPainted = false;
        m_start = m_clock.nsecsElapsed();
        QCoro::Task<> task = model.executeCommand();
        while (model.isRunning() || !m_endPainted) {
            if (!model.isRunning() && m_endNs < 0)
                m_endNs = m_clock.nsecsElapsed();
            if (m_endNs >= 0 && m_clock.nsecsElapsed() - m_endNs > 30'000'000'000)
                break;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoro::waitFor(std::move(task));
        return {m_firstRowsNs < 0 ? -1 : double(m_firstRowsNs - m_start) / 1e6, m_endNs < 0 ? -1 : double(m_endNs - m_start) / 1e6,
                m_endPainted};
    }

    qsizetype gridRows() const
    {
        const DataGrid *grid = page.table()->grid();
        return grid ? static_cast<qsizetype>(grid->model()->viewRowCount()) : -1;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        const DataGrid *grid = page.table()->grid();
        if (!grid || watched != grid->mainView()->viewport() || grid->model()->viewRowCount() == 0)
            return false;
        if (m_firstRowsNs < 0)
            m_firstRowsNs = m_clock.nsecsElapsed();
        if (!model.isRunning()) {
            if (m_endNs < 0)
                m_endNs = m_clock.nsecsElapsed();
            m_endPainted = true;
        }
        return false;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_start = 0;
    qint64 m_firstRowsNs = -1;
    qint64 m_endNs = -1;
    bool m_endPainted = false;
};

void BM_ManyServersDf(benchmark::State &state)
{
    if (!server()) {
        state.SkipWithError("no test sshd on many addresses: run scripts/run-many-servers-benchmark.sh");
        return;
    }
    const int count = many().count;
    if (!writeServerList(count)) {
        state.SkipWithError("cannot write the server list");
        return;
    }
    Window window;
    QCoro::waitFor(window.model.servers()->load());
    bool ok = false;
    const int connections = qEnvironmentVariableIntValue("QUORLEN_MANY_CONNECTIONS", &ok);
    QCoro::waitFor(window.model.setConnectionsAtOnce(ok ? connections : 32));
    window.model.selectGroup(kGroup);
    window.model.toggleExecuteMode();
    const QString line = QStringLiteral("df -h /");

    // The first contact records the host keys; later runs find them.
    window.run(line);
    if (window.model.latestRun()->serversFailed() != 0) {
        const auto &parts = window.model.latestRun()->parts;
        const auto failed = std::find_if(parts.begin(), parts.end(), [](const auto &p) { return p->failure.has_value(); });
        state.SkipWithError(("a server failed: " + (*failed)->failure->toStdString()).c_str());
        return;
    }

    double firstRows = 0, end = 0, stall = 0, perServerKiB = 0, outputKiB = 0;
    for (auto _ : state) {
        // The last result goes first, as the next run replaces it.
        window.model.commandText()->setText(QStringLiteral("true"));
        window.model.toggleExecuteMode();
        QCoro::waitFor(window.model.executeCommand());
        window.model.toggleExecuteMode();
        QApplication::processEvents();
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak (/proc/self/clear_refs)");
            return;
        }
        const long before = statusKiB("VmRSS:");
        UiStallProbe probe;
        probe.start();
        const Window::Times times = window.run(line);
        stall = std::max(stall, probe.stopMs());
        const double added = double(statusKiB("VmHWM:") - before);
        const std::shared_ptr<const RunRecord> run = window.model.latestRun();
        double output = 0;
        for (const auto &part : run->parts)
            output += double(part->outcome.standardOutput.size() + part->outcome.standardError.size()) / 1024.0;
        if (!times.painted || run->serversFailed() != 0 || window.gridRows() != count) {
            state.SkipWithError("the run did not show every server's rows");
            return;
        }
        state.SetIterationTime(times.endMs / 1e3);
        firstRows = std::max(firstRows, times.firstRowsMs);
        end = std::max(end, times.endMs);
        outputKiB = output;
        perServerKiB = std::max(perServerKiB, (added - output) / double(count));
    }
    state.counters["servers"] = count;
    state.counters["first_rows_ms"] = firstRows;
    state.counters["all_done_ms"] = end;
    state.counters["longest_stall_ms"] = stall;
    state.counters["output_KiB"] = outputKiB;
    state.counters["KiB_per_server"] = perServerKiB;
}
BENCHMARK(BM_ManyServersDf)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    Allocator::returnLargeBlocksWhenFreed(); // as the program does at start
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    qputenv("HOME", home.path().toUtf8());
    const QString runtime = home.filePath(QStringLiteral("run"));
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return EXIT_FAILURE;
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    if (server())
        qputenv("SSH_AUTH_SOCK", server()->agentSocket().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
