#include "services/parser/ss_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> SsParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines SsParser::parse(std::string_view) const
{
    return {};
}
