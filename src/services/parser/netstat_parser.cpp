#include "services/parser/netstat_parser.h"

#include "services/parser/socket_table.h"

std::vector<std::string> NetstatParser::getHeaders(std::string_view output) const
{
    return socket_table::headers(output);
}

ParsedLines NetstatParser::parse(std::string_view output) const
{
    return socket_table::parse(output);
}
