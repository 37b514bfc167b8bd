// What a user waits for in the window: `cat` of a generated `ps aux`-like file run through the real
// view model, with the main screen's result table and log panel shown (offscreen), from the start of
// executeCommand to the first paint of both after the run ends. Beside it, the longest gap between
// two ticks of a 10 ms timer on the UI thread, and the peak resident memory the run adds relative to
// the output.
//
// BM_WatchRss runs the same command over a 100k-line output again and again, as watch mode does,
// and samples the resident memory after every run: after warm-up it must stay flat.
//
// Environment:
//   QUORLEN_RUN_BYTES=3GB      adds a case of that size (kB, MB, GB, or bytes), not run by default
//   QUORLEN_WATCH_RUNS=N       runs of BM_WatchRss back to back (default 200)
//   QUORLEN_WATCH_SECONDS=S    adds BM_WatchRealTime: the real watch timer at 1 s for S seconds
//   QUORLEN_WATCH_LINES=N      lines of the watched output (default 100000)
//   QUORLEN_DEFAULT_ALLOCATOR=1  leaves the allocator as glibc sets it, where the program sets
//                              its large-block bound at start (for comparison)
//   QUORLEN_WATCH_EXIT=1       BM_WatchRss ends the process after its runs, the window still alive,
//                              so a heap profiler lists what the runs left behind as not freed
//   QUORLEN_WATCH_CSV=PATH     BM_WatchRss writes run, resident KiB, heap KiB and milliseconds per run there
//
// Runs with its own temporary HOME and runtime directory; every generated file is deleted after its
// case. Peak memory is per case: the peak is reset (/proc/self/clear_refs) before every iteration.

#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/home_page.h"
#include "ui/terminal_log.h"
#include "utils/allocator.h"
#include "viewmodels/command_view_model.h"

#include "output_generator.h"
#include "process_memory.h"
#include "ui_stall_probe.h"

#include <benchmark/benchmark.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QTemporaryDir>

#include <QCoroTask>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

QTemporaryDir *g_home = nullptr;

// Mean bytes per line of the generated process listing, from a sample.
double bytesPerLine()
{
    static const double mean = [] {
        const std::string sample = generateOutput(*findOutputKind("ps"), std::size_t(8) << 20, Charset::ascii);
        return double(sample.size()) / double(std::max<std::ptrdiff_t>(1, std::count(sample.begin(), sample.end(), '\n')));
    }();
    return mean;
}

// A generated file, written by gen_output in a process of its own (so this one's memory never holds
// it), deleted when the case ends.
struct OutputFile {
    QString path;
    qint64 bytes = 0;
    qint64 lines = 0;

    explicit OutputFile(std::size_t size)
    {
        path = g_home->filePath(QStringLiteral("ps-%1.txt").arg(size));
        QProcess generator;
        generator.setStandardOutputFile(path);
        generator.start(QStringLiteral(QUORLEN_GEN_OUTPUT), {QStringLiteral("ps"), QString::number(size)});
        if (!generator.waitForFinished(-1) || generator.exitCode() != 0) {
            path.clear();
            return;
        }
        std::ifstream in(path.toStdString(), std::ios::binary);
        std::vector<char> buffer(std::size_t(1) << 20);
        while (in) {
            in.read(buffer.data(), std::streamsize(buffer.size()));
            const auto got = static_cast<std::ptrdiff_t>(in.gcount());
            bytes += got;
            lines += std::count(buffer.data(), buffer.data() + got, '\n');
        }
    }
    ~OutputFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
    bool ok() const { return !path.isEmpty() && bytes > 0; }
};

// The log panel's readiness where the panel prepares large texts off the UI thread: a paint made
// before that shows the previous text.
template <typename Log>
bool settled(const Log &log)
{
    if constexpr (requires { log.isPreparing(); })
        return !log.isPreparing();
    else
        return true;
}

// The main screen as the window holds it, with a watch on its two result widgets: which of them
// painted since the last run ended.
class Window : public QObject {
public:
    CommandViewModel model;
    HomePage page{&model};

