/*
 * Splits memory usage tables at white space: the first line's words are the headers, and each
 * later non-empty line is a row of its trimmed fields.
 */
#include "services/parser/free_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> FreeParser::getHeaders(std::string_view output) const
{
    return text::words(text::firstLine(output));
}

ParsedLines FreeParser::parse(std::string_view output) const
{
    return parseSections(output);
}

ParsedLines FreeParser::parseBody(std::string_view head, std::string_view body) const
{
    ParsedLines lines;
    lines.reserveForOutput(body.size(), text::lineCount(body), text::fieldCount(head));
    text::forEachLine(body, [&](std::string_view line) {
        // Only a truly empty line is skipped; a line of spaces still gives a row with no fields.
        if (line.empty())
            return;
        lines.beginLine();
        text::forEachWord(text::trim(line), [&](std::string_view field) { lines.addField(field); });
    });
    return lines;
}
