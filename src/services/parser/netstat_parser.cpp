#include "services/parser/netstat_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> NetstatParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines NetstatParser::parse(std::string_view) const
{
    return {};
}
