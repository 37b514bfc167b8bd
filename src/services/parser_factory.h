#pragma once

#include "services/parsed_table.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CommandParser;

// An output cut for parsing on several threads: where the parser reads lines each on its own
// (CommandParser::independentLines), the lines are cut into runs of whole lines, each parsed
// alone; otherwise the output is one run, parsed whole. The runs' parsed lines, joined in order,
// are the parse of the whole output, and headers() are its headers.
class OutputRuns {
public:
    // Cuts into up to `parts` runs of at least minPartBytes; parts <= 1 or a small output: one run.
    OutputRuns(std::string_view commandLine, std::string_view output, std::size_t parts,
        std::size_t minPartBytes = std::size_t{1} << 20);

    const std::vector<std::string> &headers() const noexcept { return m_headers; }
    std::size_t size() const noexcept { return m_runs.size(); }
    std::string_view run(std::size_t i) const noexcept { return m_runs[i]; }
    // The parsed lines of run i; safe to call from several threads at once.
    ParsedLines parse(std::size_t i) const;

private:
    const CommandParser *m_parser;
    std::vector<std::string> m_headers;
    std::string_view m_head;
    std::vector<std::string_view> m_runs;
    bool m_whole = true; // one run, the whole output, for parse()
};

// The row builder: picks the parser by the command name (the command line up to its first
// space) and pairs each parsed line's fields with the parser's headers.
class ParserFactory {
public:
    static ParsedTable parse(std::string_view commandLine, std::string_view output);
    // The part of the command line before its first space " " (tabs do not separate).
    static std::string_view commandName(std::string_view commandLine);

    // The rows of parse(commandLine, output) in consecutive parts: joined in order, they are that
    // result. A large output is cut as OutputRuns does, parsed on as many threads. An error in
    // any part is raised here.
    static std::vector<ParsedTable> parseInParts(std::string_view commandLine, std::string_view output,
        std::size_t parts, std::size_t minPartBytes = std::size_t{1} << 20);

    // The result of parse(commandLine, output), parsed in parts as parseInParts does and joined
    // into one table: each part's buffers are appended to the first part's, so each byte is
    // copied at most once more, and each part is freed as soon as it is in.
    static ParsedTable parseTable(std::string_view commandLine, std::string_view output, std::size_t parts,
        std::size_t minPartBytes = std::size_t{1} << 20);

private:
    static ParsedTable build(const CommandParser &parser, std::string_view output);
    // Each run's parsed lines, the runs after the first on threads of their own.
    static std::vector<ParsedLines> parseRuns(const OutputRuns &runs);
};
