#include "services/parser/systemctl_parser.h"

#include "services/parser/described_line.h"
#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

namespace {

// "Legend:" or "<digits> loaded units listed", at the very start of the line.
bool endsTable(std::string_view line)
{
    if (line.starts_with("Legend:"))
        return true;
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    return digits > 0 && line.substr(digits).starts_with(" loaded units listed");
}

} // namespace

std::string_view SystemctlParser::_sanitize(std::string_view output)
{
    const std::string_view body = text::trim(output);
    std::size_t end = body.size();
    text::forEachLine(body, [&](std::string_view line) {
        if (!endsTable(line))
            return true;
        // The kept lines joined with "\n" are exactly the text before this line's own "\n".
        const auto start = static_cast<std::size_t>(line.data() - body.data());
        end = start == 0 ? 0 : start - 1;
        return false;
    });
    return body.substr(0, end);
}

std::vector<std::string> SystemctlParser::getHeaders(std::string_view output) const
{
    std::vector<std::string> headers;
    text::forEachWord(text::trim(text::firstLine(_sanitize(output))),
                      [&](std::string_view f) { headers.emplace_back(f); });
    return headers;
}

ParsedLines SystemctlParser::parse(std::string_view output) const
{
    return parseSections(output);
}

std::optional<CommandParser::Sections> SystemctlParser::independentLines(std::string_view output) const
{
    // The table's title line is the head; every unit line below it is a row of its own.
    const std::string_view table = _sanitize(output);
    const std::size_t firstBreak = table.find('\n');
    if (firstBreak == std::string_view::npos)
        return std::nullopt;
    return Sections{table.substr(0, firstBreak), table.substr(firstBreak + 1)};
}

ParsedLines SystemctlParser::parseBody(std::string_view head, std::string_view body) const
{
    ParsedLines lines;
    const std::size_t headerCount = text::fieldCount(text::trim(head));

    reserve_hint::like(lines, body.size(), head.size(), headerCount);
    text::forEachLine(body, [&](std::string_view line) {
        described_line::add(lines, line, headerCount);
        lines.padLine(headerCount);
    });
    return lines;
}
