#pragma once

#include "services/parser/command_parser.h"

// Interface address listings: one row per IPv4 address line ("inet ADDRESS/PREFIX ..."), named
// after the interface line ("N: NAME: ...") above it. Everything else, IPv6 included, is ignored.
class IpAParser final : public CommandParser {
public:
    std::vector<std::string> getHeaders(std::string_view output) const override;
    ParsedLines parse(std::string_view output) const override;
};
