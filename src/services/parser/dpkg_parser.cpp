#include "services/parser/dpkg_parser.h"

#include "services/parser/described_line.h"
#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

#include <array>

namespace {

// For a list printed without its column-title line.
constexpr std::array<std::string_view, 5> kFallbackHeaders{"Status", "Name", "Version", "Arch", "Description"};

// The column-title line of the trimmed output, if any.
std::optional<std::string_view> titleLine(std::string_view body)
{
    std::optional<std::string_view> title;
    text::forEachLine(body, [&](std::string_view line) {
        if (line.starts_with("||/") || line.starts_with("Name"))
            title = line;
        return !title;
    });
    return title;
}

} // namespace

std::vector<std::string> DpkgParser::getHeaders(std::string_view output) const
{
    const std::optional<std::string_view> title = titleLine(text::trim(output));
    if (!title)
        return {kFallbackHeaders.begin(), kFallbackHeaders.end()};
    std::vector<std::string> headers;
    text::forEachWord(text::trim(*title), [&](std::string_view f) { headers.emplace_back(f); });
    return headers;
}

ParsedLines DpkgParser::parse(std::string_view output) const
{
    return parseSections(output);
}

std::optional<CommandParser::Sections> DpkgParser::independentLines(std::string_view output) const
{
    // The head is the column-title line ("" for the fallback headers); the body runs from the
    // first package line to the end, every line of it a row, whatever its status marker.
    const std::string_view body = text::trim(output);
    std::size_t first = std::string_view::npos;
    text::forEachLine(body, [&](std::string_view line) {
        if (!line.starts_with("ii") && !line.starts_with("rc"))
            return true;
        first = static_cast<std::size_t>(line.data() - body.data());
        return false;
    });
    if (first == std::string_view::npos)
        return std::nullopt;
    return Sections{titleLine(body).value_or(std::string_view{}), body.substr(first)};
}

ParsedLines DpkgParser::parseBody(std::string_view head, std::string_view body) const
{
    ParsedLines lines;
    const std::size_t headerCount = head.empty() ? kFallbackHeaders.size() : text::fieldCount(text::trim(head));
    reserve_hint::like(lines, body.size(), text::firstLine(body).size(), headerCount);
    text::forEachLine(body, [&](std::string_view line) {
        described_line::add(lines, line, headerCount);
        _normalize(lines, headerCount);
    });
    return lines;
}

void DpkgParser::_normalize(ParsedLines &lines, std::size_t count)
{
    lines.padLine(count);
}
