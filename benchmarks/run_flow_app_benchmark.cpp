// What the run flow adds to a local process start: a bare QProcess of `true`, the local runner,
// and the whole run of the view model (runner, rows, log text, history write, command log).
// Runs with its own temporary HOME, so the user's data directory is never touched.

#include "models/command_history.h"
#include "services/command_runner.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QCoroTask>

#include <cstdlib>

namespace {

void bareProcess(benchmark::State &state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("true"));
    for (auto _ : state) {
        QProcess process;
        process.setProgram(program);
        process.setStandardInputFile(QProcess::nullDevice());
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        process.start(QIODevice::ReadOnly);
        loop.exec();
        if (process.exitCode() != 0)
            state.SkipWithError("true failed");
    }
}
BENCHMARK(bareProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

void localRunner(benchmark::State &state)
{
    const CommandRunner runner;
    for (auto _ : state) {
        const RunOutcome result = QCoro::waitFor(runner.run(QStringLiteral("true"), {}));
        if (!result.ok())
            state.SkipWithError("true failed");
    }
}
BENCHMARK(localRunner)->UseRealTime()->Unit(benchmark::kMicrosecond);

void executeCommand(benchmark::State &state)
{
    CommandViewModel model;
    model.commandText()->setText(QStringLiteral("true"));
    for (auto _ : state) {
        QCoro::waitFor(model.executeCommand());
        if (!model.log().endsWith(">> Done."))
            state.SkipWithError("run failed");
    }
}
BENCHMARK(executeCommand)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The two file steps of a run on their own: the history write (temporary file, rename)
// and the command-log append.
void historyWrite(benchmark::State &state)
{
    CommandHistory history;
    history.addCommand(QStringLiteral("true"));
    for (auto _ : state) {
        if (QCoro::waitFor(history.saveToPath(FileUtils::getHistoryFilePath())))
            state.SkipWithError("write failed");
    }
}
BENCHMARK(historyWrite)->UseRealTime()->Unit(benchmark::kMicrosecond);

void logAppend(benchmark::State &state)
{
    for (auto _ : state) {
        if (QCoro::waitFor(FileUtils::appendToLog(QStringLiteral("true"))))
            state.SkipWithError("append failed");
    }
}
BENCHMARK(logAppend)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
