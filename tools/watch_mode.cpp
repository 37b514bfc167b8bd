#include "watch_mode.h"

#include "output_buffer.h"
#include "row_selection.h"
#include "run_modes.h"
#include "table_writers.h"

#include "services/parser/aligned_reader.h"
#include "services/parser_factory.h"
#include "services/row_keys.h"
#include "services/table_changes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

void printError(const std::string &message)
{
    std::fprintf(stderr, "quorlen-table: %s\n", message.c_str());
}

// Between runs the stop signals come here, so that a tick being written is written whole: the
// watch ends by the signal at the next safe point (after the tick, or at once while it waits).
// During a run the run's own handlers take them (run_modes.h) and hand this one back afterwards.
volatile std::sig_atomic_t g_stopSignal = 0;
int g_wakeWrite = -1;

extern "C" void onWatchStop(int signal)
{
    std::signal(signal, SIG_DFL); // a second one ends the program at once
    const int saved = errno;
    if (g_stopSignal == 0)
        g_stopSignal = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wakeWrite, &byte, 1);
    errno = saved;
}

// Returns the read end of the wake-up pipe, or -1 (the signals then keep their default action).
// A signal ignored at the start stays ignored.
int catchStopSignals()
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    g_wakeWrite = wake[1];
    for (int signal : kStopSignals) {
        struct sigaction old {};
        ::sigaction(signal, nullptr, &old);
        if (old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onWatchStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
    return wake[0];
}

[[noreturn]] void endBySignal(int signal)
{
    std::fflush(stderr);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

void endIfStopped()
{
    if (const int signal = g_stopSignal; signal != 0)
        endBySignal(signal);
}

// Waits until `when` or a stop signal.
void waitUntil(std::chrono::steady_clock::time_point when, int wakeRead)
{
    for (;;) {
        endIfStopped();
        const auto now = std::chrono::steady_clock::now();
        if (now >= when)
            return;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
        pollfd wake{wakeRead, POLLIN, 0};
        ::poll(&wake, wakeRead < 0 ? 0 : 1, static_cast<int>(std::min<long long>(ms, INT_MAX)));
        char bytes[16];
        while (wakeRead >= 0 && ::read(wakeRead, bytes, sizeof bytes) > 0) {
        }
    }
}

[[noreturn]] void endWithStatus(OutputBuffer &out, int status)
{
    if (!out.flush()) {
        printError(std::string("cannot write the output: ") + std::strerror(out.error()));
        std::_Exit(kExitFailed);
    }
    std::fflush(stderr);
    std::_Exit(status);
}

// One tick's table: parsed as a run's output is, then its rows selected and sorted. An error in
// the selection (an unknown column) is a usage error.
std::unique_ptr<ParsedTable> tableOf(const ToolOptions &options, std::string_view output, unsigned cores,
    std::string &usageError)
{
    auto table = std::make_unique<ParsedTable>(
        options.alignedColumns ? ParsedTable::joined(AlignedReader::readInParts(output, cores))
                               : ParserFactory::parseTable(options.commandLine, output, cores));
    if (!options.sort && options.where.empty())
        return table;
    const TableParts whole(*table);
    const RowSelection selection = selectRows(whole, options.sort, options.where);
    if (!selection.error.empty()) {
        usageError = selection.error;
        return nullptr;
    }
    return std::make_unique<ParsedTable>(tableOfRows(whole, selection.rows));
}

// The rows of one tick in the chosen format: JSON as one array a line (JSON Lines), CSV and TSV
// each with their header line, the aligned table under the tick's separator line.
void writeTick(const ToolOptions &options, const ParsedTable &table, OutputBuffer &out)
{
    if (options.format != OutputFormat::json) {
        writeTable(table, options.format, out);
        return;
    }
    // The writer escapes every control character in a value, so each line feed it writes is one
    // between rows: without them the array is one line.
    std::string text;
    OutputBuffer buffer(&text);
    writeJson(TableParts(table), buffer);
    buffer.flush();
    std::erase(text, '\n');
    out.append(text);
    out.put('\n');
}

void writeRowObject(OutputBuffer &out, const ParsedTable &table, std::size_t row)
{
    out.put('{');
    const ParsedTable::Cells cells = table.cells(row);
    for (std::size_t c = 0; c < table.columnCount(); ++c) {
        if (c > 0)
            out.put(',');
        appendJsonString(out, table.columnName(c));
        out.put(':');
        appendJsonString(out, cells[c]);
    }
    out.put('}');
}

// The key columns and the row's cells in them; with "#", the row's place (from 1) among the
// rows of its tick with the same key cells, where that is part of what identifies it.
void writeKeyObject(OutputBuffer &out, const KeyedRows &keyed, std::size_t row, bool numbered)
{
    out.put('{');
    const std::vector<std::string> &columns = keyed.key().columns;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0)
            out.put(',');
        appendJsonString(out, columns[k]);
        out.put(':');
        appendJsonString(out, keyed.keyCell(row, k));
    }
    if (numbered) {
        out.append(columns.empty() ? "\"#\":" : ",\"#\":");
        out.append(std::to_string(keyed.occurrence(row) + 1));
    }
    out.put('}');
}

