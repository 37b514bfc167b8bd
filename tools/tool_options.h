#pragma once

// The command-line options of quorlen-table. Options come before the command line; the first
// word that is not an option (or everything after "--") begins it, so the command's own options
// need no quoting: `quorlen-table ls -la`.

#include "row_selection.h"
#include "table_writers.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ToolOptions {
    // Where the command's output comes from: standard input, or a run of the command line here
    // (--run) or on a saved SSH server (--server NAME).
    enum class Source { standardInput, localRun, server };

    Source source = Source::standardInput;
    std::string serverName; // for Source::server
    OutputFormat format = OutputFormat::table;
    std::optional<SortSpec> sort;
    std::vector<WhereSpec> where; // all must hold
    bool alignedColumns = false; // --columns aligned: the aligned reader instead of the command's parser
    // --watch: the command runs again every interval, from one tick's start to the next
    // (--run or --server only); count ticks, or until a stop signal when 0.
    std::optional<std::chrono::milliseconds> watchInterval;
    std::uint64_t count = 0;
    bool changes = false;        // --changes: only what changed from tick to tick, as JSON lines
    std::vector<std::string> keyColumns; // --key: the row key for --changes, else the command's
    bool keyPosition = false;            // --key position
    std::string commandLine; // the words joined with single spaces, then trimmed
    bool help = false;
    bool version = false;
};

struct ParsedArguments {
    ToolOptions options;
    std::string error; // a usage error when not empty
};

// args: the arguments after the program name.
ParsedArguments parseArguments(std::span<const char *const> args);

// The synopsis, for usage errors; the full help for --help.
std::string_view usageText();
std::string_view helpText();
