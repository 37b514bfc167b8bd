#pragma once

#include <array>
#include <string>
#include <string_view>

// The commands with a dedicated parser, in declaration order; each name is the command word.
enum class CommandType { ls, ps, df, ip, free, docker, vmstat, netstat, ss, lscpu, dpkg, systemctl };

inline constexpr std::array<CommandType, 12> kCommandTypes{
    CommandType::ls, CommandType::ps, CommandType::df, CommandType::ip,
    CommandType::free, CommandType::docker, CommandType::vmstat, CommandType::netstat,
    CommandType::ss, CommandType::lscpu, CommandType::dpkg, CommandType::systemctl};

std::string_view commandTypeName(CommandType type);
// "CommandType." followed by the name.
std::string toString(CommandType type);
