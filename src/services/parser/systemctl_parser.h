#pragma once

#include "services/parser/command_parser.h"

#include <string_view>

// Unit lists: the table ends at the legend or at the unit-count footer; the rest of a unit line
// after the state columns is the description, whole in the last cell.
class SystemctlParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override;
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;

private:
    // The table part: the trimmed output up to the line before its first legend or footer line
    // ("" when the first line is one). A view into output, which it must not outlive.
    static std::string_view _sanitize(std::string_view output);
};
