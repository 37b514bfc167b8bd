#pragma once

#include "services/parser/command_parser.h"

// Process tables: the header line's words are the headers and fix the column count; the last
// column takes the rest of each line (the command and its arguments), rejoined with single spaces.
class PsAuxParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override
    {
        return headerLineSections(output);
    }
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
