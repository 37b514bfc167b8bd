#include "table_writers.h"

#include "cpu_sets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>

namespace {

using Lines = std::vector<std::vector<std::string>>;

ParsedTable makeTable(const std::vector<std::string> &headers, const Lines &lines)
{
    ParsedLines parsed;
    for (const auto &line : lines)
        parsed.addLine(line);
    return ParsedTable(headers, std::move(parsed));
}

std::string written(const ParsedTable &table, OutputFormat format, std::size_t capacity = OutputBuffer::kDefaultCapacity)
{
    std::string text;
    OutputBuffer out(&text, capacity);
    writeTable(table, format, out);
    EXPECT_TRUE(out.flush());
    return text;
}

// Cells that each format has to treat with care.
const ParsedTable awkward = makeTable({"Name", "Note, \"quoted\"", "Path"}, {
    {"\u540d\u524d", "a,b", "C:\\dir"},
    {"say \"hi\"", "tab\there", "two\nlines\r"},
    {"caf\u00e9", "", "\x1b[31m"},
    {"short"}, // a line with fewer fields: the missing cells are ""
});

struct FormatCase {
    const char *name;
    OutputFormat format;
    std::string expected;
};

const FormatCase formatCases[] = {
    {"json", OutputFormat::json,
     "[\n"
     "{\"Name\":\"\u540d\u524d\",\"Note, \\\"quoted\\\"\":\"a,b\",\"Path\":\"C:\\\\dir\"},\n"
     "{\"Name\":\"say \\\"hi\\\"\",\"Note, \\\"quoted\\\"\":\"tab\\there\",\"Path\":\"two\\nlines\\r\"},\n"
     "{\"Name\":\"caf\u00e9\",\"Note, \\\"quoted\\\"\":\"\",\"Path\":\"\\u001b[31m\"},\n"
     "{\"Name\":\"short\",\"Note, \\\"quoted\\\"\":\"\",\"Path\":\"\"}\n"
     "]\n"},
    {"csv", OutputFormat::csv,
     "Name,\"Note, \"\"quoted\"\"\",Path\r\n"
     "\u540d\u524d,\"a,b\",C:\\dir\r\n"
     "\"say \"\"hi\"\"\",tab\there,\"two\nlines\r\"\r\n"
     "caf\u00e9,,\x1b[31m\r\n"
     "short,,\r\n"},
    {"tsv", OutputFormat::tsv,
     "Name\tNote, \"quoted\"\tPath\n"
     "\u540d\u524d\ta,b\tC:\\\\dir\n"
     "say \"hi\"\ttab\\there\ttwo\\nlines\\r\n"
     "caf\u00e9\t\t\x1b[31m\n"
     "short\t\t\n"},
    {"table", OutputFormat::table,
     "Name      Note, \"quoted\"  Path\n"
     "\u540d\u524d      a,b             C:\\dir\n"
     "say \"hi\"  tab\\there       two\\nlines\\r\n"
     "caf\u00e9                      \\x1b[31m\n"
     "short\n"},
};

TEST(TableWriters, formats)
{
    for (const FormatCase &c : formatCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(awkward, c.format), c.expected);
    }
}

// A buffer smaller than a cell takes the paths that flush mid-row and write a cell in pieces.
TEST(TableWriters, tinyBufferWritesTheSame)
{
    const ParsedTable table = makeTable({"A", "B"}, {
        {std::string(100, 'x'), std::string(40, '"')},
        {"\u540d" + std::string(50, '\t'), std::string(70, '\\')},
    });
    for (const OutputFormat format : {OutputFormat::json, OutputFormat::csv, OutputFormat::tsv, OutputFormat::table}) {
        SCOPED_TRACE(static_cast<int>(format));
        EXPECT_EQ(written(table, format, 7), written(table, format));
    }
}