// What changed from `before` to `after`, one JSON line per row: the removed rows in the old
// tick's order, then the added and changed ones in the new tick's order.
void writeChanges(const TableChanges &changes, const KeyedRows &before, const KeyedRows &after, std::uint64_t tick,
    const std::string &time, OutputBuffer &out)
{
    const std::string head = "{\"tick\":" + std::to_string(tick) + ",\"time\":\"" + time + "\",\"change\":\"";
    const bool position = after.key().position;
    const auto line = [&](std::string_view change, const KeyedRows &keyed, std::size_t row, bool numbered) {
        out.append(head);
        out.append(change);
        out.append("\",\"key\":");
        writeKeyObject(out, keyed, row, numbered);
        out.append(",\"row\":");
        writeRowObject(out, *keyed.table(), row);
    };
    for (std::uint32_t row : changes.removed()) {
        line("removed", before, row, position || before.keyCount(row) > 1);
        out.append("}\n");
    }
    const std::vector<std::uint32_t> &added = changes.added();
    const std::vector<TableChanges::ChangedRow> &changed = changes.changed();
    std::size_t a = 0, c = 0;
    while (a < added.size() || c < changed.size()) {
        if (c == changed.size() || (a < added.size() && added[a] < changed[c].row)) {
            line("added", after, added[a], position || after.keyCount(added[a]) > 1);
            out.append("}\n");
            ++a;
        } else {
            const TableChanges::ChangedRow kept = changed[c++];
            line("changed", after, kept.row,
                 position || after.keyCount(kept.row) > 1 || before.keyCount(kept.before) > 1);
            out.append(",\"before\":");
            writeRowObject(out, *before.table(), kept.before);
            out.append("}\n");
        }
    }
}

std::string keyName(const RowKey &key)
{
    std::string name;
    for (const std::string &column : key.columns)
        name += (name.empty() ? "" : ", ") + column;
    if (key.position)
        name += name.empty() ? "position" : ", position";
    return name;
}

// What the --changes side keeps from tick to tick: the last good tick's table and its keys.
struct LastGoodTick {
    std::unique_ptr<ParsedTable> table = std::make_unique<ParsedTable>();
    KeyedRows keyed;
    bool haveKeys = false;
    std::size_t repeatedKeys = 0; // as last told on standard error
};

// Writes the changes of a good tick and makes it the last good one; sets usageError instead when
// a --key column is not in a table that has rows.
void compareTick(const ToolOptions &options, std::unique_ptr<ParsedTable> table, std::uint64_t tick,
    const std::string &time, LastGoodTick &last, OutputBuffer &out, std::string &usageError)
{
    const std::vector<std::string> columns = table->columns();
    RowKey key;
    if (options.keyPosition || !options.keyColumns.empty()) {
        key = RowKey{options.keyColumns, options.keyPosition};
        for (const std::string &column : key.columns) {
            if (!table->empty() && std::find(columns.begin(), columns.end(), column) == columns.end()) {
                usageError = "unknown column \"" + column + "\" in --key (columns:";
                for (std::size_t c = 0; c < columns.size(); ++c)
                    usageError += (c == 0 ? " \"" : ", \"") + columns[c] + '"';
                usageError += ')';
                return;
            }
        }
    } else {
        key = defaultRowKey(options.commandLine, columns);
    }
    // Both ticks are keyed alike: the key follows the newest columns.
    if (!last.haveKeys || last.keyed.key() != key) {
        last.keyed = KeyedRows(*last.table, key);
        last.haveKeys = true;
    }
    KeyedRows keyed(*table, key);
    const TableChanges changes = TableChanges::compare(last.keyed, keyed);
    if (changes.repeatedKeys() != last.repeatedKeys) {
        out.flush(); // the lines before the note stay before it
        const auto number = static_cast<unsigned long long>(tick);
        if (changes.repeatedKeys() == 1)
            std::fprintf(stderr,
                         "quorlen-table: tick %llu: 1 key (%s) is held by several rows; they are matched in the "
                         "order they appear, \"#\" in \"key\" numbering them\n",
                         number, keyName(key).c_str());
        else if (changes.repeatedKeys() != 0)
            std::fprintf(stderr,
                         "quorlen-table: tick %llu: %zu keys (%s) are each held by several rows; they are matched "
                         "in the order they appear, \"#\" in \"key\" numbering them\n",
                         number, changes.repeatedKeys(), keyName(key).c_str());
        else
            std::fprintf(stderr, "quorlen-table: tick %llu: every key (%s) is held by one row again\n", number,
                         keyName(key).c_str());
        last.repeatedKeys = changes.repeatedKeys();
    }
    writeChanges(changes, last.keyed, keyed, tick, time, out);
    last.keyed = std::move(keyed);
    last.table = std::move(table);
}

} // namespace

