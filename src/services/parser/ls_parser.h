#pragma once

#include "services/parser/command_parser.h"

// Long directory listings: eight fields (mode, links, owner, group, size, month, day, time or
// year) and the name, cut whole from the rest of the line. Lines of fewer than nine fields and
// the "total" summary give nothing.
class LsParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override;
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