// Every ASCII byte and some non-ASCII text survive a round trip through an independent parser.
TEST(TableWriters, jsonRoundTrip)
{
    std::string allBytes;
    for (int c = 1; c < 0x80; ++c)
        allBytes += static_cast<char>(c);
    const Lines lines = {{allBytes, "\u00e9\u4e2d\U0001F600\u2028\u0085"}, {"", std::string("\0z", 2)}};
    const ParsedTable table = makeTable({"b\"\\\n", "x"}, lines);
    const nlohmann::json parsed = nlohmann::json::parse(written(table, OutputFormat::json));
    ASSERT_EQ(parsed.size(), lines.size());
    for (std::size_t r = 0; r < lines.size(); ++r) {
        ASSERT_EQ(parsed[r].size(), 2u);
        EXPECT_EQ(parsed[r]["b\"\\\n"], lines[r][0]);
        EXPECT_EQ(parsed[r]["x"], lines[r][1]);
    }
    // Only what JSON requires is escaped: non-ASCII text and DEL stay as they are.
    EXPECT_NE(written(table, OutputFormat::json).find("\u00e9\u4e2d\U0001F600\u2028\u0085"), std::string::npos);
    EXPECT_NE(written(table, OutputFormat::json).find("~\x7f\""), std::string::npos);
}

// Large tables are formatted in chunks on several threads: every row comes out once, in order.
TEST(TableWriters, largeTablesKeepTheRowOrder)
{
    constexpr std::size_t kRows = 100000;
    Lines lines;
    for (std::size_t r = 0; r < kRows; ++r)
        lines.push_back({std::string("r").append(std::to_string(r)), r % 7 == 0 ? "x,\"y\"\t" : "\u540d"});
    const ParsedTable table = makeTable({"A", "B"}, lines);

    const nlohmann::json json = nlohmann::json::parse(written(table, OutputFormat::json));
    ASSERT_EQ(json.size(), kRows);
    for (std::size_t r = 0; r < kRows; ++r)
        ASSERT_EQ(json[r]["A"], lines[r][0]) << r;

    for (const OutputFormat format : {OutputFormat::csv, OutputFormat::tsv, OutputFormat::table}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::string text = written(table, format);
        std::size_t line = 0, start = text.find('\n') + 1; // after the header line
        for (; start < text.size(); ++line) {
            ASSERT_LT(line, kRows);
            const std::string expected = lines[line][0] + (format == OutputFormat::csv ? "," : format == OutputFormat::tsv ? "\t" : " ");
            ASSERT_EQ(text.compare(start, expected.size(), expected), 0) << "line " << line;
            start = text.find('\n', start) + 1;
        }
        EXPECT_EQ(line, kRows);
    }
}

// A result in parts, some of them empty, reads as the one table they join up to.
TEST(TableWriters, partsWriteAsOneTable)
{
    const Lines lines = {{"1", "a"}, {"2", "b"}, {"3", "c"}};
    const std::vector<ParsedTable> parts = {makeTable({"N", "V"}, {}), makeTable({"N", "V"}, {lines[0], lines[1]}),
        makeTable({"N", "V"}, {}), makeTable({"N", "V"}, {lines[2]}), makeTable({"N", "V"}, {})};
    const ParsedTable whole = makeTable({"N", "V"}, lines);
    for (const OutputFormat format : {OutputFormat::json, OutputFormat::csv, OutputFormat::tsv, OutputFormat::table}) {
        SCOPED_TRACE(static_cast<int>(format));
        std::string text;
        OutputBuffer out(&text);
        writeTable(TableParts(parts), format, out);
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(text, written(whole, format));
    }
}

