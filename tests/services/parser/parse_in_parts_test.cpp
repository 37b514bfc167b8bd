// Parsing in parts gives the same rows as parsing the whole output, for every parser: those that
// read lines on their own are cut at every possible size, the others stay whole.

#include "parser_test_support.h"

#include "services/parser/command_type.h"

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
    {"sockets with blank lines (not cut)", "ss -t", "State Recv-Q\n\nESTAB 0\n\n"},
    {"units with a footer (not cut)", "systemctl", "UNIT LOAD\na.service loaded\n\n1 loaded units listed.\n"},
};

TEST(ParseInParts, sameRowsAsTheWholeParse)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rows whole = parser_test::rowsOf(c.commandLine, c.output);
        for (std::size_t size = 1; size <= c.output.size(); ++size) {
            SCOPED_TRACE(size);
            ASSERT_EQ(joined(ParserFactory::parseInParts(c.commandLine, c.output, 64, size)), whole);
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
            ASSERT_EQ(joined(ParserFactory::parseInParts(commandLine, output, 8, size)), whole) << size;
    }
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
