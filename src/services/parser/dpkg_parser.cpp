#include "services/parser/dpkg_parser.h"

#include "services/parser/described_line.h"
#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

#include <array>

namespace {

// For a list printed without its column-title line.
constexpr std::array<std::string_view, 5> kFallbackHeaders{"Status", "Name", "Version", "Arch", "Description"};

// The column-title line of the trimmed output; false when there is none.
bool titleLine(std::string_view body, std::string_view &title)
{
    bool found = false;
    text::forEachLine(body, [&](std::string_view line) {
        if (line.starts_with("||/") || line.starts_with("Name")) {
            title = line;
            found = true;
        }
        return !found;
    });
    return found;
}

} // namespace

std::vector<std::string> DpkgParser::getHeaders(std::string_view output) const
{
    std::string_view title;
    if (!titleLine(text::trim(output), title))
        return {kFallbackHeaders.begin(), kFallbackHeaders.end()};
    std::vector<std::string> headers;
    text::forEachWord(text::trim(title), [&](std::string_view f) { headers.emplace_back(f); });
    return headers;
}

ParsedLines DpkgParser::parse(std::string_view output) const
{
    ParsedLines lines;
    const std::string_view body = text::trim(output);
    std::string_view title;
    const std::size_t headerCount =
        titleLine(body, title) ? text::fieldCount(text::trim(title)) : kFallbackHeaders.size();

    // Everything from the first package line on is a row, whatever its status marker.
    bool inPackages = false;
    text::forEachLine(body, [&](std::string_view line) {
        if (!inPackages) {
            if (!line.starts_with("ii") && !line.starts_with("rc"))
                return;
            inPackages = true;
            const auto rest = body.size() - static_cast<std::size_t>(line.data() - body.data());
            reserve_hint::like(lines, rest, line.size(), headerCount);
        }
        described_line::add(lines, line, headerCount);
        _normalize(lines, headerCount);
    });
    return lines;
}

void DpkgParser::_normalize(ParsedLines &lines, std::size_t count)
{
    lines.padLine(count);
}
