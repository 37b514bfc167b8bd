/*
 * Tests the parser for long ls listings, which always has the same nine titles. An unindented line
 * that starts with the lowercase text "total" is skipped. Other lines split at white space,
 * multi-byte spaces included, into eight fields. The rest of the line after the separator behind
 * the eighth field, trimmed at both ends, becomes Name, while runs and tabs inside it stay. A line
 * with no separator after its eighth field is skipped. Leading indentation counts as a separator,
 * so an indented line starts with an empty field and every value moves one title right. Device
 * numbers split into two fields the same way.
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

// The nine fixed titles; a line's values are placed by position only, never checked against these.
const std::vector<std::string> kHeaders = {"Permissions", "Links", "Owner", "Group", "Size",
                                           "Month", "Day", "TimeOrYear", "Name"};

// Pairs every row of cells with the nine fixed titles.
Rows lsRows(const Cells &cells) { return rows(kHeaders, cells); }

// Example of placing by position: in "... 2020 Jan  1  2020 2020 notes", the fifth field is 2020
// and the eighth field is 2020. Name is whatever comes after the eighth field, so it is "2020
// notes".
const Case cases[] = {
    {"summary and blank lines give no row",
     "total 8\n\n \t\n-rw-r--r-- 1 root root 0 Dec 17 00:29 x\n",
     kHeaders, {{"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "x"}}},
    {"summary test is case-sensitive", "Total 1 2 3 4 5 6 7 8\n", kHeaders, {{"Total", "1", "2", "3", "4", "5", "6", "7", "8"}}},
    {"any line beginning with total is skipped", "totally 1 root root 0 Dec 17 00:29 x\n", kHeaders, {}},
    {"indented summary is not a summary", " total 8 a b c d e f g\n", kHeaders, {{"", "total", "8", "a", "b", "c", "d", "e", "f g"}}},
    {"plain listing gives no rows", "bin\nboot\ndev\n", kHeaders, {}},
    {"eight fields are too few", "-rw-r--r-- 1 root root 0 2026-12-17 00:29 x\n", kHeaders, {}},
    {"empty output", "", kHeaders, {}},
    {"name keeps inner runs and tabs, loses its ends",
     "-rw-r--r-- 1 root root 0 Dec 17 00:29   my  file\tname  \n",
     kHeaders, {{"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "my  file\tname"}}},
    {"size equal to the year: the name is only what follows the eighth field",
     "-rw-r--r-- 1 root root 2020 Jan  1  2020 2020 notes\n",
     kHeaders, {{"-rw-r--r--", "1", "root", "root", "2020", "Jan", "1", "2020", "2020 notes"}}},
    {"device numbers push every value one header right",
     "crw-rw-rw- 1 root root 1,   3 Dec 17 00:18 null\n",
     kHeaders, {{"crw-rw-rw-", "1", "root", "root", "1,", "3", "Dec", "17", "00:18 null"}}},
    {"indented line gets an empty first field",
     "  -rw-r--r-- 1 root root 0 Dec 17 00:29 x\n",
     kHeaders, {{"", "-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29 x"}}},
    {"white space after the eighth field makes an empty name",
     "-rw-r--r-- 1 root root 0 Dec 17 00:29 \n",
     kHeaders, {{"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", ""}}},
    {"carriage return leaves the name", "-rw-r--r-- 1 root root 0 Dec 17 00:29 x y\r\n",
     kHeaders, {{"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "x y"}}},
    {"multi-byte spaces separate fields and are trimmed from the name, kept inside it",
     "-rw-r--r--\u00a01 root root 0 Dec 17\u300000:29\u2003a\u00a0b\u3000\n",
     kHeaders, {{"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "a\u00a0b"}}},
    {"non-space multi-byte text in the name",
     "-rw-r--r-- 1 jörg staff 0 Dec 17 00:29 Übersicht – 日本.txt\n",
     kHeaders, {{"-rw-r--r--", "1", "jörg", "staff", "0", "Dec", "17", "00:29", "Übersicht – 日本.txt"}}},
};

TEST(LsParser, rows)
{
    // Every case runs under the command line "ls -la".
    expectCases("ls -la", cases);
}

TEST(LsParser, headersAreFixed)
{
    // A table from empty output has no columns, although the case with empty output lists the
    // titles for its zero rows.
    EXPECT_EQ(ParserFactory::parse("ls", "").columnCount(), 0u);
    // One line with a ninth field gives a table with the fixed titles.
    EXPECT_EQ(ParserFactory::parse("ls", "drwxr-xr-x 2 a b 0 Jan 1 2020 x").columns(), kHeaders);
}

TEST(LsParser, namesWithSpacesAndLinks)
{
    // Inner double spaces in names survive, as in "a  b", and a link keeps " -> target" inside
    // Name.
    EXPECT_EQ(rowsOf("ls -la", fixture("ls/names-with-spaces-and-links.txt")),
              lsRows({
                  {"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "lead"},
                  {"drwxr-xr-x", "2", "root", "root", "4096", "Dec", "17", "00:29", "."},
                  {"drwxr-xr-x", "4", "root", "root", "4096", "Dec", "17", "00:29", ".."},
                  {"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "a  b"},
                  {"lrwxrwxrwx", "1", "root", "root", "4", "Dec", "17", "00:29", "link to a -> a  b"},
                  {"-rw-r--r--", "1", "root", "root", "0", "Jan", "1", "2020", "old"},
                  {"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "trail"},
                  {"-rw-r--r--", "1", "root", "root", "0", "Dec", "17", "00:29", "x"},
              }));
}

TEST(LsParser, deviceFiles)
{
    // Each device line has "major," and minor as two fields, so the date moves one title right and
    // the time and name merge in the last column.
    EXPECT_EQ(rowsOf("ls -l /dev", fixture("ls/device-files.txt")),
              lsRows({
                  {"drwxr-xr-x", "10", "root", "root", "200", "Dec", "17", "00:18", "cpu"},
                  {"lrwxrwxrwx", "1", "root", "root", "13", "Dec", "17", "00:18", "fd -> /proc/self/fd"},
                  {"brw-------", "1", "root", "root", "7,", "0", "Dec", "17", "00:18 loop0"},
                  {"crw-rw-rw-", "1", "root", "root", "1,", "3", "Dec", "17", "00:18 null"},
                  {"crw-------", "1", "root", "root", "4,", "0", "Dec", "17", "00:18 tty0"},
                  {"crw-rw-rw-", "1", "root", "root", "1,", "5", "Dec", "17", "00:18 zero"},
              }));
}

// The "trail" row shows a space after the eighth field giving an empty Name; "mtab" keeps "->
// /proc/mounts" whole as its Name.
TEST(LsParser, twoFieldTimeStyleKeepsOnlyLinesWithSpacesAfterTheName)
{
    // Date and time take two fields here, so a plain name is the eighth field and the line is
    // skipped; a link or a name with a space reaches nine fields and shifts.
    EXPECT_EQ(rowsOf("ls -la --time-style=long-iso", fixture("ls/long-iso-time-style.txt")),
              lsRows({
                  {"lrwxrwxrwx", "1", "root", "root", "12", "2026-10-15", "22:25", "mtab", "-> /proc/mounts"},
                  {"-rw-r--r--", "1", "root", "root", "0", "2026-12-17", "00:29", "a", "b"},
                  {"lrwxrwxrwx", "1", "root", "root", "4", "2026-12-17", "00:29", "link", "to a -> a  b"},
                  {"-rw-r--r--", "1", "root", "root", "0", "2026-12-17", "00:29", "trail", ""},
              }));
}

} // namespace
