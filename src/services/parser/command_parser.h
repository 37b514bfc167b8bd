#pragma once

// The interface of all output parsers. Parsers hold no state: each operation derives all it
// needs from the output it is given, and neither raises for any text.

#include "services/parser/parsed_lines.h"

#include <cstddef>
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

    // Where this output's lines are read each on its own: a line start from which every line
    // gives its parsed lines without regard to the other lines, given the text before that offset
    // (the header lines), and an empty line gives none. Then, for any cut of the rest into runs of
    // whole lines, parsing the text before the offset followed by one run, run by run, and joining
    // the parsed lines in order gives this parse of the whole output, and getHeaders gives the
    // same for every run. npos (the default) where lines depend on each other: state carried from
    // line to line, the whole output trimmed first, a footer that ends the table.
    virtual std::size_t independentLinesFrom(std::string_view output) const
    {
        (void)output;
        return std::string_view::npos;
    }

protected:
    // independentLinesFrom for a table whose first line holds the headers and whose every later
    // line is a row of its own: the start of the second line, npos when there is none.
    static std::size_t afterHeaderLine(std::string_view output)
    {
        const std::size_t lineEnd = output.find('\n');
        return lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd + 1;
    }
};
