#include "services/parser/vmstat_parser.h"

#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

namespace {

// The second non-blank line, trimmed; none when the output has fewer than two.
std::optional<std::string_view> headerLine(std::string_view output)
{
    int seen = 0;
    std::optional<std::string_view> header;
    text::forEachLine(output, [&](std::string_view line) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            return true;
        if (++seen < 2)
            return true;
        header = trimmed;
        return false;
    });
    return header;
}

} // namespace

std::vector<std::string> VmstatParser::getHeaders(std::string_view output) const
{
    std::vector<std::string> headers;
    if (const auto header = headerLine(output))
        text::forEachWord(*header, [&](std::string_view f) { headers.emplace_back(f); });
    return headers;
}

ParsedLines VmstatParser::parse(std::string_view output) const
{
    // Lines from the third non-blank one on are samples; fewer than three give none.
    return parseSections(output);
}

ParsedLines VmstatParser::parseBody(std::string_view head, std::string_view body) const
{
    // head: the trimmed header line.
    ParsedLines lines;
    const std::size_t headerCount = text::fieldCount(head);
    reserve_hint::like(lines, body.size(), head.size(), headerCount);
    text::forEachLine(body, [&](std::string_view line) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            return;
        lines.beginLine();
        text::forEachWord(trimmed, [&](std::string_view f) { lines.addField(f); });
        lines.padLine(headerCount);
    });
    return lines;
}

std::optional<CommandParser::Sections> VmstatParser::independentLines(std::string_view output) const
{
    // The first two non-blank lines are titles and headers; every later line is a sample or blank.
    const std::optional<std::string_view> header = headerLine(output);
    if (!header)
        return std::nullopt;
    const std::size_t lineEnd = output.find('\n', static_cast<std::size_t>(header->data() - output.data()));
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    return Sections{*header, output.substr(lineEnd + 1)};
}
