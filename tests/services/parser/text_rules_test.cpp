/*
 * Tests text::fieldSplit, columnSplit, trim, splitLines, lineCount, isBlank and forEachField on
 * UTF-8 input. The split table runs both splitters on the same inputs, so it fixes which
 * characters separate. ASCII space, tab and carriage return do, and so do no-break space, the
 * Unicode space separators, U+2028, U+2029 and the byte-order mark. NEL, U+200B and information
 * separators do not. trim and isBlank strip NEL even though the splitters keep it as text.
 * Truncated multi-byte sequences stay ordinary bytes everywhere. The last test slides each
 * separator across twenty positions so a scan that reads several bytes at once meets it at every
 * alignment.
 */
#include "services/parser/text_rules.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::string_view>;

struct SplitCase {
    const char *name;
    std::string_view text;
    Fields fields;  // "\s+"
    Fields columns; // "\s{2,}"
};

// Empty input still yields one empty field. White space at either end yields an empty first or
// last field instead of being dropped. For columns, a single space at an end is no gap, so " a b "
// stays one column.
const SplitCase splitCases[] = {
    {"empty text is one empty field", "", {""}, {""}},
    {"white space only gives two empty fields", " \t ", {"", ""}, {"", ""}},
    {"leading and trailing white space give empty ends", " a b ", {"", "a", "b", ""}, {" a b "}},
    {"single spaces stay inside columns", "a b  c", {"a", "b", "c"}, {"a b", "c"}},
    {"no-break space splits fields; one is no column gap", "a\u00a0b", {"a", "b"}, {"a\u00a0b"}},
    {"two multi-byte spaces are a column gap", "a\u3000\u2003b", {"a", "b"}, {"a", "b"}},
    {"NEL does not split", "a\u0085b", {"a\u0085b"}, {"a\u0085b"}},
    {"information separators are not white space", "a\x1f" "b", {"a\x1f" "b"}, {"a\x1f" "b"}},
    {"BOM splits", "\ufeffa", {"", "a"}, {"\ufeffa"}},
    {"carriage return is white space", "a b\r", {"a", "b", ""}, {"a b\r"}},
    {"truncated multi-byte lead is text", "a\xe2\x80", {"a\xe2\x80"}, {"a\xe2\x80"}},
    {"every Unicode space separator", "a\u1680b\u2000c\u200ad\u2028e\u2029f\u202fg\u205fh",
     {"a", "b", "c", "d", "e", "f", "g", "h"}, {"a\u1680b\u2000c\u200ad\u2028e\u2029f\u202fg\u205fh"}},
    {"U+200B is not white space", "a\u200bb", {"a\u200bb"}, {"a\u200bb"}},
};

TEST(TextRules, splits)
{
    for (const SplitCase &c : splitCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::fieldSplit(c.text), c.fields);
        EXPECT_EQ(text::columnSplit(c.text), c.columns);
    }
}

TEST(TextRules, trim)
{
    EXPECT_EQ(text::trim("  a b \t\r\n"), "a b");
    // Here NEL, no-break space and BOM are all stripped, although fieldSplit does not split on
    // NEL.
    EXPECT_EQ(text::trim("\u0085\u00a0a\u0085\ufeff"), "a");
    EXPECT_EQ(text::trim("\u3000\u3000"), "");
    // A lone UTF-8 lead byte is neither stripped nor altered.
    EXPECT_EQ(text::trim("\xc2"), "\xc2");
    EXPECT_EQ(text::trim("\x1c" "a"), "\x1c" "a");
}

TEST(TextRules, lines)
{
    // Only \n ends a line. A trailing \n gives a final empty line, \r stays at the end of its
    // line, and neither U+2028 nor a lone \r breaks.
    EXPECT_EQ(text::splitLines(""), Fields{""});
    EXPECT_EQ(text::splitLines("a\n"), (Fields{"a", ""}));
    EXPECT_EQ(text::splitLines("a\r\nb"), (Fields{"a\r", "b"}));
    EXPECT_EQ(text::splitLines("a\u2028b\rc"), Fields{"a\u2028b\rc"});
}

