#include "services/parser/ls_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> LsParser::getHeaders(std::string_view) const
{
    return {"Permissions", "Links", "Owner", "Group", "Size", "Month", "Day", "TimeOrYear", "Name"};
}

ParsedLines LsParser::parse(std::string_view output) const
{
    return parseBody({}, output);
}

ParsedLines LsParser::parseBody(std::string_view, std::string_view output) const
{
    constexpr std::size_t kFixed = 8;
    ParsedLines lines;
    const std::size_t lineCount = text::lineCount(output);
    lines.reserveForOutput(output.size(), lineCount, kFixed + 1);
    text::forEachLine(output, [&](std::string_view line) {
        if (text::isBlank(line) || line.starts_with("total"))
            return;
        // The first eight fields, as offsets into the line (left uninitialised: this is per line).
        std::size_t begin[kFixed], length[kFixed];
        std::size_t count = 0;
        text::forEachField(line, 1, [&](std::string_view field) {
            begin[count] = static_cast<std::size_t>(field.data() - line.data());
            length[count] = field.size();
            return ++count < kFixed;
        });
        if (count < kFixed)
            return;
        // A ninth field exists exactly when white space follows the eighth.
        const std::size_t eighthEnd = begin[kFixed - 1] + length[kFixed - 1];
        if (eighthEnd == line.size())
            return;
        lines.beginLine();
        for (std::size_t i = 0; i < kFixed; ++i)
            lines.addField(line.substr(begin[i], length[i]));
        lines.addField(text::trim(line.substr(eighthEnd)));
    });
    return lines;
}

std::optional<CommandParser::Sections> LsParser::independentLines(std::string_view output) const
{
    return Sections{{}, output}; // no header: every line is an entry or is skipped on its own
}