    Window()
    {
        QCoro::waitFor(model.init());
        page.resize(1240, 800); // the main window's configured size
        page.show();
        // After the widgets' own listeners: they are rebuilt when this runs.
        connect(&model, &CommandViewModel::changed, this, [this] {
            if (model.isRunning()) {
                if (!m_running) {
                    m_running = true;
                    m_ended = false;
                }
                return;
            }
            if (m_running) {
                m_running = false;
                m_ended = true;
                m_endNs = m_clock.nsecsElapsed();
                m_gridPainted = m_logPainted = m_counted = false;
            }
        });
        qApp->installEventFilter(this);
        m_clock.start();
        settle();
    }
    ~Window() override { qApp->removeEventFilter(this); }

    // Starts a run of `commandLine` and waits until it has ended and both widgets have painted its
    // result (the log alone for a run without rows). False when that does not come within `limit`
    // after the run's end.
    bool run(const QString &commandLine, bool rows = true, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        model.commandText()->setText(commandLine);
        m_ended = false;
        QCoro::Task<> task = model.executeCommand();
        const bool painted = awaitPainted(limit, rows);
        QCoro::waitFor(std::move(task));
        return painted;
    }
    bool awaitPainted(std::chrono::seconds limit, bool rows = true)
    {
        while (!(m_ended && m_logPainted && (m_gridPainted || !rows))) {
            if (m_ended && m_clock.nsecsElapsed() - m_endNs > std::chrono::nanoseconds(limit).count())
                return false;
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // Lets pending deletions and paints happen.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    bool bothPainted() const { return m_gridPainted && m_logPainted; }
    qint64 endNs() const { return m_endNs; }
    qint64 nowNs() const { return m_clock.nsecsElapsed(); }
    // Run ends whose result both widgets painted.
    int paintedResults() const { return m_paintedResults; }
    qsizetype gridRows() const
    {
        const DataGrid *grid = page.table()->grid();
        return grid ? static_cast<qsizetype>(grid->model()->viewRowCount()) : -1;
    }
    // A large table's rows reach the grid's views in steps after the first paint: waits until
    // the views know them all.
    void awaitAllRows()
    {
        const DataGrid *grid = page.table()->grid();
        while (grid && grid->model()->isRevealing()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            grid = page.table()->grid();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !m_ended)
            return false;
        if (!m_logPainted && watched == logViewport() && settled(*page.log()))
            m_logPainted = true;
        const DataGrid *grid = page.table()->grid();
        if (!m_gridPainted && grid && watched == grid->mainView()->viewport())
            m_gridPainted = true;
        if (!m_counted && bothPainted()) {
            m_counted = true;
            ++m_paintedResults;
        }
        return false;
    }

private:
    QObject *logViewport() const
    {
        const auto *area = page.log()->findChild<QAbstractScrollArea *>();
        return area ? area->viewport() : nullptr;
    }

    QElapsedTimer m_clock;
    qint64 m_endNs = 0;
    bool m_running = false;
    bool m_ended = false;
    bool m_gridPainted = false;
    bool m_logPainted = false;
    bool m_counted = false;
    int m_paintedResults = 0;
};

// Arg: lines of output.
void BM_RunToPainted(benchmark::State &state)
{
    const auto lines = std::size_t(state.range(0));
    const OutputFile file(std::size_t(double(lines) * bytesPerLine()));
    if (!file.ok()) {
        state.SkipWithError("gen_output failed");
        return;
    }
    Window window;
    const QString command = QStringLiteral("cat ") + file.path;
    double longestStall = 0;
    double addedX = 0;
    double addedMiB = 0;
    double runEnd = 0;
    double allRows = 0;
    for (auto _ : state) {
        // The previous result goes first, as a new run replaces it, so the peak is this run's own.
        window.run(QStringLiteral("true"), false);
        window.settle();
        if (!resetPeak()) {
            state.SkipWithError("cannot reset the peak (/proc/self/clear_refs)");
            break;
        }
        const long before = statusKiB("VmRSS:");
        UiStallProbe probe;
        probe.start();
        const qint64 start = window.nowNs();
        const bool painted = window.run(command);
        const qint64 end = window.nowNs();
        window.awaitAllRows();
        allRows = double(window.nowNs() - start) / 1e9;
        longestStall = std::max(longestStall, probe.stopMs());
        state.SetIterationTime(double(end - start) / 1e9);
        runEnd = double(window.endNs() - start) / 1e9;
        const double added = double(statusKiB("VmHWM:") - before) * 1024.0;
        addedMiB = std::max(addedMiB, added / double(1 << 20));
        addedX = std::max(addedX, added / double(file.bytes));
        if (!painted || window.gridRows() != file.lines - 1 || !window.model.log().endsWith(">> Done.")) {
            state.SkipWithError(painted ? "the run did not show the whole result" : "no paint after the run");
            break;
        }
    }
    state.counters["lines"] = double(file.lines);
    state.counters["output_MB"] = double(file.bytes) / 1e6;
    state.counters["run_end_s"] = runEnd;
    state.counters["all_rows_s"] = allRows;
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["peak_added_MiB"] = addedMiB;
    state.counters["rss_added_x"] = addedX;
}
BENCHMARK(BM_RunToPainted)->Arg(100'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunToPainted)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunToPainted)->Arg(5'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);


// The bytes the allocator has handed out and not taken back, all arenas: unlike the resident size,
// not moved by how the allocator keeps its free memory.
double heapKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

// Least-squares slope of the samples from `from` on, per sample.
double slope(const std::vector<double> &samples, std::size_t from)
{
    const std::size_t n = samples.size() - std::min(from, samples.size());
    if (n < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        const double x = double(i);
        sx += x;
        sy += samples[i];
        sxx += x * x;
        sxy += x * samples[i];
    }
    return (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
}

struct Samples {
    std::vector<double> rss;
    std::vector<double> heap;
    std::vector<double> ms;
    void add(double milliseconds)
    {
        rss.push_back(double(statusKiB("VmRSS:")));
        heap.push_back(heapKiB());
        ms.push_back(milliseconds);
    }
};

void report(benchmark::State &state, const Samples &samples)
{
    const std::vector<double> &rss = samples.rss;
    // The first fifth is warm-up: caches, pools and the allocator's arenas reach their size.
    const std::size_t warm = rss.size() / 5;
    state.counters["runs"] = double(rss.size());
    state.counters["KiB_per_run"] = slope(rss, warm);
    state.counters["heap_KiB_per_run"] = slope(samples.heap, warm);
    if (!rss.empty()) {
        state.counters["rss_warm_MiB"] = rss[warm] / 1024.0;
        state.counters["rss_last_MiB"] = rss.back() / 1024.0;
    }
    const QString csv = qEnvironmentVariable("QUORLEN_WATCH_CSV");
    if (!csv.isEmpty()) {
        if (FILE *f = std::fopen(csv.toLocal8Bit().constData(), "w")) {
            std::fputs("run,rss_kib,heap_kib,ms\n", f);
            for (std::size_t i = 0; i < rss.size(); ++i)
                std::fprintf(f, "%zu,%.0f,%.1f,%.1f\n", i + 1, rss[i], samples.heap[i], samples.ms[i]);
            std::fclose(f);
        }
    }
}

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// Watch ticks back to back over a 100k-line output: each run starts once the last one painted.
void BM_WatchRss(benchmark::State &state)
{
    const OutputFile file(std::size_t(envInt("QUORLEN_WATCH_LINES", 100'000) * bytesPerLine()));
    if (!file.ok()) {
        state.SkipWithError("gen_output failed");
        return;
    }
    const int runs = envInt("QUORLEN_WATCH_RUNS", 200);
    const QString command = QStringLiteral("cat ") + file.path;
    for (auto _ : state) {
        Window window;
        Samples samples;
        UiStallProbe probe;
        probe.start();
        for (int i = 0; i < runs; ++i) {
            const qint64 start = window.nowNs();
            if (!window.run(command)) {
                state.SkipWithError("no paint after a run");
                return;
            }
            const double ms = double(window.nowNs() - start) / 1e6;
            window.settle();
            samples.add(ms);
        }
        state.counters["longest_stall_ms"] = probe.stopMs();
        report(state, samples);
        if (!qEnvironmentVariableIsEmpty("QUORLEN_WATCH_EXIT")) {
            std::fflush(nullptr);
            std::_Exit(EXIT_SUCCESS);
        }
    }
}
BENCHMARK(BM_WatchRss)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// The real watch timer at 1 s for QUORLEN_WATCH_SECONDS: how many runs it started and how many
// results were painted (a run that a later tick overtakes never owns the display), the longest
// stall, and the resident memory at every tick (the CSV's milliseconds: the gap since the last
// tick).
void BM_WatchRealTime(benchmark::State &state)
{
    const int seconds = envInt("QUORLEN_WATCH_SECONDS", 600);
    const OutputFile file(std::size_t(envInt("QUORLEN_WATCH_LINES", 100'000) * bytesPerLine()));
    if (!file.ok()) {
        state.SkipWithError("gen_output failed");
        return;
    }
    for (auto _ : state) {
        Window window;
        Samples samples;
        window.model.commandText()->setText(QStringLiteral("cat ") + file.path);
        UiStallProbe probe;
        probe.start();
        const qint64 until = window.nowNs() + qint64(seconds) * 1'000'000'000;
        window.model.startWatch(std::chrono::seconds(1));
        int started = 1; // startWatch runs at once, then at every tick
        qint64 lastTick = window.nowNs();
        for (QTimer *timer : window.model.findChildren<QTimer *>()) {
            if (timer->isActive()) {
                QObject::connect(timer, &QTimer::timeout, [&] {
                    ++started;
                    samples.add(double(window.nowNs() - lastTick) / 1e6);
                    lastTick = window.nowNs();
                });
            }
        }
        while (window.nowNs() < until)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        window.model.stopWatch();
        state.counters["longest_stall_ms"] = probe.stopMs();
        window.awaitPainted(std::chrono::seconds(120));
        state.counters["runs_started"] = started;
        state.counters["results_painted"] = window.paintedResults();
        report(state, samples);
    }
}

bool parseSize(const QString &text, std::size_t &bytes)
{
    static const std::pair<const char *, double> kUnits[] = {{"GB", 1e9}, {"MB", 1e6}, {"kB", 1e3}, {"B", 1}};
    for (const auto &[unit, factor] : kUnits) {
        if (text.endsWith(QLatin1String(unit))) {
            bool ok = false;
            const double number = text.chopped(qsizetype(std::strlen(unit))).toDouble(&ok);
            bytes = std::size_t(number * factor);
            return ok && bytes > 0;
        }
    }
    bool ok = false;
    bytes = text.toULongLong(&ok);
    return ok && bytes > 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QUORLEN_DEFAULT_ALLOCATOR"))
        Allocator::returnLargeBlocksWhenFreed(); // as the program does at start
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The view model writes its history and command log under HOME: never the user's own.
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    g_home = &home;
    qputenv("HOME", home.path().toUtf8());
    const QString runtime = home.filePath(QStringLiteral("run"));
    if (!QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return EXIT_FAILURE;
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    QApplication app(argc, argv);

    std::size_t bigBytes = 0;
    if (parseSize(qEnvironmentVariable("QUORLEN_RUN_BYTES"), bigBytes)) {
        benchmark::RegisterBenchmark("BM_RunToPaintedLarge", BM_RunToPainted)
            ->Arg(std::int64_t(double(bigBytes) / bytesPerLine()))
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    if (!qEnvironmentVariableIsEmpty("QUORLEN_WATCH_SECONDS"))
        benchmark::RegisterBenchmark("BM_WatchRealTime", BM_WatchRealTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
