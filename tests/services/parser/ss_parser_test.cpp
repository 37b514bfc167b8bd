/*
 * Tests the socket parsers looked up for ss and netstat. The first non-blank line, trimmed, gives
 * the headers, and every later line is trimmed and split at white-space runs, then cut or padded
 * to the header count. Blank lines before the last data line become rows of empty cells, while
 * trailing blank lines are dropped.
 */
#include "parser_test_support.h"

#include "services/parser/parser_registry.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::fixture;
using parser_test::Rows;
using parser_test::rows;
using parser_test::rowsOf;

// The socket parsers of both tools read the same way, so every case runs under both words.
const Case cases[] = {
    {"listening sockets: two-word titles become two headers and values shift left",
     "Netid State  Recv-Q Send-Q Local Address:Port Peer Address:PortProcess\n"
     "tcp   LISTEN 0      128            0.0.0.0:22      0.0.0.0:*          \n",
     rows({"Netid", "State", "Recv-Q", "Send-Q", "Local", "Address:Port", "Peer", "Address:PortProcess"},
           {{"tcp", "LISTEN", "0", "128", "0.0.0.0:22", "0.0.0.0:*", "", ""}})},
    {"a title line gives the headers; the column titles are the first row",
     "Active Internet connections (only servers)\n"
     "Proto Recv-Q Send-Q Local Address           Foreign Address         State      \n"
     "tcp        0      0 0.0.0.0:22              0.0.0.0:*               LISTEN     \n",
     rows({"Active", "Internet", "connections", "(only", "servers)"},
           {{"Proto", "Recv-Q", "Send-Q", "Local", "Address"}, {"tcp", "0", "0", "0.0.0.0:22", "0.0.0.0:*"}})},
    {"leading and trailing blank lines give no rows", "\n \n  A B\n1 2\n\n\t\n", rows({"A", "B"}, {{"1", "2"}})},
    {"a blank line inside gives a row of empty cells", "A B\n1 2\n   \n\n3 4",
     rows({"A", "B"}, {{"1", "2"}, {"", ""}, {"", ""}, {"3", "4"}})},
    {"data lines are trimmed before the split", "A B C\n   1   2\t\n", rows({"A", "B", "C"}, {{"1", "2", ""}})},
    {"extra fields are dropped", "A B\n1 2 3\n", rows({"A", "B"}, {{"1", "2"}})},
    {"single line gives no rows", "Total: 32\n", {}},
    {"single line among blank lines gives no rows", "\n\nTotal: 32\n\n", {}},
    {"empty output gives no rows", "", {}},
    {"blank output gives no rows", " \n\r\n", {}},
    {"CR line ends are trimmed away", "A B\r\n1 2\r\n", rows({"A", "B"}, {{"1", "2"}})},
    {"multi-byte white space separates and is trimmed", "\u3000A\u00a0B\n1\u20282\u205f\n",
     rows({"A", "B"}, {{"1", "2"}})},
    {"a title naming one word twice keeps its first place and the later value", "Address Port Address\na 1 b\n",
     rows({"Address", "Port"}, {{"b", "1"}})},
};

TEST(SocketParsers, cases)
{
    for (const char *command : {"ss -tuln", "netstat -tuln"})
        expectCases(command, cases);
}

TEST(SocketParsers, headersAndParsedLines)
{
    for (const char *command : {"ss", "netstat"}) {
        SCOPED_TRACE(command);
        const CommandParser &parser = ParserRegistry::fromCommandName(command);
        // Empty text gives a single empty header.
        EXPECT_EQ(parser.getHeaders(""), std::vector<std::string>{""});
        // Leading blank lines are skipped and the title is trimmed on both ends, so unlike the
        // generic parser no empty headers appear.
        EXPECT_EQ(parser.getHeaders("\n\n  A  B \n1\n"), (std::vector<std::string>{"A", "B"}));
        // parse drops the header and pads the inner blank line to three empty fields, but leaves
        // the last line at its four fields.
        EXPECT_EQ(parser.parse("A B C\n\n1 2 3 4").toVectors(),
                  (std::vector<std::vector<std::string>>{{"", "", ""}, {"1", "2", "3", "4"}}));
    }
}

TEST(SsParser, socketListWithTwoWordColumnTitles)
{
    // Each distinct title appears once, so the repeated "Address:Port" leaves eight columns.
    const std::vector<std::string> columns{"Netid", "State", "Recv-Q", "Send-Q", "Local", "Address:Port", "Peer", "Process"};
    // "Address:Port" is named twice: it sits at its first place and takes the value of the second,
    // so a six-field line loses its peer address.
    EXPECT_EQ(rowsOf("ss -a", fixture("ss/two-word-column-titles.txt")),
              rows(columns, {
                  {"nl", "UNCONN", "0", "0", "rtnl:kernel", "", "", ""},
                  {"nl", "UNCONN", "4352", "0", "tcpdiag:ss/9736", "", "", ""},
                  {"u_str", "LISTEN", "0", "4096", "/run/dbus/system_bus_socket", "0", "*", ""},
                  {"u_str", "ESTAB", "0", "0", "*", "3132", "*", ""},
                  {"tcp", "LISTEN", "0", "128", "0.0.0.0:22", "", "", ""},
              }));
}

TEST(SsParser, summaryWithBlankLinesAndTabs)
{
    // The first line is the header row; the inner blank line is a row, the trailing one is not.
    EXPECT_EQ(rowsOf("ss -s", fixture("ss/summary-with-blank-lines-and-tabs.txt")),
              rows({"Total:", "32"}, {
                  {"TCP:", "1"},
                  {"", ""},
                  {"Transport", "Total"},
                  {"RAW", "0"},
                  {"UDP", "0"},
                  {"TCP", "1"},
                  {"INET", "1"},
                  {"FRAG", "0"},
              }));
}

} // namespace
