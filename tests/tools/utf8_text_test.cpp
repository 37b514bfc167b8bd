/*
 * Checks the UTF-8 helpers against tables of cases. firstInvalid gives the byte offset where the
 * first bad sequence starts, or utf8::npos. firstInvalidInParts and pieceStart must give that same
 * answer however the text is cut. displayWidth counts terminal columns. Each case carries a name
 * that SCOPED_TRACE prints, so a failure names its case.
 */
#include "utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ValidityCase {
    const char *name;
    std::string_view text;
    // The offset is that of the lead byte of the bad sequence, not of the byte that breaks it:
    // "truncated before ASCII" expects 0, where E2 sits, although the 'a' at 2 ends the sequence.
    std::size_t firstBad; // utf8::npos when valid
};

const ValidityCase validityCases[] = {
    {"empty", "", utf8::npos},
    {"ASCII with controls and NUL", std::string_view("a\0\x1f\x7f", 4), utf8::npos},
    {"two, three and four byte forms", "\u00e9\u4e2d\U0001F600", utf8::npos},
    {"edges of each length", "\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF", utf8::npos},
    {"around the surrogates", "\ud7ff\ue000", utf8::npos},
    {"stray continuation byte", "ab\x80", 2},
    {"overlong two bytes (C0)", "a\xc0\x80", 1},
    {"overlong two bytes (C1)", "\xc1\xbf", 0},
    {"overlong three bytes", "xy\xe0\x80\x80", 2},
    {"overlong three bytes, top", "\xe0\x9f\xbf", 0},
    {"overlong four bytes", "\xf0\x8f\xbf\xbf", 0},
    {"high surrogate", "a\xed\xa0\x80", 1},
    {"low surrogate", "\xed\xbf\xbf", 0},
    {"above U+10FFFF", "\xf4\x90\x80\x80", 0},
    {"F5 lead", "\xf5\x80\x80\x80", 0},
    {"FF byte", "abc\xff", 3},
    {"truncated at the end", "abc\xe2\x82", 3},
    {"truncated four bytes at the end", "\xf0\x9f\x98", 0},
    {"truncated before ASCII", "\xe2\x82" "a", 0},
    {"lead followed by a lead", "\xc3\xc3\xa9", 0},
    {"bad after valid multi-byte", "\u00e9\u4e2d\xe9", 5},
};

TEST(Utf8, firstInvalid)
{
    for (const ValidityCase &c : validityCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::firstInvalid(c.text), c.firstBad);
    }
}

// The ASCII path reads eight bytes at a time: a bad byte or a sequence at every position
// relative to those blocks, and a sequence that straddles one.
TEST(Utf8, firstInvalidAtEveryBlockPosition)
{
    for (std::size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        std::string text(at, 'a');
        // Nine trailing bytes carry every text past the next eight-byte block after the tested
        // bytes.
        EXPECT_EQ(utf8::firstInvalid(text + "\u4e2d" + std::string(9, 'b')), utf8::npos);
        EXPECT_EQ(utf8::firstInvalid(text + "\x80" + std::string(9, 'b')), at);
        // The two-byte é puts the surrogate's lead at at + 2.
        EXPECT_EQ(utf8::firstInvalid(text + "\u00e9\xed\xa0\x80" + std::string(9, 'b')), at + 2);
        // A sequence cut off by the end of the text is reported at its lead byte.
        EXPECT_EQ(utf8::firstInvalid(text + "\xe4\xb8"), at);
    }
}

// Checked in parts, the answer is the same wherever the cuts fall, also inside sequences and in
// runs of stray continuation bytes.
TEST(Utf8, firstInvalidInParts)
{
    std::vector<std::string> texts;
    for (const ValidityCase &c : validityCases)
        texts.push_back(std::string(c.text) + "ok \u4e2d\U0001F600 " + std::string(c.text));
    texts.push_back("\xf0\x9f\x98\x80\x80\x80\x80\x80 tail");
    texts.push_back(std::string(40, '\x80'));
    for (const std::string &text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        for (std::size_t size = 1; size <= text.size(); ++size)
            ASSERT_EQ(utf8::firstInvalidInParts(text, 64, size), utf8::firstInvalid(text)) << size;
    }
}

