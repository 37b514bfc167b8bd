#include "services/parser/free_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> FreeParser::getHeaders(std::string_view output) const
{
    return text::words(text::firstLine(output));
}

ParsedLines FreeParser::parse(std::string_view output) const
{
    ParsedLines lines;
    const std::size_t lineCount = text::lineCount(output);
    lines.reserveForOutput(output.size(), lineCount, text::fieldCount(text::firstLine(output)));
    text::forEachLineAfterFirst(output, [&](std::string_view line) {
        if (line.empty())
            return;
        lines.beginLine();
        text::forEachWord(text::trim(line), [&](std::string_view field) { lines.addField(field); });
    });
    return lines;
}
