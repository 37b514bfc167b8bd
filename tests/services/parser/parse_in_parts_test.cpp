// Parsing in parts gives the same rows as parsing the whole output, for every parser: those that
// read lines on their own are cut at every possible size and at every line, the others stay
// whole; the parts joined into one table give those rows too.

#include "parser_test_support.h"

#include "services/parser/command_parser.h"
#include "services/parser/command_type.h"
#include "services/parser/text_rules.h"

#include <filesystem>

namespace {

using parser_test::Rows;

Rows joined(const std::vector<ParsedTable> &parts)
{
    Rows rows;
    for (const ParsedTable &part : parts)
        for (ParsedTable::Row &row : part.toRows())
            rows.push_back(std::move(row));
    return rows;
}

// Outputs that put the cut next to what the parsers treat specially.
struct Case {
    const char *name;
    const char *commandLine;
    std::string output;
};

const Case cases[] = {
    {"listing with blank, total and short lines", "ls -la",
     "total 8\n-rw-r--r-- 1 u g 5 Jan  1 10:00 a b\n\n   \ntotal 0\nshort line\n"
     "lrwxrwxrwx 1 u g 5 Jan  1 10:00 l -> t\n-rw-r--r-- 1 u g 5 Jan  1 2020 last"},
    {"generic with empty, blank and CRLF lines", "names -x", "A B\r\n1 2\r\n\n \r\n3\r\n4 5 6\r\n"},
    {"generic header only", "names", "A B\n"},
    {"process table with indented header", "ps aux", "  PID CMD\n  1 init  splash\n\n 22 sh -c x\n333\n"},
    {"memory table", "free -m", "       total used\nMem: 1 2\n\n   \nSwap: 3\n"},
    {"disk usage with blank lines and a long device", "df -h",
     "Filesystem Size Mounted on\n/dev/a 1G /\n\n/dev/very-long-name\n 2G /mnt/x y\n"},
    {"containers with short lines", "docker ps", "ID  NAME  PORTS\n1  a\n\n2  b  80/tcp\n"},
    {"vmstat with blank lines and repeated headers", "vmstat 1",
     "\nprocs -mem-\n r b\n 1 2\n\nprocs -mem-\n r b\n 3 4 5\n"},
    {"vmstat with only two non-blank lines", "vmstat", "title\nr b\n\n"},
    {"sockets with blank lines", "ss -t", "\n  State Recv-Q\n\nESTAB 0\n  \n\nLISTEN 1 2 3\n\n"},
    {"sockets under a title line", "netstat -i", "Kernel table\nIface MTU RX\nlo 65536 1\n\n"},
    {"units with a blank line before the footer", "systemctl",
     "  UNIT LOAD DESCRIPTION\na.service loaded A  b\n\nLOAD = x\n\n1 loaded units listed.\nmore\n"},
    {"units whose last line is blank before the legend", "systemctl", "UNIT LOAD\na.service loaded\n \nLegend: x\n"},
    {"packages after a legend and odd markers", "dpkg -l",
     "Desired=Unknown\n||/ Name Version Arch Description\n+++-===\nhi held 1 all x\nii a 1 all the  a\n\n"
     "hi b 2\nrc c 3 all gone\n  \nNotes at the end\n"},
    {"packages without a title line", "dpkg", "ii a 1 all one\nii b\n"},
    {"cpu fields with blank lines inside", "lscpu", "\n\nArch: x86\n\n  \nFlags: a:b\nNo colon\n\n"},
};

// The rows of the whole parse, in parts and as one joined table.
void expectSameRows(std::string_view commandLine, std::string_view output, std::size_t parts, std::size_t minPartBytes,
    const Rows &whole)
{
    ASSERT_EQ(joined(ParserFactory::parseInParts(commandLine, output, parts, minPartBytes)), whole);
    const ParsedTable table = ParserFactory::parseTable(commandLine, output, parts, minPartBytes);
    ASSERT_EQ(table.toRows(), whole);
    ASSERT_EQ(table.columns(), ParserFactory::parse(commandLine, output).columns());
}

TEST(ParseInParts, sameRowsAsTheWholeParse)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rows whole = parser_test::rowsOf(c.commandLine, c.output);
        for (std::size_t size = 1; size <= c.output.size(); ++size) {
            SCOPED_TRACE(size);
            expectSameRows(c.commandLine, c.output, 64, size, whole);
        }
    }
}

