/*
 * Tests the parser for dpkg package lists. The titles come from the first line that starts,
 * unindented, with "||/" or "Name"; without one, five fixed fallback titles are used. Rows begin
 * at the first unindented line that starts with "ii" or "rc". From there on every line is a row,
 * blank lines and stray text included. Fields split at single white-space characters, and once a
 * line has more fields than titles, the last column takes the rest joined with single spaces. The
 * cases go through the table helper; the last test reads the registry parser's headers and raw
 * lines directly.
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

// The words of the title line, with "||/" kept as the first title, because the title line is split
// at single spaces.
const std::vector<std::string> kColumns{"||/", "Name", "Version", "Architecture", "Description"};
// Used when no line starts with "||/" or "Name", empty output included.
const std::vector<std::string> kFallbackColumns{"Status", "Name", "Version", "Arch", "Description"};

// The legend lines and the "+++-" rule come before any "ii" or "rc" line, so none of them becomes
// a row; the "||/" line inside the legend supplies kColumns.
const std::string kLegend =
    "Desired=Unknown/Install/Remove/Purge/Hold\n"
    "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
    "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
    "||/ Name           Version      Architecture Description\n"
    "+++-==============-============-============-=================================\n";

// Puts the legend in front so that the case gets kColumns as its titles.
std::string withLegend(const std::string &packages) { return kLegend + packages; }

// Example of the join: with three titles, "ii x y z" splits into four fields, which is one too
// many. The last two become "y z", while "ii x y" stays as it was split. Runs of spaces, tabs and
// multi-byte spaces inside the description collapse to one space.
const Case cases[] = {
    {"usual list: legend and rule give no rows, the description is whole with single spaces",
     withLegend("ii  adduser        3.134        all          add and remove   users and groups\n"
                "rc  libfoo1:amd64  1.0-1        amd64        a  removed\tlibrary\n"),
     rows(kColumns, {{"ii", "adduser", "3.134", "all", "add and remove users and groups"},
                      {"rc", "libfoo1:amd64", "1.0-1", "amd64", "a removed library"}})},
    {"other status markers before the first installed or removed package give no rows",
     withLegend("un  foo  <none>  <none>  (no description available)\n"
                "hi  bar  2.0     all     held package\n"
                "rc  baz  1.0     all     removed package\n"),
     rows(kColumns, {{"rc", "baz", "1.0", "all", "removed package"}})},
    {"after the first package every line is a row, blank and trailing text too",
     withLegend("ii  a  1  all  first\n"
                "hi  b  2  all  held\n"
                "iU  c  3  all  unpacked\n"
                "\n"
                "  \n"
                "some trailing text\n"),
     rows(kColumns, {{"ii", "a", "1", "all", "first"},
                      {"hi", "b", "2", "all", "held"},
                      {"iU", "c", "3", "all", "unpacked"},
                      {"", "", "", "", ""},
                      {"", "", "", "", ""},
                      {"some", "trailing", "text", "", ""}})},
    {"no column-title line gives the fallback headers", "ii  adduser  3.134  all  add users\n",
     rows(kFallbackColumns, {{"ii", "adduser", "3.134", "all", "add users"}})},
    {"an indented title line is not found; the trimmed first line is",
     "  ii  a  1  all  first\n  ||/ Name Version\n",
     rows(kFallbackColumns, {{"ii", "a", "1", "all", "first"}, {"||/", "Name", "Version", "", ""}})},
    {"an indented package line does not start the rows", withLegend(" ii  a  1  all  first\nrc  b  2  all  second\n"),
     rows(kColumns, {{"rc", "b", "2", "all", "second"}})},
    {"a title line starting with Name counts", "Name Version Description\nii a 1 some text here\n",
     rows({"Name", "Version", "Description"}, {{"ii", "a", "1 some text here"}})},
    {"title line but no package line gives no rows", kLegend, {}},
    {"empty output gives no rows", "", {}},
    {"short package line gets empty cells", withLegend("ii  a  1\n"), rows(kColumns, {{"ii", "a", "1", "", ""}})},
    {"exactly n fields are taken as split; n + 1 join their last two", "Name Version Description\nii x y\nii x y z\n",
     rows({"Name", "Version", "Description"}, {{"ii", "x", "y"}, {"ii", "x", "y z"}})},
    {"CR line ends do not reach the cells", "Name Ver Desc\r\nii x y z\r\n", rows({"Name", "Ver", "Desc"}, {{"ii", "x", "y z"}})},
    {"multi-byte white space separates and joins as one space", "Name Desc\nii\u00a0x\u3000y\u2003z\n",
     rows({"Name", "Desc"}, {{"ii", "x y z"}})},
};

// Every case runs under the command line "dpkg -l".
TEST(DpkgParser, cases)
{
    expectCases("dpkg -l", cases);
}

TEST(DpkgParser, notInstalledLinesBeforeTheFirstInstalled)
{
    // Only the one "ii" row is expected, so every line with another status before it is dropped.
    EXPECT_EQ(rowsOf("dpkg -l", fixture("dpkg/not-installed-lines-before-the-first-installed.txt")),
              rows(kColumns, {{"ii", "libapt-pkg6.0:amd64", "2.6.1", "amd64", "package management runtime library"}}));
}

TEST(DpkgParser, headersAndParsedLines)
{
    // This is the parser object itself, so the parse below gives raw lines, not the table.
    const CommandParser &parser = ParserRegistry::fromCommandName("dpkg");
    // Empty output has no title line, so the fallback titles come back.
    EXPECT_EQ(parser.getHeaders(""), kFallbackColumns);
    // The legend alone gives the real titles, even though it would give no rows.
    EXPECT_EQ(parser.getHeaders(kLegend), kColumns);
    // Every parsed line has exactly the header count of fields.
    EXPECT_EQ(parser.parse("Name B C\nii\nii x y z w\n\n").toVectors(),
              (std::vector<std::vector<std::string>>{{"ii", "", ""}, {"ii", "x", "y z w"}}));
    // "ii" starts the rows, so the empty line between it and "x" becomes an all-empty row. The
    // empty line at the very end of the previous call gave none.
    EXPECT_EQ(parser.parse("Name B C\nii\n\nx").toVectors(),
              (std::vector<std::vector<std::string>>{{"ii", "", ""}, {"", "", ""}, {"x", "", ""}}));
}

} // namespace
