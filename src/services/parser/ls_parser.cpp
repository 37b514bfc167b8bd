#include "services/parser/ls_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> LsParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines LsParser::parse(std::string_view) const
{
    return {};
}
