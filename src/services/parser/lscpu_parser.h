#pragma once

#include "services/parser/command_parser.h"

// "Name: value" listings: one row per line of the trimmed output, split at the first colon only,
// so values keep any later colons; a line without a colon is a name with an empty value.
class LscpuParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override;
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
