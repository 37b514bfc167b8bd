#pragma once

#include "services/parser/command_parser.h"

// netstat socket and interface tables. The first line's words are the headers, even when that
// line is a title above the column titles; every later line, blank ones too, is a row.
class NetstatParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
    std::optional<Sections> independentLines(std::string_view output) const override;
    ParsedLines parseBody(std::string_view head, std::string_view body) const override;
};
