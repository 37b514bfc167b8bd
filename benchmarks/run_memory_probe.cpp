// run_memory_probe FILE: one run of `cat FILE` through the window's run path (the real runner,
// view model, result table and log panel, offscreen) and what it cost in memory: the peak
// resident size the run added, against the output's size. Prints one line per figure.
//
//   /usr/bin/time -v build-bench/benchmarks/run_memory_probe /tmp/out.txt

#include "ui/command_table.h"
#include "ui/terminal_log.h"
#include "viewmodels/command_view_model.h"

#include "ui_stall_probe.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <QCoroTask>

#include <cstdio>
#include <cstring>

namespace {

long statusKiB(const char *field)
{
    long value = 0;
    if (FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t length = std::strlen(field);
        while (std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, field, length) == 0) {
                value = std::atol(line + length);
                break;
            }
        }
        std::fclose(f);
    }
    return value;
}

QCoro::Task<> runAndQuit(CommandViewModel &model, QEventLoop &loop)
{
    co_await model.executeCommand();
    loop.quit();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_memory_probe FILE\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const double outputMiB = double(QFileInfo(file).size()) / (1 << 20);

    QWidget window;
    CommandViewModel model;
    auto *layout = new QVBoxLayout(&window);
    auto *table = new CommandTable(&model, &window);
    auto *log = new TerminalLog(&model, &window);
    layout->addWidget(table, 1);
    layout->addWidget(log);
    window.resize(1200, 800);
    window.show();
    QApplication::processEvents();

    const long before = statusKiB("VmRSS:");
    model.commandText()->setText(QStringLiteral("cat ") + file);
    QEventLoop loop;
    UiStallProbe stalls;
    stalls.start();
    auto run = runAndQuit(model, loop);
    loop.exec();
    // The log panel lays a large text out off the UI thread; then both are painted.
    if (log->isPreparing()) {
        QSignalSpy laidOut(log->textView(), &LogTextView::laidOut);
        laidOut.wait(600000);
    }
    window.repaint();
    const double stallMs = stalls.stopMs();
    const long peak = statusKiB("VmHWM:");

    const QByteArray tail = model.log().size() > 80 ? log->textView()->rowText(log->textView()->rowCount() - 1).toUtf8()
                                                    : model.log().toUtf8();
    std::printf("output_MiB %.1f\n", outputMiB);
    std::printf("rss_before_MiB %.1f\n", double(before) / 1024);
    std::printf("peak_added_MiB %.1f\n", double(peak - before) / 1024);
    std::printf("added_per_output %.2f\n", outputMiB > 0 ? double(peak - before) / 1024 / outputMiB : 0.0);
    std::printf("rows %zu\n", model.rows() ? model.rows()->rowCount() : std::size_t(0));
    std::printf("longest_ui_stall_ms %.0f\n", stallMs);
    std::printf("log_last_row %s\n", tail.constData());
    return 0;
}
