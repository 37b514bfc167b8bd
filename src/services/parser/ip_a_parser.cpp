#include "services/parser/ip_a_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> IpAParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines IpAParser::parse(std::string_view) const
{
    return {};
}