// Written run by run as they are parsed, an output gives the bytes of its whole table: runs
// without rows anywhere (also first), the header taken from the first run with rows, the JSON
// separator dropped before the stream's first row only; cut at every size, down to a run per
// line, so that many runs pass through the worker threads.
TEST(TableWriters, streamedRunsWriteAsTheWholeTable)
{
    std::string listing = "NAME VALUE NOTE\n\n\n";
    for (int i = 0; i < 40; ++i)
        listing += (i % 9 == 0 ? std::string("\n\n") : std::string()) + "row" + std::to_string(i) + " \"q\",x\t"
                   + std::to_string(i * 7) + (i % 4 ? " more words" : "") + "\n";
    const struct {
        const char *name;
        const char *commandLine;
        std::string output;
    } cases[] = {
        {"rows after blank runs", "names", listing},
        {"one column (its empty cells quoted in CSV)", "names", "ONLY\na\n \nb\n"},
        {"no rows", "names", "A B\n\n\n\n"},
        {"a header line alone", "names", "A B"},
        {"sockets, blank lines giving rows", "ss", "State Recv-Q\nESTAB 0\n\nLISTEN 1 extra\n"},
        {"a parser that reads the output whole", "ip a", "1: lo: <x>\n    inet 127.0.0.1/8 scope host\n2: e: y\n    inet 10.0.0.2/24\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedTable whole = ParserFactory::parse(c.commandLine, c.output);
        for (const OutputFormat format : {OutputFormat::json, OutputFormat::csv, OutputFormat::tsv}) {
            SCOPED_TRACE(static_cast<int>(format));
            const std::string expected = written(whole, format);
            for (std::size_t size = 1; size <= c.output.size(); size += 1 + size / 4) {
                SCOPED_TRACE(size);
                std::string text;
                OutputBuffer out(&text, 16);
                ASSERT_TRUE(writeStreamed(OutputRuns(c.commandLine, c.output, c.output.size(), size), format, out));
                ASSERT_TRUE(out.flush());
                ASSERT_EQ(text, expected);
            }
        }
    }
    std::string text;
    OutputBuffer out(&text);
    EXPECT_FALSE(writeStreamed(OutputRuns("names", listing, 4, 1), OutputFormat::table, out));
    out.flush();
    EXPECT_EQ(text, "") << "the aligned table needs the whole table";
}

// The check of the input runs before any row is written: when it passes, the same text as
// without it; when a part fails, nothing at all, with every part before the failed one checked.
// On all the usable cores and on one (where everything runs on the calling thread).
TEST(TableWriters, streamedRunsWaitForTheInputCheck)
{
    std::string listing = "NAME VALUE\n";
    for (int i = 0; i < 3000; ++i)
        listing += "row" + std::to_string(i) + " " + std::to_string(i * 7) + "\n";
    const OutputRuns runs("names", listing, listing.size(), 256);
    ASSERT_GT(runs.size(), 100u);
    std::string expected;
    {
        OutputBuffer out(&expected);
        ASSERT_TRUE(writeStreamed(runs, OutputFormat::json, out));
        ASSERT_TRUE(out.flush());
    }
    constexpr std::size_t kParts = 40;
    const struct {
        const char *name;
        std::size_t failing; // kParts: none
    } cases[] = {{"every part passes", kParts}, {"the first part fails", 0}, {"a middle part fails", 17},
                 {"the last part fails", kParts - 1}};

    const CpuSets cpus;
    ASSERT_TRUE(cpus.ok);
    for (const bool oneCore : {false, true}) {
        SCOPED_TRACE(oneCore ? "one core" : "all cores");
        ASSERT_EQ(::sched_setaffinity(0, sizeof(cpu_set_t), oneCore ? &cpus.first : &cpus.all), 0);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<std::atomic<bool>> checked(kParts);
            InputCheck check{kParts, [&](std::size_t part) {
                                 checked[part] = true;
                                 return part != c.failing;
                             }};
            std::string text;
            OutputBuffer out(&text, 16);
            const StreamResult result = writeStreamed(runs, OutputFormat::json, out, check);
            ASSERT_TRUE(out.flush());
            if (c.failing == kParts) {
                EXPECT_EQ(result, StreamResult::written);
                EXPECT_TRUE(text == expected) << text.size() << " bytes against " << expected.size();
            } else {
                EXPECT_EQ(result, StreamResult::rejected);
                EXPECT_EQ(text, "");
            }
            for (std::size_t part = 0; part < std::min(c.failing + 1, kParts); ++part)
                EXPECT_TRUE(checked[part]) << "part " << part;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof cpus.all, &cpus.all), 0);

    std::string text;
    OutputBuffer out(&text);
    EXPECT_EQ(writeStreamed(runs, OutputFormat::table, out, InputCheck{1, [](std::size_t) { return true; }}),
        StreamResult::notStreamable);
}

// Lent memory takes the text in place while it fits; a longer text moves to a block of the
// block's own, whole, and the lent memory is never freed (the sanitizers would say so).
TEST(TableWriters, byteBlockWritesIntoLentMemory)
{
    std::vector<char> lent(64, '.');
    ByteBlock block;
    block.lend(lent.data(), lent.size());
    {
        OutputBuffer out(&block, 40);
        out.append(std::string(40, 'a'));
        ASSERT_TRUE(out.flush());
    }
    EXPECT_EQ(block.view().data(), lent.data());
    EXPECT_EQ(block.view(), std::string(40, 'a'));
    {
        OutputBuffer out(&block, 8);
        out.append(std::string(100, 'b'));
        ASSERT_TRUE(out.flush());
    }
    EXPECT_NE(block.view().data(), lent.data());
    EXPECT_EQ(block.view(), std::string(40, 'a') + std::string(100, 'b'));
    EXPECT_EQ(std::string(lent.data() + 40, 24), std::string(24, '.')) << "nothing past the fit";
}

