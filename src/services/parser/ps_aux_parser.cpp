#include "services/parser/ps_aux_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> PsAuxParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines PsAuxParser::parse(std::string_view) const
{
    return {};
}