struct WidthCase {
    const char *name;
    std::string_view text;
    std::size_t width;
};

const WidthCase widthCases[] = {
    {"ASCII", "hello", 5},
    {"Latin with a precomposed accent", "caf\u00e9", 4},
    {"combining acute accent takes no column", "cafe\u0301", 4},
    {"CJK ideographs are wide", "\u540d\u524d", 4},
    {"Hiragana and Katakana are wide", "\u3072\u30ab", 4},
    {"Hangul syllables are wide", "\ud55c\uad6d", 4},
    {"conjoining Hangul vowel takes no column", "\u1100\u1161", 2},
    {"fullwidth Latin is wide", "\uff21\uff22", 4},
    {"halfwidth Katakana is narrow", "\uff71", 1},
    {"ideographic space is wide", "\u3000", 2},
    {"emoji are wide", "\U0001F600", 2},
    {"CJK extension B is wide", "\U00020000", 2},
    {"zero-width space and joiner", "a\u200b\u200db", 2},
    {"byte-order mark", "\ufeffa", 1},
    {"variation selector", "\u2764\ufe0f", 1},
    {"Cyrillic and Greek are narrow", "\u0416\u03a9", 2},
    {"box drawing is narrow", "\u2500\u2502", 2},
};

// Pieces found each on its own cover the text without gaps, and checked alone they give the
// answer of the whole, wherever the cuts fall in multi-byte sequences.
TEST(Utf8, pieceStartCutsAtSequences)
{
    std::string valid;
    for (int i = 0; valid.size() < 4000; ++i)
        valid += i % 3 == 0 ? "a" : i % 3 == 1 ? "\u00e9" : "\U0001F600"; // 1, 2 and 4 bytes
    // Each 'a', é, emoji group is 7 bytes and 2001 = 7*285 + 6, so the cut leaves three bytes of
    // the emoji at 1998 before 0xFF; the expected first invalid offset is therefore 1998, not
    // 2001.
    const std::string bad = valid.substr(0, 2001) + "\xff" + valid.substr(2001);
    // 1500 = 7*214 + 2 cuts the é at 1499 after its lead byte, so that lead, and not the inserted
    // bytes, is the first invalid offset.
    const std::string stray = valid.substr(0, 1500) + "\x80\x80\x80\x80\x80" + valid.substr(1500);
    for (const std::string &text : {valid, bad, stray}) {
        for (std::size_t parts : {1, 2, 3, 7, 64, 997}) {
            SCOPED_TRACE(parts);
            // Piece 0 starts at 0 and piece `parts` at the end, so consecutive starts tile the
            // whole text.
            ASSERT_EQ(utf8::pieceStart(text, parts, 0), 0u);
            ASSERT_EQ(utf8::pieceStart(text, parts, parts), text.size());
            std::size_t first = utf8::npos;
            for (std::size_t k = 0; k < parts; ++k) {
                const std::size_t start = utf8::pieceStart(text, parts, k);
                const std::size_t end = utf8::pieceStart(text, parts, k + 1);
                ASSERT_LE(start, end);
                // Only the first piece to report a fault counts, shifted by that piece's start
                // into whole-text offsets.
                if (const std::size_t found = utf8::firstInvalid(text.substr(start, end - start));
                    found != utf8::npos && first == utf8::npos)
                    first = start + found;
            }
            EXPECT_EQ(first, utf8::firstInvalid(text));
        }
    }
}

TEST(Utf8, displayWidth)
{
    for (const WidthCase &c : widthCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::displayWidth(c.text), c.width);
    }
}

} // namespace
