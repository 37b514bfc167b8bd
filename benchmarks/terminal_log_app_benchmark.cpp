// The log panel on the offscreen platform with a log of 1,000,000 process-table lines (about
// 108 MB): from a new log text to the painted panel, with the peak memory that adds; painting after
// a scroll, for a small log and the large one; a width change; and, for comparison, the same text
// in a plain text editor laid out by the toolkit, as the panel once was.

#include "ui/log_text_view.h"
#include "ui/terminal_log.h"
#include "viewmodels/command_view_model.h"

#include "process_memory.h"
#include "ui_stall_probe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kLines = 1'000'000;
constexpr int kPanelWidth = 1200;

struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next(std::uint32_t bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
};

// Output shaped like a process listing: padded columns, then the command with its arguments.
std::string processListing(int lines)
{
    static const std::array users{"root", "www-data", "postgres", "systemd+", "messagebus", "alice", "nobody"};
    static const std::array stats{"S", "Ss", "R+", "Sl", "S<s", "I<", "Ssl"};
    static const std::array programs{
        "/usr/lib/systemd/systemd-journald", "/usr/sbin/nginx -g daemon on; master_process on;",
        "postgres: checkpointer", "/usr/bin/python3 /opt/app/worker.py --queue default --concurrency 8",
        "/usr/lib/jvm/java-17-openjdk-amd64/bin/java -Xmx2g -jar /srv/service.jar",
        "[kworker/u16:2-events_unbound]", "/usr/bin/containerd-shim-runc-v2 -namespace moby -id",
        "sshd: alice@pts/3", "/usr/sbin/cron -f", "/usr/bin/dbus-daemon --system --address=systemd:"};
    Lcg rng;
    std::string out = "USER         PID %CPU %MEM      VSZ     RSS TTY      STAT START   TIME COMMAND\n";
    out.reserve(std::size_t(lines) * 112);
    char buffer[512];
    for (int i = 1; i < lines; ++i) {
        const int n = std::snprintf(buffer, sizeof buffer, "%-10s %7u %4.1f %4.1f %8u %7u %-8s %-4s %02u:%02u %3u:%02u %s\n",
                                    users[rng.next(users.size())], rng.next(4'000'000) + 1, rng.next(1000) / 10.0,
                                    rng.next(1000) / 10.0, rng.next(30'000'000), rng.next(4'000'000),
                                    rng.next(5) ? "?" : "pts/1", stats[rng.next(stats.size())], rng.next(24), rng.next(60),
                                    rng.next(600), rng.next(60), programs[rng.next(programs.size())]);
        out.append(buffer, std::size_t(n));
    }
    return out;
}

// The log text of a local run of cat over the listing, as the view model builds it.
// A run's log text as the view model holds it: its first lines, the output, its last line.
LogText runLog(const std::string &listing)
{
    LogText log(QByteArrayLiteral(">> Local: cat ps.txt\n>> Original Output\n"));
    log.append(QByteArray(listing.data(), qsizetype(listing.size())));
    log.append(QByteArrayLiteral("\n>> Done."));
    return log;
}

const LogText &largeLog()
{
    static const LogText text = runLog(processListing(kLines));
    return text;
}

LogText smallLog()
{
    return runLog(processListing(60));
}

double peakAddedMiB(long residentBeforeKiB)
{
    return double(statusKiB("VmHWM:") - residentBeforeKiB) / 1024.0;
}

// The panel as the main window holds it: along the bottom, across the window's width.
struct Panel {
    QWidget window;
    CommandViewModel model;
    TerminalLog *log = nullptr;

