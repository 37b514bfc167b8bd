#include "services/parser/ls_parser.h"

#include "services/parser/text_rules.h"

#include <array>

std::vector<std::string> LsParser::getHeaders(std::string_view) const
{
    return {"Permissions", "Links", "Owner", "Group", "Size", "Month", "Day", "TimeOrYear", "Name"};
}

ParsedLines LsParser::parse(std::string_view output) const
{
    constexpr std::size_t kFixed = 8;
    ParsedLines lines;
    const std::size_t lineCount = text::lineCount(output);
    lines.reserve(lineCount, lineCount * (kFixed + 1), output.size());
    text::forEachLine(output, [&](std::string_view line) {
        if (text::isBlank(line) || line.starts_with("total"))
            return;
        std::array<std::string_view, kFixed> fixed;
        std::size_t count = 0;
        text::forEachField(line, 1, [&](std::string_view field) {
            fixed[count++] = field;
            return count < kFixed;
        });
        if (count < kFixed)
            return;
        // A ninth field exists exactly when white space follows the eighth.
        const std::size_t eighthEnd = static_cast<std::size_t>(fixed[kFixed - 1].data() - line.data())
            + fixed[kFixed - 1].size();
        if (eighthEnd == line.size())
            return;
        lines.beginLine();
        for (std::string_view field : fixed)
            lines.addField(field);
        lines.addField(text::trim(line.substr(eighthEnd)));
    });
    return lines;
}
