#pragma once

#include <array>
#include <string>
#include <string_view>

// The commands with a dedicated parser: one row each, in declaration order, naming the command
// word (also the CommandType member) and the parser class that ParserRegistry makes for it. The
// enum, kCommandTypes, commandTypeName and the registry's map all come from this table, so a new
// parser is one row here, its files, and the include of its header in parser_registry.cpp.
#define QUORLEN_COMMAND_PARSERS(ROW) \
    ROW(ls, LsParser)                \
    ROW(ps, PsAuxParser)             \
    ROW(df, DfParser)                \
    ROW(ip, IpAParser)               \
    ROW(free, FreeParser)            \
    ROW(docker, DockerParser)        \
    ROW(vmstat, VmstatParser)        \
    ROW(netstat, NetstatParser)      \
    ROW(ss, SsParser)                \
    ROW(lscpu, LscpuParser)          \
    ROW(dpkg, DpkgParser)            \
    ROW(systemctl, SystemctlParser)

// Each member's name is the command word.
enum class CommandType {
#define QUORLEN_COMMAND_MEMBER(word, parser) word,
    QUORLEN_COMMAND_PARSERS(QUORLEN_COMMAND_MEMBER)
#undef QUORLEN_COMMAND_MEMBER
};

// Every member, in declaration order.
inline constexpr std::array kCommandTypes{
#define QUORLEN_COMMAND_MEMBER(word, parser) CommandType::word,
    QUORLEN_COMMAND_PARSERS(QUORLEN_COMMAND_MEMBER)
#undef QUORLEN_COMMAND_MEMBER
};

// The command word of a member.
constexpr std::string_view commandTypeName(CommandType type)
{
    constexpr std::array<std::string_view, kCommandTypes.size()> names{
#define QUORLEN_COMMAND_NAME(word, parser) #word,
        QUORLEN_COMMAND_PARSERS(QUORLEN_COMMAND_NAME)
#undef QUORLEN_COMMAND_NAME
    };
    const auto index = static_cast<std::size_t>(type);
    return index < names.size() ? names[index] : std::string_view();
}

// "CommandType." followed by the name.
std::string toString(CommandType type);
