#include "services/parser/df_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> DfParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines DfParser::parse(std::string_view) const
{
    return {};
}
