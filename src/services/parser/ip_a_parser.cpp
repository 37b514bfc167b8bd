#include "services/parser/ip_a_parser.h"

#include "services/parser/text_rules.h"

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the leading run of ASCII digits.
std::size_t digitRun(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size() && isAsciiDigit(s[i]))
        ++i;
    return i;
}

} // namespace

std::vector<std::string> IpAParser::getHeaders(std::string_view) const
{
    return {"Interface", "IP Address"};
}

ParsedLines IpAParser::parse(std::string_view output) const
{
    ParsedLines lines;
    std::string_view interface;
    text::forEachLine(output, [&](std::string_view line) {
        const std::size_t digits = digitRun(line);
        if (digits > 0 && digits < line.size() && line[digits] == ':') {
            // "N: NAME:" names the interface: at least one non-colon character, then a colon.
            // Without that shape the line is still an interface line but keeps the current name.
            const std::size_t nameStart = digits + 2;
            if (nameStart < line.size() && line[digits + 1] == ' ') {
                const std::size_t colon = line.find(':', nameStart);
                if (colon != std::string_view::npos && colon > nameStart)
                    interface = line.substr(nameStart, colon - nameStart);
            }
            return;
        }
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.starts_with("inet "))
            return;
        // Split at single spaces: the second piece runs to the next space, and is "" when two
        // spaces follow the word.
        const std::string_view rest = trimmed.substr(5);
        lines.beginLine();
        lines.addField(interface);
        lines.addField(rest.substr(0, rest.find(' ')));
    });
    return lines;
}
