#pragma once

#include "services/parsed_table.h"

#include <string_view>

// The row builder: picks the parser by the command name (the command line up to its first
// space) and pairs each parsed line's fields with the parser's headers.
class ParserFactory {
public:
    static ParsedTable parse(std::string_view commandLine, std::string_view output);
    // The part of the command line before its first space " " (tabs do not separate).
    static std::string_view commandName(std::string_view commandLine);
};
