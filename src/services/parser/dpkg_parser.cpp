#include "services/parser/dpkg_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> DpkgParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines DpkgParser::parse(std::string_view) const
{
    return {};
}
