/*
 * Tests the parser picked for docker output, which splits lines into columns at each run of two or
 * more white-space characters. A single space or a single tab stays inside a cell, so a title such
 * as "IMAGE ID" is one column. The first line gives the titles. In the table, blank lines are
 * dropped, short rows are padded with empty cells and extra fields are cut off. The cases and the
 * fixture check the table through the test helpers; the last test calls the registry's parser
 * directly and shows that its raw lines keep extra fields, so the cut to the header count happens
 * when the table is built.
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

// "IMAGE ID" has one space inside it, so it stays one title and the output has five columns.
const std::vector<std::string> kImageColumns{"REPOSITORY", "TAG", "IMAGE ID", "CREATED", "SIZE"};

// Each case holds a name, the raw output and the expected rows; "{}" means no rows at all.
// Example: in "x \ty", the space then the tab make a run of two, so it splits into "x" and "y". In
// "p\tq" the lone tab is not a gap.
const Case cases[] = {
    {"image list: two-word titles and ages stay whole",
     "REPOSITORY   TAG       IMAGE ID       CREATED         SIZE\n"
     "nginx        latest    605c77e624dd   2 years ago     141MB\n"
     "<none>       <none>    d1165f221234   14 months ago   13.3kB\n",
     rows(kImageColumns, {{"nginx", "latest", "605c77e624dd", "2 years ago", "141MB"},
                           {"<none>", "<none>", "d1165f221234", "14 months ago", "13.3kB"}})},
    {"header line and a line feed only give no rows", "REPOSITORY   TAG   IMAGE ID\n", {}},
    {"header line without a line feed gives no rows", "REPOSITORY   TAG   IMAGE ID", {}},
    {"empty output gives no rows", "", {}},
    {"blank lines between and after data lines are dropped, also spaces and CRs",
     "A  B\n\n1  2\n   \n\r\n3  4\n\n",
     rows({"A", "B"}, {{"1", "2"}, {"3", "4"}})},
    {"blank line right after the header is dropped too", "A  B\n \n1  2",
     rows({"A", "B"}, {{"1", "2"}})},
    {"header and data lines are trimmed before the column split",
     "   A  B  C   \n   1  2  3   \n",
     rows({"A", "B", "C"}, {{"1", "2", "3"}})},
    {"short line gets empty cells", "A  B  C\n1\n", rows({"A", "B", "C"}, {{"1", "", ""}})},
    {"extra fields are dropped", "A  B\n1  2  3  4\n", rows({"A", "B"}, {{"1", "2"}})},
    {"two spaces inside a value split it and shift the later cells",
     "ID  COMMAND  NAME\n1  \"sh -c  x\"  web\n", rows({"ID", "COMMAND", "NAME"}, {{"1", "\"sh -c", "x\""}})},
    {"single spaces and a single tab stay inside a cell", "A  B\nx y  p\tq\n", rows({"A", "B"}, {{"x y", "p\tq"}})},
    {"space then tab is a column gap", "A  B\nx \ty\n", rows({"A", "B"}, {{"x", "y"}})},
    {"a run of two multi-byte spaces is a column gap; one is not",
     "A\u3000\u3000B\nx\u00a0y\u2003\u2003z\n", rows({"A", "B"}, {{"x\u00a0y", "z"}})},
    {"CR line ends do not add columns", "A  B\r\n1  2\r\n", rows({"A", "B"}, {{"1", "2"}})},
    {"repeated title keeps its first place and the later value",
     "NAME  ID  NAME\na  1  b\n", rows({"NAME", "ID"}, {{"b", "1"}})},
};

// Every case runs under the command line "docker images"; the helper compares the table's rows
// with the expected ones.
TEST(DockerParser, cases)
{
    expectCases("docker images", cases);
}

TEST(DockerParser, containerListWithEmptyPortsColumn)
{
    // A stopped container has no ports: the gap before its name merges into one separator, so the
    // name stands under PORTS and NAMES is empty.
    const std::vector<std::string> columns{"CONTAINER ID", "IMAGE", "COMMAND", "CREATED", "STATUS", "PORTS", "NAMES"};
    // The fourth row shows the same shift: the restarting container has no ports, so "db" lands
    // under PORTS and NAMES stays empty.
    EXPECT_EQ(rowsOf("docker ps -a", fixture("docker/ps-all-with-empty-ports.txt")),
              rows(columns, {
                  {"4c01db0b339c", "nginx:1.25", "\"/docker-entrypoint.…\"", "2 hours ago", "Up 2 hours",
                   "0.0.0.0:8080->80/tcp, :::8080->80/tcp", "web"},
                  {"a1b2c3d4e5f6", "redis:7-alpine", "\"docker-entrypoint.s…\"", "3 days ago",
                   "Up 3 days (healthy)", "6379/tcp", "cache"},
                  {"0f9e8d7c6b5a", "alpine:3.19", "\"sleep infinity\"", "5 weeks ago", "Exited (137) 4 weeks ago",
                   "tender_morse", ""},
                  {"9d8c7b6a5f4e", "postgres:16", "\"docker-entrypoint.s…\"", "About a minute ago",
                   "Restarting (1) 12 seconds ago", "db", ""},
              }));
}

TEST(DockerParser, headersAndParsedLines)
{
    // This is the parser object itself, without the table step, so the checks below see the
    // headers and lines before they are fitted to the header count.
    const CommandParser &parser = ParserRegistry::fromCommandName("docker");
    // Only the first line counts for the headers, even when the output has no other.
    EXPECT_EQ(parser.getHeaders("  CONTAINER ID   NAMES  \n"), (std::vector<std::string>{"CONTAINER ID", "NAMES"}));
    // Empty output still has a first line, the empty one, so there is one empty title rather than
    // none.
    EXPECT_EQ(parser.getHeaders(""), std::vector<std::string>{""});
    // A leading line feed makes the first line empty, so the titles on the second line are never
    // read.
    EXPECT_EQ(parser.getHeaders("\nA  B\n"), std::vector<std::string>{""});
    // Short lines are filled up to the header count; long ones keep their extra fields.
    EXPECT_EQ(parser.parse("A  B  C\n1\n1  2  3  4").toVectors(),
              (std::vector<std::vector<std::string>>{{"1", "", ""}, {"1", "2", "3", "4"}}));
}

} // namespace