// Large blocks bound for a descriptor go out as they are, after what is buffered and before what
// follows; small ones are buffered. To a string they are appended.
TEST(TableWriters, appendBlockKeepsTheOrder)
{
    std::string big(200000, 'x');
    for (std::size_t i = 0; i < big.size(); i += 1000)
        big[i] = static_cast<char>('a' + i / 1000 % 26);
    const std::string expected = "head" + std::string("small") + big + "tail";

    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        OutputBuffer out(fileno(file), 4096);
        out.append("head");
        out.appendBlock("small");
        out.appendBlock(big);
        out.append("tail");
        ASSERT_TRUE(out.flush());
    }
    std::rewind(file);
    std::string written(expected.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_TRUE(written == expected) << written.size() << " bytes";

    std::string text;
    OutputBuffer out(&text, 4096);
    out.append("head");
    out.appendBlock("small");
    out.appendBlock(big);
    out.append("tail");
    ASSERT_TRUE(out.flush());
    EXPECT_TRUE(text == expected);
}

// A block grows while it is written in place, through every way in, and keeps its text.
TEST(TableWriters, byteBlockGrowsInPlace)
{
    ByteBlock block;
    std::string expected;
    for (int round = 0; round < 2; ++round) {
        block.clear();
        expected.clear();
        OutputBuffer out(&block, 4);
        for (int i = 0; i < 50; ++i) {
            const std::string piece(static_cast<std::size_t>(i * 3), static_cast<char>('a' + i % 26));
            out.append(piece);
            out.put('|');
            out.putSpaces(static_cast<std::size_t>(i % 5));
            char *room = out.reserve(100);
            ASSERT_NE(room, nullptr) << "a block always makes room";
            std::memset(room, '#', 7);
            out.commit(7);
            expected += piece + "|" + std::string(static_cast<std::size_t>(i % 5), ' ') + "#######";
        }
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(block.view(), expected) << "round " << round;
    }
}

TEST(TableWriters, withoutRows)
{
    const ParsedTable none = makeTable({"A", "B"}, {});
    EXPECT_EQ(written(none, OutputFormat::json), "[]\n");
    EXPECT_EQ(written(none, OutputFormat::csv), "");
    EXPECT_EQ(written(none, OutputFormat::tsv), "");
    EXPECT_EQ(written(none, OutputFormat::table), "");
}

TEST(TableWriters, rowsWithoutColumns)
{
    const ParsedTable noColumns = makeTable({}, {{"a"}, {}});
    EXPECT_EQ(written(noColumns, OutputFormat::json), "[\n{},\n{}\n]\n");
    EXPECT_EQ(written(noColumns, OutputFormat::csv), "");
    EXPECT_EQ(written(noColumns, OutputFormat::table), "");
}

TEST(TableWriters, csvSingleEmptyFieldIsQuoted)
{
    EXPECT_EQ(written(makeTable({""}, {{""}, {"a"}}), OutputFormat::csv), "\"\"\r\n\"\"\r\na\r\n");
    EXPECT_EQ(written(makeTable({"A", "B"}, {{"", ""}}), OutputFormat::csv), "A,B\r\n,\r\n");
}

TEST(TableWriters, tableAlignsByDisplayWidth)
{
    const ParsedTable table = makeTable({"Name", "Size", "Kind"}, {
        {"\u540d\u524d\u540d", "1", "wide"},         // 6 columns wide, 9 bytes
        {"cafe\u0301", "22", "combining"},           // 4 columns wide
        {"\uff21", "333", ""},                       // fullwidth A: 2 columns; no trailing spaces
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "", "narrow"},
    });
    EXPECT_EQ(written(table, OutputFormat::table),
        "Name     Size  Kind\n"
        "\u540d\u524d\u540d   1     wide\n"
        "cafe\u0301     22    combining\n"
        "\uff21       333\n"
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9        narrow\n");
}

} // namespace
