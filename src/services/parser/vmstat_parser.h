#pragma once

#include "services/parser/command_parser.h"

// Virtual memory statistics: a line of group titles, the column titles on the next non-blank
// line, then one line per sample. Blank lines anywhere are ignored.
class VmstatParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override;
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
