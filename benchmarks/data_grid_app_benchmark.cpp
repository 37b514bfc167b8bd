// The data grid on a process table of 1,000,000 rows x 11 columns (about 100 MiB of text), on the
// offscreen platform: from a finished table to a painted grid, sorting, filtering, scrolling, and
// the grid's memory beside the table's own.

#include "services/parsed_table.h"
#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/grid_export.h"
#include "viewmodels/command_view_model.h"

#include "ui_stall_probe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

namespace {

// QUORLEN_GRID_ROWS sets another size, e.g. 10000000.
const std::size_t kRows = [] {
    bool ok = false;
    const qulonglong rows = qEnvironmentVariable("QUORLEN_GRID_ROWS").toULongLong(&ok);
    return ok && rows > 0 ? static_cast<std::size_t>(rows) : std::size_t{1'000'000};
}();

struct Lcg {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::uint32_t next(std::uint32_t bound)
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
};

// A table shaped like the output of a process listing on a busy host. Another seed gives the
// same PIDs with other values, as the next run of the command would.
std::shared_ptr<const ParsedTable> makeProcessTable(std::uint64_t seed = 0x2545F4914F6CDD1DULL)
{
    static const std::array users{"root", "www-data", "postgres", "systemd+", "messagebus", "alice", "bob", "nobody"};
    static const std::array stats{"S", "Ss", "R+", "Sl", "S<s", "I<", "Ssl", "D"};
    static const std::array programs{
        "/usr/lib/systemd/systemd-journald", "/usr/sbin/nginx -g daemon on; master_process on;",
        "postgres: checkpointer", "/usr/bin/python3 /opt/app/worker.py --queue default --concurrency 8",
        "/usr/lib/jvm/java-17-openjdk-amd64/bin/java -Xmx2g -jar /srv/service.jar",
        "[kworker/u16:2-events_unbound]", "/usr/bin/containerd-shim-runc-v2 -namespace moby -id",
        "sshd: alice@pts/3", "-bash", "/usr/sbin/cron -f", "/usr/bin/dbus-daemon --system --address=systemd:",
        "/usr/libexec/gnome-terminal-server"};
    Lcg rng{seed};
    ParsedLines lines;
    lines.reserve(kRows, kRows * 11, kRows * 104);
    char buffer[64];
    const auto number = [&](std::uint32_t value) {
        const int n = std::snprintf(buffer, sizeof buffer, "%u", value);
        return std::string_view(buffer, static_cast<std::size_t>(n));
    };
    for (std::size_t r = 0; r < kRows; ++r) {
        lines.beginLine();
        lines.addField(users[rng.next(users.size())]);
        lines.addField(number(static_cast<std::uint32_t>(r + 1)));
        int n = std::snprintf(buffer, sizeof buffer, "%u.%u", rng.next(100), rng.next(10));
        lines.addField(std::string_view(buffer, static_cast<std::size_t>(n)));
        n = std::snprintf(buffer, sizeof buffer, "%u.%u", rng.next(20), rng.next(10));
        lines.addField(std::string_view(buffer, static_cast<std::size_t>(n)));
        lines.addField(number(rng.next(9'000'000)));
        lines.addField(number(rng.next(2'000'000)));
        if (rng.next(4) == 0) {
            n = std::snprintf(buffer, sizeof buffer, "pts/%u", rng.next(12));
            lines.addField(std::string_view(buffer, static_cast<std::size_t>(n)));
        } else {
            lines.addField("?");
        }
        lines.addField(stats[rng.next(stats.size())]);
        n = std::snprintf(buffer, sizeof buffer, "%02u:%02u", rng.next(24), rng.next(60));
        lines.addField(std::string_view(buffer, static_cast<std::size_t>(n)));
        n = std::snprintf(buffer, sizeof buffer, "%u:%02u", rng.next(300), rng.next(60));
        lines.addField(std::string_view(buffer, static_cast<std::size_t>(n)));
        lines.appendToField(programs[rng.next(programs.size())]);
        n = std::snprintf(buffer, sizeof buffer, " --id=%u", rng.next(1'000'000));
        lines.appendToField(std::string_view(buffer, static_cast<std::size_t>(n)));
        lines.endField();
    }
    lines.shrinkToFit();
    const std::vector<std::string> headers{"USER", "PID", "%CPU", "%MEM", "VSZ", "RSS",
                                           "TTY", "STAT", "START", "TIME", "COMMAND"};
    return std::make_shared<const ParsedTable>(headers, std::move(lines));
}

const std::shared_ptr<const ParsedTable> &processTable()
{
    static const std::shared_ptr<const ParsedTable> table = makeProcessTable();
    return table;
}

std::size_t textBytes(const ParsedTable &table)
{
    std::size_t bytes = 0;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        for (std::size_t c = 0; c < table.columnCount(); ++c)
            bytes += table.cell(r, c).size();
    }
    return bytes;
}

double residentMiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Paints the grid now, as the first frame on screen would.
void paint(DataGrid &grid)
{
    QApplication::processEvents();
    benchmark::DoNotOptimize(grid.grab());
}

// Waits until the grid shows the order last asked for.
void awaitOrder(DataGrid &grid)
{
    while (grid.isBusy())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A large table's rows reach the grid's views in steps after the first paint: waits until the
// views know them all.
void awaitAllRows(const DataGrid &grid)
{
    while (grid.model()->isRevealing())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

std::unique_ptr<DataGrid> shownGrid()
{
    auto grid = std::make_unique<DataGrid>(processTable());
    grid->resize(1400, 900);
    grid->show();
    paint(*grid);
    awaitAllRows(*grid);
    return grid;
}

void BM_GridAppears(benchmark::State &state)
{
    const auto &table = processTable();
    for (auto _ : state) {
        DataGrid grid(table);
        grid.resize(1400, 900);
        grid.show();
        paint(grid);
    }
    state.counters["rows"] = static_cast<double>(table->rowCount());
}
BENCHMARK(BM_GridAppears)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_GridMemory(benchmark::State &state)
{
    const auto &table = processTable();
    const double text = static_cast<double>(textBytes(*table)) / (1024.0 * 1024.0);
    double grown = 0;
    for (auto _ : state) {
        const double before = residentMiB();
        DataGrid grid(table);
        grid.resize(1400, 900);
        grid.show();
        paint(grid);
        grid.sortByColumn(10, Qt::AscendingOrder);
        grid.setFilter(0, {TextMatch::contains, QStringLiteral("o"), false});
        awaitOrder(grid);
        awaitAllRows(grid);
        paint(grid);
        grown = residentMiB() - before;
    }
    state.counters["text_MiB"] = text;
    state.counters["table_MiB"] = static_cast<double>(table->memoryBytes()) / (1024.0 * 1024.0);
    state.counters["grid_MiB"] = grown;
    state.counters["grid_per_text"] = grown / text;
}
BENCHMARK(BM_GridMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_SortColumn(benchmark::State &state)
{
    const auto grid = shownGrid();
    const int column = static_cast<int>(state.range(0));
    bool descending = false;
    for (auto _ : state) {
        grid->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        awaitOrder(*grid);
        paint(*grid);
        descending = !descending;
    }
    state.SetLabel(grid->model()->headerData(column, Qt::Horizontal).toString().toStdString());
}
BENCHMARK(BM_SortColumn)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Sort by value (column menu): every cell read into a value key, then sorted on workers.
void BM_SortByValue(benchmark::State &state)
{
    const auto grid = shownGrid();
    const int column = static_cast<int>(state.range(0));
    bool descending = false;
    for (auto _ : state) {
        grid->sortByColumn(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder, SortKind::value);
        awaitOrder(*grid);
        paint(*grid);
        descending = !descending;
    }
    state.SetLabel(grid->model()->headerData(column, Qt::Horizontal).toString().toStdString());
}
BENCHMARK(BM_SortByValue)->Arg(1)->Arg(2)->Arg(4)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Find (Ctrl+F) across all eleven columns, from the text to the painted rows; then the status
// line after Ctrl+A over every row shown.
void BM_FindAndSelectAll(benchmark::State &state)
{
    const auto grid = shownGrid();
    const QString text = state.range(0) == 0 ? QStringLiteral("python") : QStringLiteral("Worker");
    for (auto _ : state) {
        grid->findField()->setText(text);
        awaitOrder(*grid);
        grid->mainView()->selectAll();
        paint(*grid);
        state.PauseTiming();
        grid->closeFind();
        awaitOrder(*grid);
        paint(*grid);
        state.ResumeTiming();
    }
    state.SetLabel((text + QStringLiteral(" in every column")).toStdString());
}
BENCHMARK(BM_FindAndSelectAll)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_Filter(benchmark::State &state)
{
    const auto grid = shownGrid();
    static const std::array<std::pair<int, ColumnFilter>, 5> filters{{
        {10, {TextMatch::contains, QStringLiteral("python"), false}},
        {10, {TextMatch::contains, QStringLiteral("Worker"), true}},
        {0, {TextMatch::equals, QStringLiteral("ROOT"), false}},
        {10, {TextMatch::endsWith, QStringLiteral("7"), false}},
        {10, {TextMatch::regularExpression, QStringLiteral("^/usr/(s?bin)/.*--id=9\\d+$"), false}},
    }};
    const auto &[column, filter] = filters.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        grid->setFilter(column, filter);
        awaitOrder(*grid);
        paint(*grid);
        state.PauseTiming();
        grid->resetAllFilters();
        awaitOrder(*grid);
        paint(*grid);
        state.ResumeTiming();
    }
    state.SetLabel(QStringLiteral("%1 %2").arg(grid->model()->headerData(column, Qt::Horizontal).toString(), filter.text).toStdString());
}
BENCHMARK(BM_Filter)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Export of the shown rows to a file, from the request to the renamed file: the table's own order
// (second argument 0) or sorted by COMMAND with one column hidden (1), as CSV, TSV or JSON (first
// argument 0, 1, 2). The file goes to the benchmark's temporary HOME.
void BM_Export(benchmark::State &state)
{
    const auto grid = shownGrid();
    const OutputFormat format = exportFormats[state.range(0)];
    if (state.range(1) == 1) {
        grid->sortByColumn(10, Qt::AscendingOrder);
        awaitOrder(*grid);
        grid->setColumnHidden(8, true);
    }
    const QString path = QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral("export.") + exportSuffix(format));
    qint64 bytes = 0;
    for (auto _ : state) {
        const std::optional<QString> error = QCoro::waitFor(grid->exportTo(path, format));
        if (error) {
            state.SkipWithError(error->toStdString().c_str());
            return;
        }
        bytes = QFileInfo(path).size();
    }
    state.counters["rows"] = static_cast<double>(grid->model()->viewRowCount());
    state.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.SetLabel(exportSuffix(format).toStdString() + (state.range(1) == 1 ? " sorted, a column hidden" : " table order"));
}
BENCHMARK(BM_Export)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The longest gap between two ticks of a 10 ms timer on the UI thread while the grid sorts by
// COMMAND (first argument 0) or filters it (1) and paints the result: what the user feels as a
// frozen window. The second argument 1 orders on the UI thread instead, as small tables do.
// The iteration time is the request to the painted result.
void BM_UiStallDuring(benchmark::State &state)
{
    const auto grid = shownGrid();
    const bool sorting = state.range(0) == 0;
    const bool immediate = state.range(1) == 1;
    if (immediate)
        grid->model()->setBackgroundRows(std::numeric_limits<std::size_t>::max());
    UiStallProbe ticks;
    double longestMs = 0;
    // The share of the UI thread's time spent applying the new order, the views' handling included
    // (connected after the views, so this runs last).
    QElapsedTimer applying;
    qint64 applyNs = 0;
    QObject::connect(grid->model(), &QAbstractItemModel::layoutAboutToBeChanged, [&] { applying.start(); });
    QObject::connect(grid->model(), &QAbstractItemModel::layoutChanged,
                     [&] { applyNs = std::max(applyNs, applying.nsecsElapsed()); });
    bool descending = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (!sorting)
            grid->resetAllFilters();
        awaitOrder(*grid);
        paint(*grid);
        ticks.start();
        QApplication::processEvents();
        state.ResumeTiming();
        if (sorting)
            grid->sortByColumn(10, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        else
            grid->setFilter(10, {TextMatch::contains, QStringLiteral("python"), false});
        awaitOrder(*grid);
        paint(*grid);
        state.PauseTiming();
        longestMs = ticks.stopMs();
        state.ResumeTiming();
        descending = !descending;
    }
    state.counters["longest_gap_ms"] = longestMs;
    state.counters["apply_ms"] = static_cast<double>(applyNs) / 1e6;
    state.counters["rows"] = static_cast<double>(grid->model()->totalRowCount());
    state.SetLabel(std::string(sorting ? "sort COMMAND" : "filter COMMAND contains python") +
                   (immediate ? ", on the UI thread" : ", on workers"));
}
BENCHMARK(BM_UiStallDuring)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A watch tick of the whole table: the grid takes the next run's table with its view kept (sorted
// by %CPU by value, scrolled, 100 rows selected, rows matched by PID). The iteration time is the
// request to the painted grid; longest_gap_ms the longest gap between ticks of a 10 ms timer on
// the UI thread meanwhile.
void BM_SetTableKeepsView(benchmark::State &state)
{
    const auto grid = shownGrid();
    static const std::shared_ptr<const ParsedTable> nextTick = makeProcessTable(0x9E3779B97F4A7C15ULL);
    const std::shared_ptr<const ParsedTable> tables[] = {processTable(), nextTick};
    grid->sortByColumn(2, Qt::DescendingOrder, SortKind::value);
    awaitOrder(*grid);
    grid->verticalScrollBar()->setValue(5000);
    const QAbstractItemModel *model = grid->model();
    const int top = grid->mainView()->verticalScrollBar()->value();
    grid->selectionModel()->select(QItemSelection(model->index(top, 0), model->index(top + 99, 10)),
                                   QItemSelectionModel::ClearAndSelect);
    UiStallProbe ticks;
    double longestMs = 0;
    std::size_t next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        paint(*grid);
        ticks.start();
        QApplication::processEvents();
        state.ResumeTiming();
        grid->setTable(tables[next], RowKey{{"PID"}});
        awaitOrder(*grid);
        paint(*grid);
        state.PauseTiming();
        longestMs = std::max(longestMs, ticks.stopMs());
        state.ResumeTiming();
        next ^= 1;
    }
    state.counters["longest_gap_ms"] = longestMs;
    state.counters["selected"] = static_cast<double>(grid->selectionModel()->selectedRowCount());
    state.counters["rows"] = static_cast<double>(grid->model()->totalRowCount());
}
BENCHMARK(BM_SetTableKeepsView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Jumps of the grid's scroll bar far through the table (the views' window follows), each painted.
void BM_ScrollPage(benchmark::State &state)
{
    const auto grid = shownGrid();
    QScrollBar *bar = grid->verticalScrollBar();
    for (auto _ : state) {
        bar->setValue((bar->value() + bar->pageStep() * 997) % std::max(1, bar->maximum()));
        paint(*grid);
    }
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Ctrl+A, Ctrl+C: every cell as tab-separated text, handed to the clipboard.
void BM_CopyAll(benchmark::State &state)
{
    const auto grid = shownGrid();
    grid->mainView()->selectAll();
    for (auto _ : state)
        grid->copySelection();
}
BENCHMARK(BM_CopyAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

QString g_outputFile;
void writeOutputFile(const QString &path);

// The whole path on the real view model: a local run of cat prints the table as text, the row
// builder parses it, and the time runs from the view model's closing notification to the painted
// result table. (COMMAND has no spaces here, the generic splitter being the parser of cat.)
void BM_RunToPaintedTable(benchmark::State &state)
{
    if (!QFileInfo::exists(g_outputFile))
        writeOutputFile(g_outputFile);
    CommandViewModel model;
    QElapsedTimer sinceRunEnd;
    QObject::connect(&model, &CommandViewModel::changed, [&] {
        if (!model.isRunning())
            sinceRunEnd.start();
    });
    CommandTable table(&model); // listens after the timer above
    table.resize(1400, 900);
    table.show();
    model.commandText()->setText(QStringLiteral("cat ") + g_outputFile);
    QElapsedTimer whole;
    double runSeconds = 0;
    for (auto _ : state) {
        whole.start();
        QCoro::waitFor(model.executeCommand());
        QApplication::processEvents();
        benchmark::DoNotOptimize(table.grab());
        state.SetIterationTime(static_cast<double>(sinceRunEnd.nsecsElapsed()) / 1e9);
        runSeconds = static_cast<double>(whole.nsecsElapsed()) / 1e9;
        if (!table.grid() || table.grid()->model()->viewRowCount() != kRows)
            state.SkipWithError("the run did not show the table");
    }
    state.counters["whole_run_s"] = runSeconds;
}
BENCHMARK(BM_RunToPaintedTable)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void writeOutputFile(const QString &path)
{
    const ParsedTable &table = *processTable();
    std::ofstream out(path.toStdString(), std::ios::binary);
    for (std::size_t c = 0; c < table.columnCount(); ++c)
        out << (c ? " " : "") << table.columnName(c);
    out << '\n';
    std::string line;
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        line.clear();
        for (std::size_t c = 0; c < table.columnCount(); ++c) {
            if (c)
                line += ' ';
            line += table.cell(r, c);
        }
        std::replace(line.begin() + static_cast<std::ptrdiff_t>(line.size() - table.cell(r, 10).size()), line.end(), ' ', '_');
        out << line << '\n';
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The view model writes its history and command log under HOME: never the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    g_outputFile = home.filePath(QStringLiteral("process-table.txt"));
    processTable(); // built once, outside every measurement
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
