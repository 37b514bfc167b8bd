#pragma once

// The socket-list reading that the netstat and ss parsers share: the words of the first line of
// the trimmed output are the headers, whatever that line holds (a title line included); every
// later line, blank ones too, is one parsed line filled with "" up to the header count.

#include "services/parser/command_parser.h"
#include "services/parser/parsed_lines.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace socket_table {
std::vector<std::string> headers(std::string_view output);
ParsedLines parse(std::string_view output);
// The first line of the trimmed output (head) and the lines after it (body), each a row of its
// own; none when the trimmed output is one line.
std::optional<CommandParser::Sections> sections(std::string_view output);
// The rows of body's lines under the header line head.
ParsedLines parseBody(std::string_view head, std::string_view body);
} // namespace socket_table
