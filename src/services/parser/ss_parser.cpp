/*
 * Each method passes the output straight to the shared socket_table reading, so ss output gets its
 * headers, its head and body cut and its row rules from there.
 */
#include "services/parser/ss_parser.h"

#include "services/parser/socket_table.h"

std::vector<std::string> SsParser::getHeaders(std::string_view output) const
{
    return socket_table::headers(output);
}

ParsedLines SsParser::parse(std::string_view output) const
{
    return socket_table::parse(output);
}

std::optional<CommandParser::Sections> SsParser::independentLines(std::string_view output) const
{
    return socket_table::sections(output);
}

ParsedLines SsParser::parseBody(std::string_view head, std::string_view body) const
{
    return socket_table::parseBody(head, body);
}
