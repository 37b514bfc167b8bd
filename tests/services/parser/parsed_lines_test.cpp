/*
 * Tests for ParsedLines, a table of lines of string fields built up by a fixed order of calls and
 * read back through toVectors, size and indexing. beginLine starts a line and addField adds a
 * whole field. appendToField gathers pieces that only endField turns into one field, and padLine
 * fills a line with empty fields. The tests also check deep copies, moves, shrinkToFit, append and
 * joined on tables built this way.
 */
#include "services/parser/parsed_lines.h"

#include <gtest/gtest.h>

namespace {

using Vectors = std::vector<std::vector<std::string>>;

// Lines of every shape the parsers build: whole fields, fields joined from pieces, padding,
// a line without fields, empty fields, and text longer than the inline copy.
ParsedLines sample()
{
    ParsedLines lines;
    lines.beginLine();
    // "a" is closed at once. The three pieces after it become the single field "b c" only when
    // endField runs.
    lines.addField("a");
    lines.appendToField("b");
    lines.appendToField(" ");
    lines.appendToField("c");
    lines.endField();
    // Pads the first line with empty fields up to four: "a", "b c", "", "".
    lines.padLine(4);
    lines.beginLine();
    // Two beginLine calls in a row leave the line between them with no fields at all.
    lines.beginLine();
    lines.addField("");
    // Fields of 0, 33, 8 and 7 bytes, each of which must read back unchanged.
    lines.addField("a field longer than sixteen bytes");
    lines.addField("12345678");
    lines.addField("1234567");
    return lines;
}

// The three lines sample() builds, in the form toVectors returns them.
const Vectors kSample = {{"a", "b c", "", ""}, {}, {"", "a field longer than sixteen bytes", "12345678", "1234567"}};

TEST(ParsedLines, buildsFieldsFromPiecesAndPadding)
{
    const ParsedLines lines = sample();
    EXPECT_EQ(lines.toVectors(), kSample);
    EXPECT_EQ(lines.size(), 3u);
    // The line with no fields still counts toward size().
    EXPECT_EQ(lines[1].size(), 0u);
    EXPECT_EQ(lines[2][1], "a field longer than sixteen bytes");
}

TEST(ParsedLines, textAfterTheLastFieldIsDroppedByTheNextLine)
{
    ParsedLines lines;
    lines.beginLine();
    lines.addField("x");
    // No endField closes this piece, so the next beginLine discards it and the first line stays
    // {"x"}.
    lines.appendToField("never ended");
    lines.beginLine();
    lines.addField("y");
    EXPECT_EQ(lines.toVectors(), (Vectors{{"x"}, {"y"}}));
}

TEST(ParsedLines, copiesAreDeepAndShrinkingKeepsTheText)
{
    ParsedLines lines = sample();
    // Reserving far more than the sample needs raises memoryBytes. shrinkToFit must then fall
    // below that mark while every field still reads the same.
    lines.reserve(1000, 1000, 100000);
    const std::size_t reserved = lines.memoryBytes();
    // Taken before the original shrinks and grows, so the copy must see neither change.
    ParsedLines copy = lines;
    lines.shrinkToFit();
    EXPECT_LT(lines.memoryBytes(), reserved);
    EXPECT_EQ(lines.toVectors(), kSample);
    lines.beginLine();
    lines.addField("more");
    // The copy is unchanged after the original gained a line, so the two share no storage.
    EXPECT_EQ(copy.toVectors(), kSample);
    const ParsedLines moved = std::move(copy);
    EXPECT_EQ(moved.toVectors(), kSample);
}

TEST(ParsedLines, appendingJoinsLinesAsIfBuiltInOne)
{
    // A first part ending in a piece that was never closed, which append must drop instead of
    // gluing it onto the second part's first line.
    const auto withDanglingText = [] {
        ParsedLines lines = sample();
        lines.appendToField("never ended");
        return lines;
    };
    Vectors twice = kSample;
    twice.insert(twice.end(), kSample.begin(), kSample.end());
    struct {
        const char *name;
        ParsedLines first, second;
        Vectors expected;
    } cases[] = {
        {"both with lines", sample(), sample(), twice},
        {"text left after the last field of the first", withDanglingText(), sample(), twice},
        {"nothing before", ParsedLines(), sample(), kSample},
        {"nothing after", sample(), ParsedLines(), kSample},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // append takes the second table by move, and the test expects it to be empty afterwards.
        c.first.append(std::move(c.second));
        EXPECT_EQ(c.first.toVectors(), c.expected);
        EXPECT_TRUE(c.second.empty());
        // Still a table to build on.
        c.first.beginLine();
        c.first.addField("next");
        EXPECT_EQ(c.first[c.first.size() - 1][0], "next");
        EXPECT_EQ(c.first[c.first.size() - 2].toStrings(), c.expected.back());
    }
}

// Parts far larger than one step of the join, whose copied pages are handed back while it goes
// on: every field of the whole must still read as built, at the starts, ends and seams of steps.
TEST(ParsedLines, joiningLargePartsKeepsEveryField)
{
    // Line i holds "r<i>" and i % 23 'x's, so each line's content follows from its index in the
    // whole table.
    const auto part = [](std::size_t first, std::size_t lines) {
        ParsedLines out;
        for (std::size_t i = first; i < first + lines; ++i) {
            out.beginLine();
            out.addField("r" + std::to_string(i));
            out.addField(std::string(i % 23, 'x'));
        }
        return out;
    };
    constexpr std::size_t kLines = 1'200'000; // 2.4M fields (9.6 MB of ends) and about 20 MB of text
    std::vector<ParsedLines> parts;
    parts.push_back(part(0, kLines));
    parts.push_back(part(kLines, kLines));
    // A three-line third part, so the join also ends on a part far smaller than the others.
    parts.push_back(part(2 * kLines, 3));
    const ParsedLines whole = ParsedLines::joined(std::move(parts));
    ASSERT_EQ(whole.size(), 2 * kLines + 3);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const ParsedLines::Line line = whole[i];
        // Counting mismatches instead of expecting on each line keeps 2.4M lines from each adding
        // a failure message.
        if (line.size() != 2 || line[0] != "r" + std::to_string(i) || line[1] != std::string(i % 23, 'x'))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(ParsedLines, manyLinesGrowWithoutReserving)
{
    ParsedLines lines;
    // 20000 lines with no reserve call, checked at the first, second, middle and last line.
    for (int i = 0; i < 20000; ++i) {
        lines.beginLine();
        lines.addField(std::to_string(i));
        lines.addField(std::string(static_cast<std::size_t>(i % 40), 'x'));
    }
    ASSERT_EQ(lines.size(), 20000u);
    for (int i : {0, 1, 9999, 19999}) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i)][0], std::to_string(i));
        EXPECT_EQ(lines[static_cast<std::size_t>(i)][1], std::string(static_cast<std::size_t>(i % 40), 'x'));
    }
}

} // namespace
