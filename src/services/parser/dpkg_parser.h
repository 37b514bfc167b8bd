#pragma once

#include "services/parser/command_parser.h"

#include <cstddef>

// Package lists: the legend above the column-title line is skipped, rows start at the first
// installed ("ii") or removed ("rc") package, and the description stays whole in the last cell.
class DpkgParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override;
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;

private:
    // Fills the current line with "" up to count fields; a longer line stays as it is.
    static void _normalize(ParsedLines &lines, std::size_t count);
};
