/*
 * Tests the parser for lscpu, which cuts each line at its first colon into a trimmed name and
 * value. A line without a colon becomes a name with an empty value. Blank lines at the start and
 * the end are dropped, but each blank line inside becomes an empty row. Output that is empty or
 * only white space gives one empty row. Trimming covers carriage returns, next-line characters and
 * multi-byte spaces.
 */
#include "parser_test_support.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::Cells;
using parser_test::fixture;
using parser_test::rows;
using parser_test::rowsOf;

// Two fixed titles, used for every output.
const std::vector<std::string> kHeaders = {"Field", "Value"};

// Example: "Time: 12:00:01" is cut only at its first colon, so the value keeps "12:00:01" whole.
const Case cases[] = {
    {"name and value trimmed", "Architecture:        x86_64\nCPU(s):   8\n",
     kHeaders, {{"Architecture", "x86_64"}, {"CPU(s)", "8"}}},
    {"only the first colon separates", "Time: 12:00:01\nCPU NODE L1d:L1i:L2:L3 ONLINE\n",
     kHeaders, {{"Time", "12:00:01"}, {"CPU NODE L1d", "L1i:L2:L3 ONLINE"}}},
    {"section line gives its name and an empty value", "Caches (sum of all):\n  L1d:  256 KiB\n",
     kHeaders, {{"Caches (sum of all)", ""}, {"L1d", "256 KiB"}}},
    {"line without a colon is a name with an empty value", "  no colon here  \n", kHeaders, {{"no colon here", ""}}},
    {"empty output gives one empty row", "", kHeaders, {{"", ""}}},
    {"white-space output gives one empty row", " \n\t\n", kHeaders, {{"", ""}}},
    {"outer blank lines give nothing, an inner one an empty row", "\n\n  \nA: 1\n\n   \nB: 2\n\n",
     kHeaders, {{"A", "1"}, {"", ""}, {"", ""}, {"B", "2"}}},
    {"carriage returns and next-line characters are trimmed", "\u0085A: 1\r\nB:\u0085\r\n\u0085",
     kHeaders, {{"A", "1"}, {"B", ""}}},
    {"empty name", ": value", kHeaders, {{"", "value"}}},
    {"multi-byte spaces trimmed, multi-byte text kept", "Modellname:\u3000Ryzen™ 7\u00a0\n", kHeaders, {{"Modellname", "Ryzen™ 7"}}},
};

TEST(LscpuParser, rows)
{
    // Every case runs under the command line "lscpu".
    expectCases("lscpu", cases);
}

// Here the column spacing stays inside the cells: only the outer ends of each part are trimmed,
// not the runs within it.
TEST(LscpuParser, tableWithoutNameValueLinesSplitsAtTheFirstColon)
{
    // The per-CPU table is not name-value text: every line is cut at its first colon.
    EXPECT_EQ(rowsOf("lscpu -e", fixture("lscpu/extended-list-colons-in-columns.txt")),
              rows(kHeaders, {{"CPU NODE SOCKET CORE L1d", "L1i:L2:L3 ONLINE"},
                              {"0    0      0    0 0", "0:0:0          yes"},
                              {"1    0      0    1 1", "1:1:0          yes"}}));
}

} // namespace
