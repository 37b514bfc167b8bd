#include "parser_test_support.h"

namespace {

using parser_test::fixture;
using parser_test::rows;
using parser_test::rowsOf;

// The cases the two socket parsers share run under both command words in ss_parser_test.

TEST(NetstatParser, sectionsUnderTitleLines)
{
    // The first title's words are the headers; the next section's title and column titles are
    // rows like any other, and the bracketed flags split at their inner spaces.
    const std::vector<std::string> columns{"Active", "Internet", "connections", "(servers", "and", "established)"};
    EXPECT_EQ(rowsOf("netstat -an", fixture("netstat/sections-under-title-lines.txt")),
              rows(columns, {
                  {"Proto", "Recv-Q", "Send-Q", "Local", "Address", "Foreign"},
                  {"tcp", "0", "0", "0.0.0.0:22", "0.0.0.0:*", "LISTEN"},
                  {"Active", "UNIX", "domain", "sockets", "(servers", "and"},
                  {"Proto", "RefCnt", "Flags", "Type", "State", "I-Node"},
                  {"unix", "3", "[", "]", "STREAM", "CONNECTED"},
                  {"unix", "3", "[", "]", "STREAM", "CONNECTED"},
                  {"unix", "3", "[", "]", "STREAM", "CONNECTED"},
              }));
}

TEST(NetstatParser, interfaceTableUnderItsTitle)
{
    EXPECT_EQ(rowsOf("netstat -i",
                     "Kernel Interface table\n"
                     "Iface             MTU    RX-OK RX-ERR RX-DRP RX-OVR    TX-OK TX-ERR TX-DRP TX-OVR Flg\n"
                     "eth0             1400     1824      0      0 0           957      0      0      0 BMRU\n"),
              rows({"Kernel", "Interface", "table"}, {{"Iface", "MTU", "RX-OK"}, {"eth0", "1400", "1824"}}));
}

} // namespace
