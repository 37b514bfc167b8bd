#pragma once

// The interface of all output parsers. Parsers hold no state: each operation derives all it
// needs from the output it is given, and neither raises for any text.

#include "services/parser/parsed_lines.h"

#include <string>
#include <string_view>
#include <vector>

class CommandParser {
public:
    virtual ~CommandParser() = default;
    // The ordered column headers for this output.
    virtual std::vector<std::string> getHeaders(std::string_view output) const = 0;
    // The ordered parsed lines, each an ordered list of fields (possibly more or fewer than
    // there are headers; the row builder aligns them).
    virtual ParsedLines parse(std::string_view output) const = 0;
};
