#pragma once

#include "services/parser/command_parser.h"

// Memory usage tables: the header line's words as they stand (its indentation gives an empty
// first header over the row labels); each later line's trimmed fields, nothing merged or added.
class FreeParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override
    {
        return headerLineSections(output);
    }
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
