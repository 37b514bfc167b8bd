#include "services/parser/lscpu_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> LscpuParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines LscpuParser::parse(std::string_view) const
{
    return {};
}
