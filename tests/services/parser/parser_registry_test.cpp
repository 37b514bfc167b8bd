/*
 * Checks how a command line picks its parser. ParserFactory::commandName takes the text before the
 * first space, and ParserRegistry::fromCommandName maps that name to a parser, ignoring case. Any
 * name that matches nothing gets GenericSpaceParser. Results are compared by the dynamic type of
 * the returned reference. A second table fixes, for each CommandType in kCommandTypes order, its
 * parser class and text form, and checks that lookups return one shared object.
 */
#include "services/parser/command_type.h"
#include "services/parser/df_parser.h"
#include "services/parser/docker_parser.h"
#include "services/parser/dpkg_parser.h"
#include "services/parser/free_parser.h"
#include "services/parser/generic_space_parser.h"
#include "services/parser/ip_a_parser.h"
#include "services/parser/ls_parser.h"
#include "services/parser/lscpu_parser.h"
#include "services/parser/netstat_parser.h"
#include "services/parser/parser_registry.h"
#include "services/parser/ps_aux_parser.h"
#include "services/parser/ss_parser.h"
#include "services/parser/systemctl_parser.h"
#include "services/parser/vmstat_parser.h"
#include "services/parser_factory.h"

#include <gtest/gtest.h>

#include <typeindex>
#include <typeinfo>

namespace {

std::type_index parserTypeFor(std::string_view commandLine)
{
    // typeid on the returned reference gives the concrete parser class, so the lookup can return a
    // base-class reference and still be compared with LsParser and the rest.
    return typeid(ParserRegistry::fromCommandName(ParserFactory::commandName(commandLine)));
}

struct LookupCase {
    const char *name;
    std::string_view commandLine;
    std::type_index parser;
};

const LookupCase lookupCases[] = {
    {"lower case word", "ls -la", typeid(LsParser)},
    {"upper case word", "LS -LA", typeid(LsParser)},
    {"mixed case word", "SystemCtl list-units", typeid(SystemctlParser)},
    {"Kelvin sign lowers to k", "doc\u212Aer ps", typeid(DockerParser)},
    {"long s does not lower to s", "l\u017F -l", typeid(GenericSpaceParser)},
    {"dotted capital I does not lower to a plain i", "\u0130p a", typeid(GenericSpaceParser)},
    {"word alone", "free", typeid(FreeParser)},
    {"any sub-command of the address tool", "ip route", typeid(IpAParser)},
    {"any process listing", "ps -eo pid,comm", typeid(PsAuxParser)},
    {"image listing goes to the container parser", "docker images", typeid(DockerParser)},
    {"privilege wrapper first", "sudo ls -la", typeid(GenericSpaceParser)},
    {"full path to the program", "/bin/ls -la", typeid(GenericSpaceParser)},
    {"environment assignment first", "LANG=C df -h", typeid(GenericSpaceParser)},
    {"tab after the word", "ls\t-la", typeid(GenericSpaceParser)},
    {"no prefix match", "lsblk", typeid(GenericSpaceParser)},
    {"no partial word", "l", typeid(GenericSpaceParser)},
    {"leading space gives an empty name", " ls", typeid(GenericSpaceParser)},
    {"empty command line", "", typeid(GenericSpaceParser)},
    {"unknown command", "uptime", typeid(GenericSpaceParser)},
};

TEST(ParserRegistry, picksTheParserByTheFirstWord)
{
    for (const LookupCase &c : lookupCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parserTypeFor(c.commandLine), c.parser);
    }
}

TEST(ParserRegistry, commandNameEndsAtTheFirstSpaceOnly)
{
    EXPECT_EQ(ParserFactory::commandName("ls -la"), "ls");
    EXPECT_EQ(ParserFactory::commandName("ls"), "ls");
    // A tab does not end the name, so "ls\t-la" is taken whole and matches no parser.
    EXPECT_EQ(ParserFactory::commandName("ls\t-la x"), "ls\t-la");
    // A leading space ends the name at once, giving the empty string.
    EXPECT_EQ(ParserFactory::commandName(" ls"), "");
}

// The parser table as written down for the registry, independent of the registration table.
struct TypeCase {
    CommandType type;
    std::type_index parser;
    const char *textForm;
};

// Listed in the declaration order of kCommandTypes, which the test checks position by position.
const TypeCase typeCases[] = {
    {CommandType::ls, typeid(LsParser), "CommandType.ls"},
    {CommandType::ps, typeid(PsAuxParser), "CommandType.ps"},
    {CommandType::df, typeid(DfParser), "CommandType.df"},
    {CommandType::ip, typeid(IpAParser), "CommandType.ip"},
    {CommandType::free, typeid(FreeParser), "CommandType.free"},
    {CommandType::docker, typeid(DockerParser), "CommandType.docker"},
    {CommandType::vmstat, typeid(VmstatParser), "CommandType.vmstat"},
    {CommandType::netstat, typeid(NetstatParser), "CommandType.netstat"},
    {CommandType::ss, typeid(SsParser), "CommandType.ss"},
    {CommandType::lscpu, typeid(LscpuParser), "CommandType.lscpu"},
    {CommandType::dpkg, typeid(DpkgParser), "CommandType.dpkg"},
    {CommandType::systemctl, typeid(SystemctlParser), "CommandType.systemctl"},
};

TEST(ParserRegistry, everyCommandTypeHasItsOwnSingleParserAndTextForm)
{
    // Same count as kCommandTypes, so a command type missing from this table fails here.
    ASSERT_EQ(std::size(typeCases), kCommandTypes.size());
    for (std::size_t i = 0; i < kCommandTypes.size(); ++i) {
        const TypeCase &c = typeCases[i];
        SCOPED_TRACE(c.textForm);
        EXPECT_EQ(kCommandTypes[i], c.type) << "declaration order";
        EXPECT_EQ(toString(c.type), c.textForm);
        // Looked up through commandTypeName, so the name each type reports must lead to its own
        // parser.
        const CommandParser &found = ParserRegistry::fromCommandName(commandTypeName(c.type));
        EXPECT_EQ(std::type_index(typeid(found)), c.parser);
        // Two lookups must give the same address: one shared instance per type, not a new parser
        // per call.
        EXPECT_EQ(&found, &ParserRegistry::fromCommandName(commandTypeName(c.type))) << "one instance per type";
    }
}

} // namespace
