#pragma once

#include "services/parsed_table.h"

#include <cstddef>
#include <string_view>
#include <vector>

class CommandParser;

// The row builder: picks the parser by the command name (the command line up to its first
// space) and pairs each parsed line's fields with the parser's headers.
class ParserFactory {
public:
    static ParsedTable parse(std::string_view commandLine, std::string_view output);
    // The part of the command line before its first space " " (tabs do not separate).
    static std::string_view commandName(std::string_view commandLine);

    // The rows of parse(commandLine, output) in consecutive parts: joined in order, they are that
    // result. Where the parser reads lines each on its own (CommandParser::independentLinesFrom),
    // a large output is cut at line starts into up to `parts` parts of at least minPartBytes,
    // parsed on as many threads; otherwise it is one part. An error in any part is raised here.
    static std::vector<ParsedTable> parseInParts(std::string_view commandLine, std::string_view output,
        std::size_t parts, std::size_t minPartBytes = std::size_t{1} << 20);

private:
    static ParsedTable build(const CommandParser &parser, std::string_view output);
};