TEST(TextRules, lineCountMatchesTheLines)
{
    // The inputs include empty text, which is one line, and separators that splitLines ignores, so
    // lineCount must count exactly as splitLines splits.
    for (std::string_view s : {"", "a", "a\n", "\n\n", "a\r\nb\nc", "\u2028\r"}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(text::lineCount(s), text::splitLines(s).size());
    }
}

TEST(TextRules, blankIsEmptyAfterTrimming)
{
    EXPECT_TRUE(text::isBlank(""));
    EXPECT_TRUE(text::isBlank(" \t\r\u00a0\u0085\ufeff"));
    EXPECT_FALSE(text::isBlank(" x "));
    // U+200B is not white space, as in the split table, so it makes the text non-blank.
    EXPECT_FALSE(text::isBlank("\u200b"));
}

TEST(TextRules, fieldsAreViewsIntoTheTextAndTheWalkCanStop)
{
    // Leading spaces give an empty field at offset 0, and "ab" starts at 2. U+3000 takes bytes 4
    // to 6, so "cd" starts at 7. The callback returns false on its third call, so "ef" at 11 is
    // never reported.
    const std::string_view s = "  ab\u3000cd  ef";
    std::vector<std::size_t> starts;
    text::forEachField(s, 1, [&](std::string_view f) {
        starts.push_back(static_cast<std::size_t>(f.data() - s.data()));
        return starts.size() < 3;
    });
    EXPECT_EQ(starts, (std::vector<std::size_t>{0, 2, 7}));
    // The last field is reported even when the callback asks to stop after it.
    std::size_t calls = 0;
    // "a b" has two fields, and the callback returns true and then false, so it runs exactly
    // twice.
    text::forEachField("a b", 1, [&](std::string_view) { return ++calls < 2; });
    EXPECT_EQ(calls, 2u);
}

TEST(TextRules, separatorFoundAtEveryOffsetOfLongText)
{
    // Long fields are scanned several bytes at a time: a separator must be found wherever it
    // falls, after ASCII, after multi-byte text and next to bytes just inside and outside the set.
    struct Separator { std::string_view text; bool separates; };
    // The second member says whether the sequence must split the line. The last four entries are
    // characters near the separators that must not split.
    const Separator separators[] = {{" ", true}, {"\t", true}, {"\r", true}, {"\u00a0", true},
                                    {"\u3000", true}, {"\u2028", true}, {"\ufeff", true}, {"\x1f", false},
                                    {"\u0085", false}, {"\u200b", false}, {"\u2013", false}};
    // The fillers are ASCII letters and punctuation, DEL, a two-byte and a three-byte character,
    // and a lone continuation byte. None of them may split a line or hide the separator next to
    // it.
    for (std::string_view filler : {"x", "!", "\x7f", "\u00e9", "\u65e5", "\xbf"}) {
        for (const Separator &sep : separators) {
            // The separator follows `before` fillers and precedes 19 minus `before`, so every line
            // holds twenty fillers and one separator at a moving byte offset.
            for (std::size_t before = 0; before < 20; ++before) {
                std::string head, tail;
                for (std::size_t k = 0; k < before; ++k)
                    head += filler;
                for (std::size_t k = 0; k < 19 - before; ++k)
                    tail += filler;
                const std::string line = head + std::string(sep.text) + tail;
                SCOPED_TRACE(testing::Message() << "filler " << filler << ", separator at " << head.size());
                // A separating sequence must give exactly the two fillers' runs on either side.
                // Anything else must leave the whole line as one field.
                EXPECT_EQ(text::fieldSplit(line), (sep.separates ? Fields{head, tail} : Fields{line}));
            }
        }
    }
}

} // namespace
