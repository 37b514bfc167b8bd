/*
 * Tests the unit-listing parser. After leading blank lines, the first line's fields are the
 * headers. Each later line is trimmed and split; with n headers, a line of more than n fields
 * keeps its first n - 1 as split and joins the rest with single spaces into the last cell. The
 * table ends at an unindented "Legend:" line or a "<ASCII digits> loaded units listed." footer,
 * and blank lines before that end become rows of empty cells.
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

const std::vector<std::string> kColumns{"UNIT", "LOAD", "ACTIVE", "SUB", "DESCRIPTION"};
// What a blank line inside the table gives: all five columns empty.
const std::vector<std::string> kEmptyRow{"", "", "", "", ""};
// Indented like a real listing. The indentation is trimmed away, so UNIT is the first header.
const std::string kHeader = "  UNIT         LOAD   ACTIVE SUB     DESCRIPTION\n";
// Seven fields under five headers, so the last three join into "Regular background program" with
// the double space collapsed.
const std::string kCron = "  cron.service loaded active running Regular  background program\n";
const std::vector<std::string> kCronRow{"cron.service", "loaded", "active", "running", "Regular background program"};

// Only the exact footer with an ASCII count ends the table. "2 unit files listed." and "N loaded
// units listed." are rows, and so is a lower-case "legend:". A footer or legend before the title
// leaves no rows at all.
const Case cases[] = {
    {"the footer ends the table", kHeader + kCron + "1 loaded units listed. Pass --all to see more.\nmore text\n",
     rows(kColumns, {kCronRow})},
    {"a legend line ends the table", kHeader + kCron + "Legend: LOAD -> loaded\n  ACTIVE -> active\n",
     rows(kColumns, {kCronRow})},
    {"a blank line before the end gives a row of empty cells", kHeader + kCron + "\n   \n12 loaded units listed.\n",
     rows(kColumns, {kCronRow, kEmptyRow, kEmptyRow})},
    {"no footer: every line after the title is a row", kHeader + kCron + "trailing note here\n",
     rows(kColumns, {kCronRow, {"trailing", "note", "here", "", ""}})},
    {"the end tests look at the line as split: indented footers and legends are rows",
     kHeader + kCron + " 3 loaded units listed.\n Legend: x\n",
     rows(kColumns, {kCronRow, {"3", "loaded", "units", "listed.", ""}, {"Legend:", "x", "", "", ""}})},
    {"the end tests are case-sensitive and need digits", kHeader + "legend: x\nN loaded units listed.\n loaded units listed.\n",
     rows(kColumns, {{"legend:", "x", "", "", ""}, {"N", "loaded", "units", "listed.", ""}, {"loaded", "units", "listed.", "", ""}})},
    {"only ASCII digits count in the footer", kHeader + "\uff13 loaded units listed.\n",
     rows(kColumns, {{"\uff13", "loaded", "units", "listed.", ""}})},
    {"a footer of another listing is a row",
     "UNIT FILE          STATE   VENDOR PRESET\ncron.service       enabled enabled\n\n2 unit files listed.\n",
     rows({"UNIT", "FILE", "STATE", "VENDOR", "PRESET"},
           {{"cron.service", "enabled", "enabled", "", ""}, {"", "", "", "", ""}, {"2", "unit", "files", "listed.", ""}})},
    {"a footer as the first line gives no rows", "0 loaded units listed.\nmore\n", {}},
    {"a legend as the first line gives no rows", "\n  Legend: x\n" + kHeader + kCron, {}},
    {"the title line and the footer only give no rows", kHeader + "0 loaded units listed.\n", {}},
    {"the title line only gives no rows", kHeader, {}},
    {"empty output gives no rows", "", {}},
    {"exactly n fields are taken as split; n + 1 join their last two", "A B C\nx y z\nx y z w\n",
     rows({"A", "B", "C"}, {{"x", "y", "z"}, {"x", "y", "z w"}})},
    {"CR line ends: footer still found, cells clean", "A B\r\nx y  z\r\n1 loaded units listed.\r\n",
     rows({"A", "B"}, {{"x", "y z"}})},
};

TEST(SystemctlParser, cases)
{
    expectCases("systemctl list-units", cases);
}

TEST(SystemctlParser, unitsWithLegendAndFooter)
{
    // A failed unit's status symbol is a field of its own: its values stand one column to the
    // right and its last state word begins the description.
    EXPECT_EQ(rowsOf("systemctl list-units", fixture("systemctl/units-with-legend-and-footer.txt")),
              rows(kColumns, {
                  {"proc-sys-fs-binfmt_misc.automount", "loaded", "active", "waiting",
                   "Arbitrary Executable File Formats File System Automount Point"},
                  {"-.mount", "loaded", "active", "mounted", "Root Mount"},
                  {"●", "apache2.service", "loaded", "failed", "failed The Apache HTTP Server"},
                  {"cron.service", "loaded", "active", "running", "Regular background program processing daemon"},
                  {"apt-daily.timer", "loaded", "active", "waiting", "Daily apt download activities"},
                  kEmptyRow,
              }));
}

// Each column note is split like a unit line: four fields as split, with the rest of the sentence
// joined into DESCRIPTION.
TEST(SystemctlParser, columnNotesBeforeFooterAreRows)
{
    EXPECT_EQ(rowsOf("systemctl", fixture("systemctl/column-notes-before-footer.txt")),
              rows(kColumns, {
                  {"-.mount", "loaded", "active", "mounted", "Root Mount"},
                  {"●", "apache2.service", "loaded", "failed", "failed The Apache HTTP Server"},
                  {"cron.service", "loaded", "active", "running", "Regular background program processing daemon"},
                  kEmptyRow,
                  {"LOAD", "=", "Reflects", "whether", "the unit definition was properly loaded."},
                  {"ACTIVE", "=", "The", "high-level", "unit activation state, i.e. generalization of SUB."},
                  {"SUB", "=", "The", "low-level", "unit activation state, values depend on unit type."},
                  kEmptyRow,
              }));
}

TEST(SystemctlParser, headersAndParsedLines)
{
    const CommandParser &parser = ParserRegistry::fromCommandName("systemctl");
    // A footer as the first line ends the table before any header, leaving a single empty header.
    EXPECT_EQ(parser.getHeaders("5 loaded units listed.\n"), std::vector<std::string>{""});
    // Leading blank lines are skipped and the title is trimmed, so no empty header appears.
    EXPECT_EQ(parser.getHeaders("\n\n   UNIT LOAD\nx y\n"), (std::vector<std::string>{"UNIT", "LOAD"}));
    // Every parsed line has exactly the header count of fields.
    EXPECT_EQ(parser.parse("A B C\nx\n\nx y z w\nLegend:").toVectors(),
              (std::vector<std::vector<std::string>>{{"x", "", ""}, {"", "", ""}, {"x", "y", "z w"}}));
}

} // namespace
