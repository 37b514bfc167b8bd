#include "services/parser/free_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> FreeParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines FreeParser::parse(std::string_view) const
{
    return {};
}
