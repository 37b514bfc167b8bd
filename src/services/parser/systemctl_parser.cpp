#include "services/parser/systemctl_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> SystemctlParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines SystemctlParser::parse(std::string_view) const
{
    return {};
}
