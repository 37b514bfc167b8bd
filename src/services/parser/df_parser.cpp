#include "services/parser/df_parser.h"

#include "services/parser/described_line.h"
#include "services/parser/text_rules.h"

namespace {

// Walks the header words of the trimmed first line, pairing "Mounted" with a following "on".
template <typename F>
void forEachHeader(std::string_view output, F &&emit)
{
    bool pendingMounted = false;
    text::forEachWord(text::trim(text::firstLine(output)), [&](std::string_view field) {
        if (pendingMounted) {
            if (field == "on") {
                emit(std::string_view("Mounted on"));
                pendingMounted = false;
                return;
            }
            emit(std::string_view("Mounted"));
        }
        pendingMounted = field == "Mounted";
        if (!pendingMounted)
            emit(field);
    });
    if (pendingMounted)
        emit(std::string_view("Mounted"));
}

} // namespace

std::vector<std::string> DfParser::getHeaders(std::string_view output) const
{
    std::vector<std::string> headers;
    forEachHeader(output, [&](std::string_view h) { headers.emplace_back(h); });
    return headers;
}

ParsedLines DfParser::parse(std::string_view output) const
{
    return parseSections(output);
}

ParsedLines DfParser::parseBody(std::string_view head, std::string_view body) const
{
    ParsedLines lines;
    std::size_t columns = 0;
    forEachHeader(head, [&](std::string_view) { ++columns; });
    const std::size_t last = columns - 1; // fields before the rejoined last column
    lines.reserveForOutput(body.size(), text::lineCount(body), columns);
    text::forEachLine(body, [&](std::string_view line) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            return;
        // Up to `columns` fields stay as they are; beyond that, fields from `last` on are joined.
        described_line::addWithJoinedTail(lines, trimmed, last, false);
    });
    return lines;
}
