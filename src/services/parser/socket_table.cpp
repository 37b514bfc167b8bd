#include "services/parser/socket_table.h"

#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

namespace socket_table {

std::vector<std::string> headers(std::string_view output)
{
    std::vector<std::string> result;
    text::forEachWord(text::trim(text::firstLine(text::trim(output))),
                      [&](std::string_view f) { result.emplace_back(f); });
    return result;
}

ParsedLines parse(std::string_view output)
{
    ParsedLines lines;
    const std::string_view body = text::trim(output);
    const std::size_t firstBreak = body.find('\n');
    if (firstBreak == std::string_view::npos)
        return lines;
    const std::size_t headerCount = text::fieldCount(text::trim(body.substr(0, firstBreak)));

    // The first line may be a short title; the next one lines up with the rows.
    const std::string_view rest = body.substr(firstBreak + 1);
    reserve_hint::like(lines, rest.size(), text::firstLine(rest).size(), headerCount);
    text::forEachLine(rest, [&](std::string_view line) {
        lines.beginLine();
        text::forEachWord(text::trim(line), [&](std::string_view f) { lines.addField(f); });
        lines.padLine(headerCount);
    });
    return lines;
}

} // namespace socket_table