std::string localIsoTime(std::chrono::system_clock::time_point time)
{
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    ::localtime_r(&t, &local);
    const long offset = local.tm_gmtoff / 60; // minutes east of UTC
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms),
                  offset < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}

void watchMode(const ToolOptions &options, unsigned cores)
{
    const int wakeRead = catchStopSignals();
    FetchRequest request;
    request.remote = options.source == ToolOptions::Source::server;
    request.serverName = options.serverName;
    request.commandLine = options.commandLine;
    request.stopSignal = &g_stopSignal;

    OutputBuffer out(STDOUT_FILENO);
    LastGoodTick last;
    bool lastFailed = false;
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t tick = 1;; ++tick) {
        if (tick > 1) {
            waitUntil(start + *options.watchInterval, wakeRead);
            start = std::chrono::steady_clock::now();
        }
        const std::string time = localIsoTime(std::chrono::system_clock::now());
        if (options.format == OutputFormat::table && !options.changes) {
            out.append(tick > 1 ? "\n--- tick " : "--- tick ");
            out.append(std::to_string(tick) + " \u00b7 " + time + '\n');
            out.flush(); // above the failure of this tick's run, on a terminal
        }
        endIfStopped();
        FetchResult result = fetchOutput(request);
        lastFailed = result.kind != FetchResult::Kind::output;
        switch (result.kind) {
        case FetchResult::Kind::output:
            break;
        case FetchResult::Kind::failed:
            std::fwrite(result.text.data(), 1, result.text.size(), stderr);
            if (!result.text.ends_with('\n'))
                std::fputc('\n', stderr);
            break;
        case FetchResult::Kind::outOfMemory:
            printError("not enough memory to run the command");
            break;
        case FetchResult::Kind::interrupted:
            out.flush();
            if (!result.text.empty())
                std::fprintf(stderr, "%s\n", result.text.c_str());
            endBySignal(result.signal);
        case FetchResult::Kind::unknownServer:
        case FetchResult::Kind::unavailable:
            out.flush();
            printError(result.text);
            std::_Exit(kExitUsage);
        }
        if (!lastFailed) {
            std::string usageError;
            try {
                std::unique_ptr<ParsedTable> table = tableOf(options, result.text, cores, usageError);
                std::string().swap(result.text); // the table holds its own copy of the cells
                if (table && options.changes)
                    compareTick(options, std::move(table), tick, time, last, out, usageError);
                else if (table)
                    writeTick(options, *table, out);
            } catch (const std::bad_alloc &) {
                printError("not enough memory to parse the output");
                lastFailed = true;
            } catch (const std::exception &e) {
                printError(std::string("cannot parse the output: ") + e.what());
                lastFailed = true;
            }
            if (!usageError.empty()) {
                out.flush();
                printError(usageError);
                std::_Exit(kExitUsage);
            }
        }
        if (!out.flush()) {
            printError(std::string("cannot write the output: ") + std::strerror(out.error()));
            std::_Exit(kExitFailed);
        }
        std::fflush(stderr);
        endIfStopped();
        if (options.count != 0 && tick == options.count)
            endWithStatus(out, lastFailed ? kExitFailed : 0);
    }
}
