#pragma once

#include "services/parser/command_parser.h"

// File system usage tables: the header line's words, with "Mounted on" kept as one header; the
// last column takes the rest of each line, so mount points with spaces stay whole.
class DfParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override
    {
        return headerLineSections(output);
    }
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
