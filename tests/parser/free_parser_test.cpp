/*
 * Checks the rows the parser picked for the command line "free -h" builds from free's table
 * output. Each case holds a name, the raw output, the headers expected and one list of cells per
 * expected row. The table goes to expectCases together with that command line. The cases cover the
 * usual and wide layouts, an unindented header, blank and whitespace-only lines, carriage returns,
 * and output too short to hold a data row.
 */
#include "parser_test_support.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::Cells;
using parser_test::rows;
using parser_test::rowsOf;

// The leading "" header stands for the blank indentation above the row labels, so "Mem:" and
// "Swap:" land in a column with an empty name.
const std::vector<std::string> kUsual = {"", "total", "used", "free", "shared", "buff/cache", "available"};

// A row with fewer values than headers, like Swap with three, expects "" in each trailing column.
// An unindented header has no "" column, so its data row keeps only as many cells as there are
// headers, and the last value is dropped.
const Case cases[] = {
    {"usual table: empty first header over the labels, short swap row",
     "               total        used        free      shared  buff/cache   available\n"
     "Mem:            23Gi       562Mi        22Gi        12Mi       768Mi        22Gi\n"
     "Swap:             0B          0B          0B\n",
     kUsual,
     {{"Mem:", "23Gi", "562Mi", "22Gi", "12Mi", "768Mi", "22Gi"}, {"Swap:", "0B", "0B", "0B", "", "", ""}}},
    {"wide variant has eight columns",
     "               total        used        free      shared     buffers       cache   available\n"
     "Mem:        24682120      576424    23588836       12712        7800      779096    24105696\n",
     {"", "total", "used", "free", "shared", "buffers", "cache", "available"},
     {{"Mem:", "24682120", "576424", "23588836", "12712", "7800", "779096", "24105696"}}},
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
    // The command line picks the parser; every case above goes through it.
    expectCases("free -h", cases);
}

} // namespace
