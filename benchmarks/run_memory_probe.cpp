// run_memory_probe FILE [both|table|log|none|runner]: one run of `cat FILE` through the window's run path
// (the real runner, view model, result table and log panel, offscreen) and what it cost in
// memory: the peak resident size the run added, against the output's size. The second argument
// leaves out the table or the log panel, to see what each adds; `runner` runs the local runner
// alone (the bytes, their check, nothing else). Prints one line per figure, among them the CPU
// time and minor page faults of the UI thread from Enter to the painted window.
//
//   /usr/bin/time -v build-bench/benchmarks/run_memory_probe /tmp/out.txt

#include "ui/command_table.h"
#include "ui/terminal_log.h"
#include "utils/allocator.h"
#include "viewmodels/command_view_model.h"

#include "process_memory.h"
#include "ui_stall_probe.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <QCoroTask>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

// This thread's CPU time (user and system) in milliseconds and its minor page faults.
struct ThreadCost {
    double cpuMs = 0;
    long minorFaults = 0;
};
ThreadCost threadCost()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), usage.ru_minflt};
}

QCoro::Task<> runAndQuit(CommandViewModel &model, QEventLoop &loop)
{
    co_await model.executeCommand();
    loop.quit();
}

QCoro::Task<> runnerAndQuit(QString file, QEventLoop &loop, QByteArray &result)
{
    const CommandRunner runner;
    QStringList arguments(file);
    const RunOutcome outcome = co_await runner.run(QStringLiteral("cat"), std::move(arguments));
    result = outcome.ok() ? QByteArray::number(outcome.standardOutput.size()) + " bytes"
                          : runText::localFailure(outcome).toUtf8();
    loop.quit();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Allocator::returnLargeBlocksWhenFreed(); // as the program does at start
    // The view model writes its history and command log under HOME: never the user's own.
    QTemporaryDir home;
    const QString runtime = home.filePath(QStringLiteral("run"));
    if (!home.isValid() || !QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return 1;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    QApplication app(argc, argv);
    const QString shown = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("both");
    if (argc < 2 || argc > 3 || !QStringList{"both", "table", "log", "none", "runner"}.contains(shown)) {
        std::fprintf(stderr, "usage: run_memory_probe FILE [both|table|log|none|runner]\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const double outputMiB = double(QFileInfo(file).size()) / (1 << 20);

    QWidget window;
    CommandViewModel model;
    auto *layout = new QVBoxLayout(&window);
    if (shown == u"both" || shown == u"table")
        layout->addWidget(new CommandTable(&model, &window), 1);
    TerminalLog *log = nullptr;
    if (shown == u"both" || shown == u"log") {
        log = new TerminalLog(&model, &window);
        layout->addWidget(log);
    }
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    resetPeak(); // the peak from here on is the run's
    const long before = statusKiB("VmRSS:");
    const ThreadCost uiBefore = threadCost();
    model.commandText()->setText(QStringLiteral("cat ") + file);
    QEventLoop loop;
    UiStallProbe stalls;
    stalls.start();
    QByteArray runnerResult;
    auto run = shown == u"runner" ? runnerAndQuit(file, loop, runnerResult) : runAndQuit(model, loop);
    loop.exec();
    // The log panel lays a large text out off the UI thread; then both are painted.
    if (log && log->isPreparing()) {
        QEventLoop laidOut;
        QObject::connect(log->textView(), &LogTextView::laidOut, &laidOut, &QEventLoop::quit);
        laidOut.exec();
    }
    window.repaint();
    const double stallMs = stalls.stopMs();
    const ThreadCost uiAfter = threadCost();
    const long peak = statusKiB("VmHWM:");

    const LogText &text = model.log();
    const std::string_view last = text.pieceCount() ? text.piece(text.pieceCount() - 1) : std::string_view();
    QByteArray tail = QByteArray(last.data(), qsizetype(last.size()));
    tail = tail.mid(tail.lastIndexOf('\n') + 1);
    if (shown == u"runner")
        tail = runnerResult;
    std::printf("output_MiB %.1f\n", outputMiB);
    std::printf("rss_before_MiB %.1f\n", double(before) / 1024);
    std::printf("peak_added_MiB %.1f\n", double(peak - before) / 1024);
    std::printf("added_per_output %.2f\n", outputMiB > 0 ? double(peak - before) / 1024 / outputMiB : 0.0);
    std::printf("rows %zu\n", model.rows() ? model.rows()->rowCount() : std::size_t(0));
    std::printf("longest_ui_stall_ms %.0f\n", stallMs);
    std::printf("ui_thread_cpu_ms %.0f\n", uiAfter.cpuMs - uiBefore.cpuMs);
    std::printf("ui_thread_minor_faults %ld\n", uiAfter.minorFaults - uiBefore.minorFaults);
    std::printf("log_last_row %s\n", tail.constData());
    return 0;
}
