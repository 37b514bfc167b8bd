#pragma once

// Line shaping for tables whose last column is free text (process, disk, package and unit lists).

#include "services/parser/parsed_lines.h"
#include "services/parser/text_rules.h"

#include <cstddef>
#include <string_view>

namespace described_line {

// Adds a parsed line from the fields of text: the first `keep` as they are, then all the rest
// joined with single spaces as one more field. A text of fewer fields is left short, for the
// caller to fill up; with emptyTail, one of exactly `keep` fields still gets the last field, "".
inline void addWithJoinedTail(ParsedLines &lines, std::string_view text, std::size_t keep, bool emptyTail)
{
    lines.beginLine();
    std::size_t i = 0;
    text::forEachWord(text, [&](std::string_view f) {
        if (i < keep) {
            lines.addField(f);
        } else {
            if (i > keep)
                lines.appendToField(" ");
            lines.appendToField(f);
        }
        ++i;
    });
    if (i > keep || (emptyTail && i == keep))
        lines.endField();
}

// Starts a parsed line from the trimmed line's fields: the first n - 1 as they are, then all the
// rest joined with single spaces as the n-th. A line of fewer than n fields is left short.
inline void add(ParsedLines &lines, std::string_view line, std::size_t n)
{
    addWithJoinedTail(lines, text::trim(line), n == 0 ? 0 : n - 1, false);
}

} // namespace described_line
