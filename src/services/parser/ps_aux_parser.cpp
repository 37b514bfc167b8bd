#include "services/parser/ps_aux_parser.h"

#include "services/parser/described_line.h"
#include "services/parser/text_rules.h"

std::vector<std::string> PsAuxParser::getHeaders(std::string_view output) const
{
    return text::words(text::firstLine(output));
}

ParsedLines PsAuxParser::parse(std::string_view output) const
{
    return parseSections(output);
}

ParsedLines PsAuxParser::parseBody(std::string_view head, std::string_view body) const
{
    const std::size_t columns = text::fieldCount(head);
    const std::size_t last = columns - 1; // fields before the free-text column
    ParsedLines lines;
    lines.reserveForOutput(body.size(), text::lineCount(body), columns);
    text::forEachLine(body, [&](std::string_view line) {
        if (line.empty())
            return;
        // A line of exactly `last` fields still gets the free-text field, empty.
        described_line::addWithJoinedTail(lines, line, last, true);
    });
    return lines;
}
