#pragma once

#include "services/parser/command_parser.h"

// TODO: describe the output this parser reads.
class SsParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
};
