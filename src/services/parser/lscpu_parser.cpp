/*
 * Turns "Name: value" output into two-column rows. Both parse and independentLines trim the whole
 * output and pass it to parseBody with no head, so every line, blank ones included, becomes a row.
 */
#include "services/parser/lscpu_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> LscpuParser::getHeaders(std::string_view) const
{
    return {"Field", "Value"};
}

ParsedLines LscpuParser::parse(std::string_view output) const
{
    return parseBody({}, text::trim(output));
}

std::optional<CommandParser::Sections> LscpuParser::independentLines(std::string_view output) const
{
    return Sections{{}, text::trim(output)}; // every line of the trimmed output is a row of its own
}

ParsedLines LscpuParser::parseBody(std::string_view, std::string_view trimmed) const
{
    ParsedLines lines;
    const std::size_t lineCount = text::lineCount(trimmed);
    lines.reserveForOutput(trimmed.size(), lineCount, 2);
    text::forEachLine(trimmed, [&](std::string_view line) {
        lines.beginLine();
        // Only the first colon splits: "Model name: a:b" gives ("Model name", "a:b").
        const std::size_t colon = line.find(':');
        // A line without a colon, blank included, becomes the trimmed line and "".
        if (colon == std::string_view::npos) {
            lines.addField(text::trim(line));
            lines.addField({});
        } else {
            lines.addField(text::trim(line.substr(0, colon)));
            lines.addField(text::trim(line.substr(colon + 1)));
        }
    });
    return lines;
}
