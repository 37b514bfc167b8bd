// Several sources' rows as one table: the source's name first, the union of the columns in order
// of first appearance, empty cells where a source lacks a column.

#include "parser_test_support.h"

namespace {

using parser_test::rows;
using parser_test::Rows;

// One source: its name fills the first column of each of its rows, and its output is parsed under
// commandLine.
struct Source {
    std::string name;
    std::string commandLine;
    std::string output;
};

struct Case {
    const char *name;
    std::vector<Source> sources;
    Rows expected;
};

// Parses each source and merges the results under a first column named "Server". tables is
// reserved beforehand so push_back never reallocates, which keeps the pointers stored in named
// valid.
Rows merged(const std::vector<Source> &sources)
{
    std::vector<ParsedTable> tables;
    tables.reserve(sources.size());
    std::vector<ParsedTable::Source> named;
    for (const Source &source : sources) {
        tables.push_back(ParserFactory::parse(source.commandLine, source.output));
        named.push_back({source.name, &tables.back()});
    }
    return ParsedTable::merged(named, "Server").toRows();
}

// The command line "t" matches no parser, so each output is split on white space with the first
// line as headers. In the second case, source b's "C A" header puts its "4" under A, because each
// value follows its own header name, not its position.
const Case cases[] = {
    {"same columns: rows in source order, name first",
     {{"web1", "t", "FS SIZE USE\n/dev/sda1 98G 49%\n"}, {"web2", "t", "FS SIZE USE\n/dev/sdb1 1.8T 62%\ntmpfs 3.9G 0%\n"}},
     rows({"Server", "FS", "SIZE", "USE"},
          {{"web1", "/dev/sda1", "98G", "49%"}, {"web2", "/dev/sdb1", "1.8T", "62%"}, {"web2", "tmpfs", "3.9G", "0%"}})},
    {"different headers: the union in order of first appearance, missing cells empty",
     {{"a", "t", "A B\n1 2\n"}, {"b", "t", "C A\n3 4\n"}, {"c", "t", "B D\n5 6\n"}},
     rows({"Server", "A", "B", "C", "D"}, {{"a", "1", "2", "", ""}, {"b", "4", "", "3", ""}, {"c", "", "5", "", "6"}})},
    {"a source without rows adds no column",
     {{"a", "t", "A\n1\n"}, {"empty", "t", "X Y\n"}, {"b", "t", "A\n2\n"}},
     rows({"Server", "A"}, {{"a", "1"}, {"b", "2"}})},
    {"an output's own Server column is kept beside the source's",
     {{"a", "t", "Server Port\nnginx 80\n"}, {"b", "t", "Port\n22\n"}},
     rows({"Server", "Server (output)", "Port"}, {{"a", "nginx", "80"}, {"b", "", "22"}})},
    {"no source gives rows: no columns", {{"a", "t", "A\n"}, {"b", "t", ""}}, {}},
    {"no sources", {}, {}},
};

TEST(ParsedTableMerged, cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(merged(c.sources), c.expected);
    }
}

// Merging no sources gives zero columns, not even the "Server" column.
TEST(ParsedTableMerged, columnsOfAnEmptyResult)
{
    const ParsedTable empty = ParsedTable::merged({}, "Server");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.columnCount(), 0u);
}

} // namespace
