/*
 * Splits container and image tables into cells at gaps of two or more spaces, so multi-word titles
 * and values stay whole. Headers come from the trimmed first line; parseBody counts the head's
 * cells and pads each row to that count.
 */
#include "services/parser/docker_parser.h"

#include "services/parser/reserve_hint.h"
#include "services/parser/text_rules.h"

namespace {
// A run of at least this many spaces ends a cell; a single space stays inside one.
constexpr std::size_t kColumnGap = 2;
}

std::vector<std::string> DockerParser::getHeaders(std::string_view output) const
{
    std::vector<std::string> headers;
    text::forEachField(text::trim(text::firstLine(output)), kColumnGap,
                       [&](std::string_view f) { headers.emplace_back(f); });
    return headers;
}

ParsedLines DockerParser::parse(std::string_view output) const
{
    return parseSections(output);
}

ParsedLines DockerParser::parseBody(std::string_view head, std::string_view body) const
{
    ParsedLines lines;
    std::size_t headerCount = 0;
    text::forEachField(text::trim(head), kColumnGap, [&](std::string_view) { ++headerCount; });

    reserve_hint::like(lines, body.size(), head.size(), headerCount);
    text::forEachLine(body, [&](std::string_view line) {
        const std::string_view trimmed = text::trim(line);
        if (trimmed.empty())
            return;
        lines.beginLine();
        text::forEachField(trimmed, kColumnGap, [&](std::string_view f) { lines.addField(f); });
        // A row of 6 cells under 7 headers gets one "" cell; a longer row is kept as is.
        lines.padLine(headerCount);
    });
    return lines;
}
