#include "services/parser/docker_parser.h"

#include "services/parser/text_rules.h"

std::vector<std::string> DockerParser::getHeaders(std::string_view) const
{
    return {};
}

ParsedLines DockerParser::parse(std::string_view) const
{
    return {};
}
