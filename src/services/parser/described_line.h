#pragma once

// Line shaping for lists whose last column is free text (package and unit lists).

#include "services/parser/parsed_lines.h"
#include "services/parser/text_rules.h"

#include <cstddef>
#include <string_view>

namespace described_line {

// Starts a parsed line from the trimmed line's fields: the first n - 1 as they are, then all the
// rest joined with single spaces as the n-th. A line of fewer than n fields is left short, for
// the caller to fill up.
inline void add(ParsedLines &lines, std::string_view line, std::size_t n)
{
    lines.beginLine();
    const std::size_t last = n == 0 ? 0 : n - 1;
    std::size_t i = 0;
    text::forEachWord(text::trim(line), [&](std::string_view f) {
        if (i < last) {
            lines.addField(f);
        } else {
            if (i > last)
                lines.appendToField(" ");
            lines.appendToField(f);
        }
        ++i;
    });
    if (i > last)
        lines.endField();
}

} // namespace described_line
