#pragma once

// Room for the parsed lines of a table, reserved up front so that large outputs do not grow the
// buffers step by step (each step copies everything and touches fresh memory).

#include "services/parser/parsed_lines.h"

#include <algorithm>
#include <cstddef>

namespace reserve_hint {

// rest: the bytes still to parse; sampleLength: the length of a line that looks like the rows
// (a header line lines up with them); fieldsPerLine: the header count. Only a hint, capped so
// that a short sample line cannot reserve more than the text itself could fill.
inline void like(ParsedLines &lines, std::size_t rest, std::size_t sampleLength, std::size_t fieldsPerLine)
{
    const std::size_t estimatedLines = std::min(rest / (sampleLength + 1) + 1, rest / 32 + 1);
    const std::size_t estimatedFields = std::min(estimatedLines * fieldsPerLine, rest / 4 + 1);
    lines.reserve(estimatedLines, estimatedFields, rest);
}

} // namespace reserve_hint
