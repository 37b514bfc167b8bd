/*
 * Tests the parser registered for vmstat through the shared table-driven helpers. The first
 * non-blank line is a title, the second gives the column headers, and each later non-blank line
 * becomes a row split on any white space. A row with too few fields is padded with empty cells,
 * and one with too many loses the extra fields. A repeated title block is not recognised, so its
 * two lines come out as ordinary rows. getHeaders follows the same rule of the second non-blank
 * line.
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

// The group title line, which the parser skips as the first non-blank line.
const std::string kTitles = "procs -----------memory---------- ---swap-- -----io---- -system-- ------cpu-----\n";
// The header line that names the seventeen columns of kColumns.
const std::string kHeader = " r  b   swpd   free   buff  cache   si   so    bi    bo   in   cs us sy id wa st\n";
const std::vector<std::string> kColumns{"r", "b", "swpd", "free", "buff", "cache", "si", "so", "bi",
                                        "bo", "in", "cs", "us", "sy", "id", "wa", "st"};
const std::vector<std::string> kSample1{"1", "0", "0", "23741360", "5808", "749752", "0", "0", "349",
                                        "110", "65", "78", "4", "1", "95", "0", "0"};
const std::vector<std::string> kSample2{"0", "0", "0", "23741360", "5808", "749752", "0", "0", "0",
                                        "0", "87", "73", "0", "0", "100", "0", "0"};

// One sample under the two title lines. Each later line appends one more row in order.
const std::string kOneSample = kTitles + kHeader
    + " 1  0      0 23741360   5808 749752    0    0   349   110   65   78  4  1 95  0  0\n";
const std::string kTwoSamples = kOneSample
    + " 0  0      0 23741360   5808 749752    0    0     0     0   87   73  0  0 100  0  0\n";
// A long run repeats the two title lines between samples.
const std::string kRepeatedTitles = kOneSample + kTitles + kHeader
    + " 0  0      0 23741360   5808 749752    0    0     0     0   87   73  0  0 100  0  0\n";
// The blank lines here include ones holding only spaces, a tab, or a carriage return before the
// line break, and all of them count as blank.
const std::string kBlankLinesEverywhere = "\n  \n" + kTitles + "\r\n" + kHeader + "\t\n"
    + " 1  0      0 23741360   5808 749752    0    0   349   110   65   78  4  1 95  0  0\n\n";

// Each case gives the command output and the expected header and rows. {} means no table at all.
const Case cases[] = {
    {"one sample gives one row", kOneSample, rows(kColumns, {kSample1})},
    {"samples give rows in order", kTwoSamples, rows(kColumns, {kSample1, kSample2})},
    {"repeated title lines give rows of their words", kRepeatedTitles,
     rows(kColumns, {kSample1,
                      {"procs", "-----------memory----------", "---swap--", "-----io----", "-system--",
                       "------cpu-----", "", "", "", "", "", "", "", "", "", "", ""},
                      kColumns, kSample2})},
    {"blank lines anywhere are ignored, also before the title line", kBlankLinesEverywhere,
     rows(kColumns, {kSample1})},
    {"two non-blank lines give no rows", kTitles + kHeader, {}},
    {"two non-blank lines among blank ones give no rows", "\n" + kTitles + "\n\n" + kHeader + "\n", {}},
    {"one line gives no rows", kTitles, {}},
    {"empty output gives no rows", "", {}},
    {"short sample gets empty cells; a long one loses its extra fields", "t\nA B C\n1\n1 2 3 4\n",
     rows({"A", "B", "C"}, {{"1", "", ""}, {"1", "2", "3"}})},
    {"any white space separates, also single tabs and no-break spaces", "t\nA\tB\u00a0C\n1\u20032\t 3\n",
     rows({"A", "B", "C"}, {{"1", "2", "3"}})},
};

TEST(VmstatParser, cases)
{
    // Runs every case under the command line "vmstat 1 3".
    expectCases("vmstat 1 3", cases);
}

TEST(VmstatParser, diskStatisticsShiftUnderTheirHeaders)
{
    // The disk name has no column title, so every value stands one header to the right and the
    // last is dropped; the repeated read and write titles keep the values of the write group.
    const std::vector<std::string> columns{"total", "merged", "sectors", "ms", "cur", "sec"};
    EXPECT_EQ(rowsOf("vmstat -d", fixture("vmstat/disk-name-column.txt")),
              rows(columns, {{"0", "0", "0", "0", "0", "0"}, {"8397", "20963", "5511", "1034952", "4264", "0"}}));
}

TEST(VmstatParser, headers)
{
    const CommandParser &parser = ParserRegistry::fromCommandName("vmstat");
    // The leading blank line and the title are skipped, and the header line is split with its
    // outer spaces dropped.
    EXPECT_EQ(parser.getHeaders("\n  title\n\n  A  B \n"), (std::vector<std::string>{"A", "B"}));
    // Only one non-blank line precedes the whitespace line, so there is no header line and the
    // result is empty.
    EXPECT_EQ(parser.getHeaders("title\n \n"), std::vector<std::string>{});
    EXPECT_EQ(parser.getHeaders(""), std::vector<std::string>{});
}

} // namespace