    Panel()
    {
        log = new TerminalLog(&model, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(log);
        window.resize(kPanelWidth, 800);
        window.show();
        paint();
    }
    void paint()
    {
        while (log->isPreparing())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        benchmark::DoNotOptimize(log->grab());
    }
};

// CPU time of the whole process, all threads: what the work costs whatever else the machine runs.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double mib(qsizetype bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// A new log text (the view model's, its output shared) until the panel is painted.
void BM_PanelShowsLog(benchmark::State &state)
{
    const LogText &text = largeLog();
    Panel panel;
    double added = 0;
    double cpu = 0;
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        panel.log->showText(QStringLiteral(">> Local: cat ps.txt")); // a run's start
        panel.paint();
        const long before = statusKiB("VmRSS:");
        resetPeak();
        const double cpuBefore = cpuSeconds();
        UiStallProbe gaps;
        gaps.start();
        state.ResumeTiming();
        panel.log->showText(text);
        panel.paint();
        state.PauseTiming();
        stall = std::max(stall, gaps.stopMs());
        cpu += cpuSeconds() - cpuBefore;
        added = peakAddedMiB(before);
        state.ResumeTiming();
    }
    state.counters["cpu_ms_all_threads"] = cpu * 1000 / double(state.iterations());
    state.counters["longest_tick_gap_ms"] = stall;
    LogTextView *view = panel.log->textView();
    state.counters["text_MiB"] = mib(view->text().size());
    state.counters["rows"] = double(view->rowCount());
    state.counters["peak_added_MiB"] = added;
    state.counters["added_per_text"] = added / mib(view->text().size());
}
BENCHMARK(BM_PanelShowsLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same text in one array, handed to the view directly.
void BM_ViewShowsText(benchmark::State &state)
{
    const QByteArray text = largeLog().toUtf8();
    Panel panel;
    LogTextView *view = panel.log->textView();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        view->setText(QByteArrayLiteral(">> Local: cat ps.txt"));
        panel.paint();
        const double cpuBefore = cpuSeconds();
        state.ResumeTiming();
        view->setText(text);
        panel.paint();
        state.PauseTiming();
        cpu += cpuSeconds() - cpuBefore;
        state.ResumeTiming();
    }
    state.counters["text_MiB"] = mib(text.size());
    state.counters["cpu_ms_all_threads"] = cpu * 1000 / double(state.iterations());
}
BENCHMARK(BM_ViewShowsText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A scroll to a far place and the paint that follows, for a small log (arg 0) and the large one.
void BM_ScrollAndPaint(benchmark::State &state)
{
    Panel panel;
    panel.log->showText(state.range(0) ? largeLog() : smallLog());
    panel.paint();
    QScrollBar *bar = panel.log->textView()->verticalScrollBar();
    int value = 0;
    for (auto _ : state) {
        value = int((qint64(value) + qint64(bar->pageStep()) * 7919) % std::max(1, bar->maximum()));
        bar->setValue(value);
        panel.paint();
    }
    state.counters["rows"] = double(panel.log->textView()->rowCount());
}
BENCHMARK(BM_ScrollAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

// A narrower window: the large log is rewrapped on the thread pool while the old rows stay.
void BM_WidthChange(benchmark::State &state)
{
    Panel panel;
    panel.log->showText(largeLog());
    panel.paint();
    LogTextView *view = panel.log->textView();
    bool narrow = false;
    for (auto _ : state) {
        narrow = !narrow;
        panel.window.resize(narrow ? kPanelWidth - 400 : kPanelWidth, 800);
        QApplication::processEvents();
        panel.paint();
    }
    state.counters["rows"] = double(view->rowCount());
}
BENCHMARK(BM_WidthChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// For comparison: the toolkit's plain text editor set up as the panel once was.
void BM_PlainTextEditShowsLog(benchmark::State &state)
{
    const QString text = largeLog().toString();
    double added = 0;
    double cpu = 0;
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto edit = std::make_unique<QPlainTextEdit>();
        edit->setReadOnly(true);
        edit->setTextInteractionFlags(Qt::NoTextInteraction);
        edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QFont font(QStringLiteral("monospace"));
        font.setStyleHint(QFont::Monospace);
        font.setPixelSize(13);
        edit->setFont(font);
        edit->resize(kPanelWidth - 16, 170);
        edit->show();
        QApplication::processEvents();
        const long before = statusKiB("VmRSS:");
        resetPeak();
        const double cpuBefore = cpuSeconds();
        UiStallProbe gaps;
        gaps.start();
        state.ResumeTiming();
        edit->setPlainText(text);
        QApplication::processEvents();
        benchmark::DoNotOptimize(edit->grab());
        state.PauseTiming();
        stall = gaps.stopMs();
        cpu += cpuSeconds() - cpuBefore;
        added = peakAddedMiB(before);
        edit.reset();
        state.ResumeTiming();
    }
    state.counters["peak_added_MiB"] = added;
    state.counters["cpu_ms_all_threads"] = cpu * 1000 / double(state.iterations());
    state.counters["longest_tick_gap_ms"] = stall;
}
BENCHMARK(BM_PlainTextEditShowsLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The view model looks at its data directory under HOME: never the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    largeLog(); // built once, outside every measurement
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
