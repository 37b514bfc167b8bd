#include "services/parser/vmstat_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> VmstatParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines VmstatParser::parse(std::string_view) const
{
    return {};
}
