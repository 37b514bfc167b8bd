#include "services/parser/parser_registry.h"

// The parser of every row of QUORLEN_COMMAND_PARSERS (command_type.h), and the generic one.
#include "services/parser/df_parser.h"
#include "services/parser/docker_parser.h"
#include "services/parser/dpkg_parser.h"
#include "services/parser/free_parser.h"
#include "services/parser/generic_space_parser.h"
#include "services/parser/ip_a_parser.h"
#include "services/parser/ls_parser.h"
#include "services/parser/lscpu_parser.h"
#include "services/parser/netstat_parser.h"
#include "services/parser/ps_aux_parser.h"
#include "services/parser/ss_parser.h"
#include "services/parser/systemctl_parser.h"
#include "services/parser/vmstat_parser.h"

namespace {

// Whether the Unicode lower-case form of name equals target (lower-case ASCII). The only
// non-ASCII character whose lower case is an ASCII letter on its own is the Kelvin sign (k).
bool equalsLowered(std::string_view name, std::string_view target)
{
    std::size_t i = 0;
    for (const char want : target) {
        if (i >= name.size())
            return false;
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            const char lowered = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
            if (lowered != want)
                return false;
            ++i;
        } else if (want == 'k' && name.substr(i, 3) == "\xE2\x84\xAA") {
            i += 3;
        } else {
            return false;
        }
    }
    return i == name.size();
}

} // namespace

std::string toString(CommandType type)
{
    return "CommandType." + std::string(commandTypeName(type));
}

std::optional<CommandType> ParserRegistry::findType(std::string_view commandName)
{
    for (const CommandType candidate : kCommandTypes) {
        if (equalsLowered(commandName, commandTypeName(candidate)))
            return candidate;
    }
    return std::nullopt;
}

const std::map<CommandType, std::unique_ptr<CommandParser>> &ParserRegistry::_parsers()
{
    static const auto parsers = [] {
        std::map<CommandType, std::unique_ptr<CommandParser>> m;
#define QUORLEN_COMMAND_PARSER(word, parser) m.emplace(CommandType::word, std::make_unique<parser>());
        QUORLEN_COMMAND_PARSERS(QUORLEN_COMMAND_PARSER)
#undef QUORLEN_COMMAND_PARSER
        return m;
    }();
    return parsers;
}

const CommandParser &ParserRegistry::fromCommandName(std::string_view commandName)
{
    if (const std::optional<CommandType> type = findType(commandName))
        return *_parsers().at(*type);
    // The generic parser is stateless, so one shared instance serves every other name.
    static const GenericSpaceParser generic;
    return generic;
}
