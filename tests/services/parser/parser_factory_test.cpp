// The row builder and the generic whitespace parser, which every unknown command gets.
#include "parser_test_support.h"

#include "services/parser/generic_space_parser.h"

namespace {

using parser_test::Case;
using parser_test::expectCases;
using parser_test::rows;
using parser_test::rowsOf;
using parser_test::Rows;

// Each line splits at every white-space run. A leading run gives an empty first field, and a
// trailing run, a lone \r included, gives an empty last field. Rows are then cut or padded to the
// header count, so "  1 2" under A B C becomes "", "1", "2".
const Case genericCases[] = {
    {"header line and data lines", "A B C\n1 2 3\n4 5 6\n", rows({"A", "B", "C"}, {{"1", "2", "3"}, {"4", "5", "6"}})},
    {"empty output gives no rows", "", {}},
    {"single line gives no rows", "A B C", {}},
    {"header and line feed only gives no rows", "A B C\n", {}},
    {"short line gets empty cells", "A B C\n1\n", rows({"A", "B", "C"}, {{"1", "", ""}})},
    {"long line loses the extra fields", "A B\n1 2 3 4\n", rows({"A", "B"}, {{"1", "2"}})},
    {"indented line shifts one column right", "A B C\n  1 2\n", rows({"A", "B", "C"}, {{"", "1", "2"}})},
    {"indented header gives an empty first header", "  A B\n  1 2\n", rows({"", "A", "B"}, {{"", "1", "2"}})},
    {"empty lines are dropped", "A B\n\n1 2\n\n", rows({"A", "B"}, {{"1", "2"}})},
    {"line of spaces only stays, all cells empty", "A B C\n   \n", rows({"A", "B", "C"}, {{"", "", ""}})},
    {"carriage returns add an empty last column", "A B\r\n1 2\r\n",
     rows({"A", "B", ""}, {{"1", "2", ""}})},
    {"any white space run separates, multi-byte too", "A\tB\u00a0C\n1\u3000\u20032\v\f3\n",
     rows({"A", "B", "C"}, {{"1", "2", "3"}})},
    {"multi-byte text stays whole", "Name Größe\nÄpfel 日本語\n", rows({"Name", "Größe"}, {{"Äpfel", "日本語"}})},
    {"trailing white space gives an empty last field", "A B C\n1 2 \n", rows({"A", "B", "C"}, {{"1", "2", ""}})},
};

TEST(GenericSpaceParser, rows)
{
    // "uptime" has no parser registered, so these outputs go through the generic whitespace
    // parser.
    expectCases("uptime -p", genericCases);
}

TEST(GenericSpaceParser, headersAreTheUntrimmedFirstLine)
{
    const GenericSpaceParser parser;
    // Empty text still gives one header, the empty string.
    EXPECT_EQ(parser.getHeaders(""), std::vector<std::string>{""});
    // Only the first line is read. Its leading and trailing spaces each add an empty header.
    EXPECT_EQ(parser.getHeaders(" A  B \nx y"), (std::vector<std::string>{"", "A", "B", ""}));
    EXPECT_EQ(parser.getHeaders("A\r\n"), (std::vector<std::string>{"A", ""}));
}

TEST(GenericSpaceParser, parsedLinesKeepTheirOwnLength)
{
    const GenericSpaceParser parser;
    // parse returns the data lines without the header and without empty lines, and without
    // padding. " b c " keeps its four fields and " " gives two empty ones.
    EXPECT_EQ(parser.parse("H\na\n b c \n\n \n").toVectors(),
              (std::vector<std::vector<std::string>>{{"a"}, {"", "b", "c", ""}, {"", ""}}));
}

TEST(RowBuilder, repeatedHeaderIsOneColumnAtItsFirstPlaceWithTheLastValue)
{
    // A sits at positions 0 and 2. The column keeps A's first place but takes position 2's value,
    // "3" in the first row. The second row has no third field, so A is empty there.
    const ParsedTable table = ParserFactory::parse("uptime", "A B A C\n1 2 3 4\n5 6\n");
    EXPECT_EQ(table.columns(), (std::vector<std::string>{"A", "B", "C"}));
    const Rows expected = {
        {{"A", "3"}, {"B", "2"}, {"C", "4"}},
        // The last occurrence has no field here, so its "" wins over the first one's value.
        {{"A", ""}, {"B", "6"}, {"C", ""}},
    };
    EXPECT_EQ(table.toRows(), expected);
}

TEST(RowBuilder, repeatedEmptyHeadersFromIndentationAndLineEnds)
{
    // " A B\r": headers "", "A", "B", "" -> one "" column first, valued from the last position.
    EXPECT_EQ(rowsOf("uptime", " A B\r\n x y z\n"), (Rows{{{"", "z"}, {"A", "x"}, {"B", "y"}}}));
}

TEST(RowBuilder, resultWithoutRowsHasNoColumns)
{
    // Outputs without a data line: empty text, a header with no line feed, a header alone, and a
    // header followed only by empty lines, which are dropped.
    for (std::string_view output : {"", "A B C", "A B C\n", "A B\n\n\n"}) {
        SCOPED_TRACE(output);
        const ParsedTable table = ParserFactory::parse("uptime", output);
        EXPECT_EQ(table.rowCount(), 0u);
        EXPECT_EQ(table.columnCount(), 0u);
        EXPECT_TRUE(table.columns().empty());
        EXPECT_TRUE(table.toRows().empty());
    }
}

TEST(RowBuilder, everyRowHasEveryColumnInHeaderOrder)
{
    // "1" is padded to three cells, "1 2 3 4 5" is cut to three, and "\t" splits into empty fields
    // that pad to three empty cells.
    const ParsedTable table = ParserFactory::parse("uptime", "Z Y X\n1\n1 2 3 4 5\n\t\n");
    ASSERT_EQ(table.rowCount(), 3u);
    for (const ParsedTable::Row &row : table.toRows()) {
        ASSERT_EQ(row.size(), 3u);
        EXPECT_EQ(row[0].first, "Z");
        EXPECT_EQ(row[1].first, "Y");
        EXPECT_EQ(row[2].first, "X");
    }
    EXPECT_EQ(table.cell(0, 1), "");
    EXPECT_EQ(table.cell(1, 2), "3");
}

} // namespace
