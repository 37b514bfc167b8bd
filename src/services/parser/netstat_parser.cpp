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

bool NetstatParser::independentLines(std::string_view output, Sections &sections) const
{
    return socket_table::sections(output, sections.head, sections.body);
}

ParsedLines NetstatParser::parseBody(std::string_view head, std::string_view body) const
{
    return socket_table::parseBody(head, body);
}
