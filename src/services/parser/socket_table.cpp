/*
 * Headers come from the first line of the trimmed output, and parse cuts the output with sections,
 * then hands head and body to parseBody. Since parseBody needs only the head and some body lines,
 * a caller can also run it on separate runs of body lines under the same head.
 */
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
    const auto cut = sections(output);
    // Output that is one line after trimming has no body, so it gives no rows, while headers still
    // reads that line.
    return cut ? parseBody(cut->head, cut->body) : ParsedLines{};
}

std::optional<CommandParser::Sections> sections(std::string_view output)
{
    const std::string_view trimmed = text::trim(output);
    const std::size_t firstBreak = trimmed.find('\n');
    if (firstBreak == std::string_view::npos)
        return std::nullopt;
    return CommandParser::Sections{trimmed.substr(0, firstBreak), trimmed.substr(firstBreak + 1)};
}

ParsedLines parseBody(std::string_view head, std::string_view rest)
{
    ParsedLines lines;
    const std::size_t headerCount = text::fieldCount(text::trim(head));
    // The first line may be a short title; the next one lines up with the rows.
    reserve_hint::like(lines, rest.size(), text::firstLine(rest).size(), headerCount);
    text::forEachLine(rest, [&](std::string_view line) {
        lines.beginLine();
        // Trimming first keeps leading or trailing blanks from adding empty edge fields: "  tcp
        // LISTEN " gives "tcp" and "LISTEN", not "", "tcp", "LISTEN", "". A blank line still gives
        // one empty field.
        text::forEachWord(text::trim(line), [&](std::string_view f) { lines.addField(f); });
        lines.padLine(headerCount);
    });
    return lines;
}

} // namespace socket_table
