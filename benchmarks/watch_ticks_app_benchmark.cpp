// A watch with "Show changes" over a 100,000-row output: each tick through the view model (the
// run of `cat`, the rows, the comparison with the tick before, the marks), the longest stall of
// the UI thread meanwhile, and what 120 kept ticks hold against their output bytes.
// Runs with its own temporary HOME, so the user's data directory is never touched.

#include "process_memory.h"
#include "ui_stall_probe.h"
#include "viewmodels/command_view_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <cstdlib>
#include <string>

namespace {

constexpr int kRows = 100000;

// A process table of kRows rows; `tick` changes the CPU and memory of every 50th row, and one row
// in 1,000 comes and goes, so that a comparison finds rows of each kind.
QByteArray processTable(int tick)
{
    std::string text = "PID USER %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n";
    text.reserve(std::size_t(kRows) * 90);
    for (int row = 0; row < kRows; ++row) {
        if (row % 1000 == 7 && (row / 1000 + tick) % 2 == 0)
            continue;
        const bool moves = row % 50 == tick % 50;
        text += std::to_string(1000 + row) + " user" + std::to_string(row % 13) + ' ' + std::to_string(moves ? tick % 97 : row % 7)
                + ".0 0." + std::to_string(row % 10) + ' ' + std::to_string(100000 + row) + ' ' + std::to_string(5000 + (moves ? tick : 0))
                + " pts/0 S 10:00 0:0" + std::to_string(row % 10) + " /usr/bin/worker --id " + std::to_string(row) + '\n';
    }
    return QByteArray::fromStdString(text);
}

void writeOutput(const QString &path, const QByteArray &bytes)
{
    QFile file(path + QStringLiteral(".new"));
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    file.close();
    QFile::remove(path);
    QFile::rename(path + QStringLiteral(".new"), path);
}

QString outputPath() { return QDir::homePath() + QStringLiteral("/tick.txt"); }

// One tick after the first: the whole tick through the view model, and the longest UI stall.
void compareTick(benchmark::State &state)
{
    CommandViewModel model;
    QCoro::waitFor(model.setShowChanges(true));
    model.commandText()->setText(QStringLiteral("cat ") + outputPath());
    writeOutput(outputPath(), processTable(0));
    QCoro::waitFor(model.watchTick());
    int tick = 1;
    double longestStall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeOutput(outputPath(), processTable(tick++));
        UiStallProbe probe;
        state.ResumeTiming();
        probe.start();
        QCoro::waitFor(model.watchTick());
        longestStall = std::max(longestStall, probe.stopMs());
        if (!model.changeMarks() || model.changeMarks()->changed() == 0)
            state.SkipWithError("no marks");
    }
    state.counters["stall_ms"] = longestStall;
    state.counters["rows"] = double(model.rows()->rowCount());
}
BENCHMARK(compareTick)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 120 ticks kept (the byte bound lifted): the bytes the store counts, and the resident size the ticks added, each
// against the output bytes of the kept ticks.
void keptTicks(benchmark::State &state)
{
    for (auto _ : state) {
        const long before = statusKiB("VmRSS:");
        double outputBytes = 0;
        CommandViewModel model;
        QCoro::waitFor(model.setShowChanges(true));
        // 120 ticks of about 9 MB pass the 256 MiB bound: lifted, so that all of them stay.
        model.setTickLimits(120, std::size_t(-1));
        model.commandText()->setText(QStringLiteral("cat ") + outputPath());
        for (int tick = 0; tick < 120; ++tick) {
            const QByteArray output = processTable(tick);
            writeOutput(outputPath(), output);
            QCoro::waitFor(model.watchTick());
            outputBytes += double(output.size());
        }
        if (model.keptTickCount() != 120)
            state.SkipWithError("ticks were dropped");
        state.counters["held_x"] = double(model.keptTickBytes()) / outputBytes;
        state.counters["rss_x"] = double(statusKiB("VmRSS:") - before) * 1024 / outputBytes;
        state.counters["output_MB"] = outputBytes / 1e6;
    }
}
BENCHMARK(keptTicks)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

// An hour of `ps aux` watched at 1 s, its 3,600 ticks run back to back (QUORLEN_WATCH_TICKS sets
// another number): the resident size once the store is full (120 ticks) and at the end, the peak,
// and what the store holds. The store's bound keeps the size flat after the first 120 ticks.
void psAuxHour(benchmark::State &state)
{
    const int ticks = qEnvironmentVariableIsSet("QUORLEN_WATCH_TICKS") ? qEnvironmentVariableIntValue("QUORLEN_WATCH_TICKS") : 3600;
    for (auto _ : state) {
        CommandViewModel model;
        QCoro::waitFor(model.setShowChanges(true));
        model.commandText()->setText(QStringLiteral("ps aux"));
        double full = 0;
        for (int tick = 0; tick < ticks; ++tick) {
            QCoro::waitFor(model.watchTick());
            if (tick == 120)
                full = double(statusKiB("VmRSS:")) / 1024;
        }
        state.counters["ticks"] = ticks;
        state.counters["kept"] = double(model.keptTickCount());
        state.counters["kept_MiB"] = double(model.keptTickBytes()) / (1 << 20);
        state.counters["rss_at_120_MiB"] = full;
        state.counters["rss_end_MiB"] = double(statusKiB("VmRSS:")) / 1024;
        state.counters["rss_peak_MiB"] = double(statusKiB("VmHWM:")) / 1024;
    }
}
BENCHMARK(psAuxHour)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return EXIT_FAILURE;
    qputenv("HOME", home.path().toLocal8Bit()); // before the first look at the data directory
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
