#include "services/parser/vmstat_parser.h"

#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

namespace {

// The second non-blank line, trimmed; false when the output has fewer than two.
bool headerLine(std::string_view output, std::string_view &header)
{
    int seen = 0;
    bool found = false;
    text::forEachLine(output, [&](std::string_view line) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            return true;
        if (++seen < 2)
            return true;
        header = trimmed;
        found = true;
        return false;
    });
    return found;
}

} // namespace

std::vector<std::string> VmstatParser::getHeaders(std::string_view output) const
{
    std::vector<std::string> headers;
    std::string_view header;
    if (headerLine(output, header))
        text::forEachWord(header, [&](std::string_view f) { headers.emplace_back(f); });
    return headers;
}

ParsedLines VmstatParser::parse(std::string_view output) const
{
    ParsedLines lines;
    std::size_t headerCount = 0;
    int seen = 0;
    // Lines from the third non-blank one on are samples; fewer than three give none.
    text::forEachLine(output, [&](std::string_view line) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            return;
        ++seen;
        if (seen == 2) {
            headerCount = text::fieldCount(trimmed);
            const auto rest = output.size() - static_cast<std::size_t>(line.data() - output.data()) - line.size();
            reserve_hint::like(lines, rest, line.size(), headerCount);
        }
        if (seen < 3)
            return;
        lines.beginLine();
        text::forEachWord(trimmed, [&](std::string_view f) { lines.addField(f); });
        lines.padLine(headerCount);
    });
    return lines;
}

std::size_t VmstatParser::independentLinesFrom(std::string_view output) const
{
    // The first two non-blank lines are titles and headers; every later line is a sample or blank.
    std::size_t from = std::string_view::npos;
    int seen = 0;
    text::forEachLine(output, [&](std::string_view line) {
        if (text::isBlank(line))
            return true;
        if (++seen < 2)
            return true;
        const std::size_t end = static_cast<std::size_t>(line.data() - output.data()) + line.size();
        if (end < output.size())
            from = end + 1;
        return false;
    });
    return from;
}
