#pragma once

#include "services/parser/command_parser.h"
#include "services/parser/command_type.h"

#include <map>
#include <memory>
#include <optional>
#include <string_view>

// Maps a command name to its parser: the dedicated one for a CommandType member whose name
// equals the command name apart from letter case, else the generic whitespace parser.
class ParserRegistry {
public:
    static const CommandParser &fromCommandName(std::string_view commandName);
    // The CommandType whose name matches, if any (exact apart from letter case).
    static std::optional<CommandType> findType(std::string_view commandName);

private:
    static const std::map<CommandType, std::unique_ptr<CommandParser>> &_parsers();
};
