/*
 * Hands every step to the socket_table helpers, so headers, sections and both parse paths follow
 * one set of rules shared with other socket tables.
 */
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

std::optional<CommandParser::Sections> NetstatParser::independentLines(std::string_view output) const
{
    return socket_table::sections(output);
}

ParsedLines NetstatParser::parseBody(std::string_view head, std::string_view body) const
{
    return socket_table::parseBody(head, body);
}
