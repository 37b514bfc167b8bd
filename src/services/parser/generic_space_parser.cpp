#include "services/parser/generic_space_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> GenericSpaceParser::getHeaders(std::string_view output) const
{
    return text::words(text::firstLine(output));
}

ParsedLines GenericSpaceParser::parse(std::string_view output) const
{
    return parseSections(output);
}

ParsedLines GenericSpaceParser::parseBody(std::string_view head, std::string_view body) const
{
    ParsedLines lines;
    // Most lines have as many fields as the header line; the text never outgrows the output.
    lines.reserveForOutput(body.size(), text::lineCount(body), text::fieldCount(head));
    text::forEachLine(body, [&](std::string_view line) {
        if (line.empty())
            return;
        lines.beginLine();
        text::forEachWord(line, [&](std::string_view f) { lines.addField(f); });
    });
    return lines;
}
