/*
 * Tests the process-listing parser. The first line gives the headers. With k headers, each data
 * line is split into at most k fields, and the last field takes the rest of the line with each
 * white-space run turned into one space. Table cases run under "ps aux", and fixture files cover a
 * full listing and an indented header under "ps -eo".
 */
#include "parser_test_support.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::Cells;
using parser_test::fixture;
using parser_test::rows;
using parser_test::rowsOf;
using parser_test::Rows;

// "1 /sbin/init  splash \t quiet" under two headers gives "1" and "/sbin/init splash quiet". Under
// a single header the whole line is one field, so leading and trailing runs each shrink to one
// space. A trailing \r becomes such a space too, as in "b ".
const Case cases[] = {
    {"command keeps its arguments, runs of spaces become one", "PID CMD\n1 /sbin/init  splash \t quiet\n",
     {"PID", "CMD"}, {{"1", "/sbin/init splash quiet"}}},
    {"exactly k fields gets an empty last cell", "A B C\n1 2\n", {"A", "B", "C"}, {{"1", "2", ""}}},
    {"shorter line fills the first cells", "A B C D\n1\n", {"A", "B", "C", "D"}, {{"1", "", "", ""}}},
    {"single-word header: each line whole, ends keep one space", "COMMAND\n  a   b \nx\n",
     {"COMMAND"}, {{" a b "}, {"x"}}},
    {"single line gives no rows", "PID CMD", {}, {}},
    {"empty output gives no rows", "", {}, {}},
    {"empty lines dropped, white-space lines kept", "A B C\n\n \t\n", {"A", "B", "C"}, {{"", "", ""}}},
    {"white-space line under a single-word header", "CMD\n   \n", {"CMD"}, {{" "}}},
    {"carriage returns: extra empty header, command ends in a space", "PID CMD\r\n1 a b\r\n",
     {"PID", "CMD", ""}, {{"1", "a", "b "}}},
    {"multi-byte spaces separate and join as one space", "PID CMD\n1\u00a0a\u3000\u3000b\u2003c\n",
     {"PID", "CMD"}, {{"1", "a b c"}}},
    {"multi-byte text in the command", "USER CMD\njörg vim Überblick.txt 日本\n",
     {"USER", "CMD"}, {{"jörg", "vim Überblick.txt 日本"}}},
};

TEST(PsAuxParser, rows)
{
    expectCases("ps aux", cases);
}

TEST(PsAuxParser, elevenColumnsWithTheCommandWhole)
{
    // A full eleven-column listing in which a command with spaces stays in one COMMAND cell.
    EXPECT_EQ(rowsOf("ps aux", fixture("ps/aux-command-with-spaces.txt")),
              rows({"USER", "PID", "%CPU", "%MEM", "VSZ", "RSS", "TTY", "STAT", "START", "TIME", "COMMAND"},
                   {{"root", "2", "0.0", "0.0", "0", "0", "?", "S", "00:18", "0:00", "[kthreadd]"},
                    {"root", "13030", "0.0", "0.0", "2920", "1772", "?", "S", "00:31", "0:00", "my prog x 30"}}));
}

TEST(PsAuxParser, indentedHeaderAndAnUnindentedLineShiftedLeft)
{
    // The header's indentation gives an empty first header; a process id that fills its column
    // has no indentation, so that line's values sit one column to the left.
    EXPECT_EQ(rowsOf("ps -eo pid,args", fixture("ps/indented-header-wide-pid.txt")),
              rows({"", "PID", "COMMAND"}, {{"", "2", "[kthreadd]"}, {"13030", "my", "prog x 30"}}));
}

} // namespace
