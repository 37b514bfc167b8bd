#pragma once

#include "services/parser/command_parser.h"

// Any command without a dedicated parser: the header line's words are the headers and every
// later non-empty line is split at runs of white space, untrimmed.
class GenericSpaceParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override
    {
        return headerLineSections(output);
    }
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
