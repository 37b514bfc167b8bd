/*
 * Tests the parser for free. The first line, split into words, gives the titles, and its leading
 * indentation adds an empty first title above the row labels. Data lines are trimmed, split into
 * words and padded with empty cells up to the title count. Empty lines are dropped, while a line
 * of spaces gives an all-empty row. Output with only one line gives no rows.
 */
#include "parser_test_support.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::Cells;
using parser_test::rows;
using parser_test::rowsOf;

// The first title is empty because the usual header line starts with spaces; "Mem:" and "Swap:"
// fall under it.
const std::vector<std::string> kUsual = {"", "total", "used", "free", "shared", "buff/cache", "available"};

// Each case has a name, the output, the expected titles and the cells. Example: "total used free"
// has no indentation, so "Mem: 10 5 5" puts "Mem:" under total, 10 under used and 5 under free,
// and the last 5 has no title left.
const Case cases[] = {
    {"usual table: empty first header over the labels, short swap row",
     "               total        used        free      shared  buff/cache   available\n"
     "Mem:            15Gi       4.2Gi       8.1Gi       312Mi       3.1Gi        10Gi\n"
     "Swap:          2.0Gi          0B       2.0Gi\n",
     kUsual,
     {{"Mem:", "15Gi", "4.2Gi", "8.1Gi", "312Mi", "3.1Gi", "10Gi"}, {"Swap:", "2.0Gi", "0B", "2.0Gi", "", "", ""}}},
    {"wide variant has eight columns",
     "               total        used        free      shared     buffers       cache   available\n"
     "Mem:        16273512     4410244     8472116      319548      221340     3169812    11531452\n",
     {"", "total", "used", "free", "shared", "buffers", "cache", "available"},
     {{"Mem:", "16273512", "4410244", "8472116", "319548", "221340", "3169812", "11531452"}}},
    {"header not indented: labels sit under the first name, values shift left",
     "total used free\nMem: 10 5 5\n", {"total", "used", "free"}, {{"Mem:", "10", "5"}}},
    {"line of spaces only gives an all-empty row", "  a b\n    \n", {"", "a", "b"}, {{"", "", ""}}},
    {"empty lines dropped", "  a b\n\nMem: 1 2\n\n", {"", "a", "b"}, {{"Mem:", "1", "2"}}},
    {"data lines are trimmed: indentation does not shift", "  a b\n   Mem: 1 2\t\n", {"", "a", "b"},
     {{"Mem:", "1", "2"}}},
    // The header line is not trimmed: "\r" adds a second "" header, whose position (past the
    // trimmed data) is empty and wins over the label's.
    {"carriage returns empty the label column", "  a b\r\nMem: 1 2\r\n", {"", "a", "b"}, {{"", "1", "2"}}},
    {"single line gives no rows", "  total used", {}, {}},
    {"empty output gives no rows", "", {}, {}},
};

TEST(FreeParser, rows)
{
    // Every case runs under the command line "free -h".
    expectCases("free -h", cases);
}

} // namespace