TEST(ParseInParts, fixturesUnderTheirOwnParser)
{
    const std::filesystem::path root = QUORLEN_FIXTURES;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        SCOPED_TRACE(relative);
        const std::string commandLine = entry.path().parent_path().filename().string() + " -x";
        const std::string output = parser_test::fixture(relative);
        const Rows whole = parser_test::rowsOf(commandLine, output);
        for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{40}, output.size() / 3 + 1})
            expectSameRows(commandLine, output, 8, size, whole);
        // Every part count up to one part per line, the last being a cut at every line.
        const std::size_t lines = text::lineCount(output);
        for (std::size_t parts = 1; parts <= lines + 1; ++parts) {
            SCOPED_TRACE(parts);
            expectSameRows(commandLine, output, parts, 1, whole);
        }
        expectSameRows(commandLine, output, output.size(), 1, whole);
    }
}

// Where a parser reads its lines on their own, a cut into one part per byte still gives one
// run per line: every line border is a cut.
TEST(ParseInParts, everyLineIsAPartWhenCutAtEveryByte)
{
    const std::string output = "h1 h2\na 1\n\nb 2\nc 3\n";
    EXPECT_EQ(OutputRuns("names", output, output.size(), 1).size(), 5u);
    EXPECT_EQ(OutputRuns("lscpu", "a: 1\nb: 2\nc: 3", 64, 1).size(), 3u);
    EXPECT_EQ(OutputRuns("ss", "A B\n1 2\n3 4\n", 64, 1).size(), 2u) << "the trimmed output";
}

// A parser that states only where its independent lines start gets head and body from that
// offset, and each run parsed after a copy of the head: the runs still join up to its whole parse.
TEST(ParseInParts, parsersGivingOnlyTheOffsetOfTheirLinesStillCut)
{
    class FirstLineHeaders final : public CommandParser {
    public:
        std::vector<std::string> getHeaders(std::string_view output) const override
        {
            return text::words(text::firstLine(output));
        }
        ParsedLines parse(std::string_view output) const override
        {
            ParsedLines lines;
            const std::size_t width = text::fieldCount(text::firstLine(output));
            text::forEachLineAfterFirst(output, [&](std::string_view line) {
                if (line.empty())
                    return;
                lines.addLine(text::fieldSplit(line));
                lines.padLine(width);
            });
            return lines;
        }
        std::size_t independentLinesFrom(std::string_view output) const override { return afterHeaderLine(output); }
    } parser;

    const std::string output = "A B C\n1 2\n\n 3 4 5 6\n7\n\n";
    const std::vector<std::vector<std::string>> whole = parser.parse(output).toVectors();
    const std::optional<CommandParser::Sections> sections = parser.independentLines(output);
    ASSERT_TRUE(sections);
    EXPECT_EQ(sections->head, "A B C\n");
    EXPECT_EQ(parser.parseBody(sections->head, sections->body).toVectors(), whole);
    // Cut at every line feed of the body, each dropped.
    std::vector<std::vector<std::string>> joined;
    text::forEachLine(sections->body, [&](std::string_view run) {
        for (auto &line : parser.parseBody(sections->head, run).toVectors())
            joined.push_back(std::move(line));
    });
    EXPECT_EQ(joined, whole);
    EXPECT_FALSE(parser.independentLines("A B C")) << "no line after the header";
}

TEST(ParseInParts, cutsOnlyLargeOutputsOfLineByLineParsers)
{
    const std::string listing = "-rw-r--r-- 1 u g 5 Jan  1 10:00 a\n"
                                "-rw-r--r-- 1 u g 5 Jan  1 10:00 b\n"
                                "-rw-r--r-- 1 u g 5 Jan  1 10:00 c\n";
    EXPECT_EQ(ParserFactory::parseInParts("ls", listing, 3, 1).size(), 3u);
    EXPECT_EQ(ParserFactory::parseInParts("ls", listing, 3).size(), 1u) << "smaller than a part";
    EXPECT_EQ(ParserFactory::parseInParts("ls", listing, 1, 1).size(), 1u);
    EXPECT_EQ(ParserFactory::parseInParts("ip a", "1: lo: x\n    inet 1/8\n2: e: y\n    inet 2/8\n", 4, 1).size(), 1u);
}

} // namespace
