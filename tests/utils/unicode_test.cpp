// The one home for Unicode text: the strict check (also in parts), the decoder's rule for bad
// bytes, and the width table's policy, row by row.
#include "utils/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ValidityCase {
    const char *name;
    std::string_view text;
    std::size_t firstBad; // utf8::npos when valid
};

// Each row names the offset where the bad sequence begins, not the byte that reveals it. For
// example, in "a\xed\xa0\x80" the answer is 1, the ED lead, although the A0 after it is what makes
// a surrogate. A sequence cut by the end or by another byte is also reported at its lead. The same
// rows feed the parts test and the decoder test below.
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

// Rows are checked one by one, so a failing row is named by its trace and the rest still run.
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
    // Offsets 0 to 23 cover three eight-byte blocks, so each sequence starts at every position
    // within a block. At 6 or 7 the three-byte sequence crosses a block boundary. The nine
    // trailing 'b's fill more than a block after it.
    for (std::size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        std::string text(at, 'a');
        EXPECT_EQ(utf8::firstInvalid(text + "\u4e2d" + std::string(9, 'b')), utf8::npos);
        EXPECT_EQ(utf8::firstInvalid(text + "\x80" + std::string(9, 'b')), at);
        // The two-byte letter is valid, so the surrogate's lead byte at at + 2 is the first bad
        // byte.
        EXPECT_EQ(utf8::firstInvalid(text + "\u00e9\xed\xa0\x80" + std::string(9, 'b')), at + 2);
        // With nothing after the cut sequence, only the end of the text shows it is short, and its
        // lead at `at` is reported.
        EXPECT_EQ(utf8::firstInvalid(text + "\xe4\xb8"), at);
    }
}

// Checked in parts, the answer is the same wherever the cuts fall, also inside sequences and in
// runs of stray continuation bytes.
TEST(Utf8, firstInvalidInParts)
{
    // Each row's text appears twice around a valid middle, so the answer must be the first
    // occurrence. For example, "ab\x80" becomes "ab\x80ok …ab\x80", and the answer is still 2.
    std::vector<std::string> texts;
    for (const ValidityCase &c : validityCases)
        texts.push_back(std::string(c.text) + "ok \u4e2d\U0001F600 " + std::string(c.text));
    // The four-byte sequence is whole, and the four continuation bytes after it are strays, so the
    // first bad byte is at 4.
    texts.push_back("\xf0\x9f\x98\x80\x80\x80\x80\x80 tail");
    // Every byte is bad, so each part size must still report 0.
    texts.push_back(std::string(40, '\x80'));
    for (const std::string &text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        // Every part size from one byte to the whole text is tried. ASSERT stops at the first size
        // that disagrees and prints it.
        for (std::size_t size = 1; size <= text.size(); ++size)
            ASSERT_EQ(utf8::firstInvalidInParts(text, 64, size), utf8::firstInvalid(text)) << size;
    }
}

struct WidthCase {
    const char *name;
    std::string_view text;
    std::size_t width;
};

// Bad bytes count as one column each, as U+FFFD. For example, "ab\xe4\xb8" is 2 letters plus 2 cut
// bytes, which gives 4.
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
    {"a tab is one cell here: tab stops are the caller's", "a\tb", 3},
    {"each bad byte is one U+FFFD", "\xff\xfe", 2},
    {"a cut sequence is one U+FFFD a byte", "ab\xe4\xb8", 4},
    {"a surrogate in UTF-8 is three bad bytes", "\xed\xa0\x80", 3},
    {"an overlong form is bad bytes", "\xe0\x80\x80", 3},
};

// Pieces found each on its own cover the text without gaps, and checked alone they give the
// answer of the whole, wherever the cuts fall in multi-byte sequences.
TEST(Utf8, pieceStartCutsAtSequences)
{
    // The pattern repeats a 1-byte, a 2-byte and a 4-byte sequence, 7 bytes per round, so piece
    // boundaries fall inside sequences of each length.
    std::string valid;
    for (int i = 0; valid.size() < 4000; ++i)
        valid += i % 3 == 0 ? "a" : i % 3 == 1 ? "\u00e9" : "\U0001F600"; // 1, 2 and 4 bytes
    // 2001 is 1995 + 6, so the FF goes after three bytes of the emoji that starts at 1998. The
    // first bad byte is therefore that emoji's lead at 1998, not 2001.
    const std::string bad = valid.substr(0, 2001) + "\xff" + valid.substr(2001);
    // 1500 is 1498 + 2, which falls inside the é at 1499. Its lead plus the first inserted 0x80
    // form the valid U+00C0. The first bad byte is then 1501, and the é's old second byte becomes
    // a stray later on.
    const std::string stray = valid.substr(0, 1500) + "\x80\x80\x80\x80\x80" + valid.substr(1500);
    for (const std::string &text : {valid, bad, stray}) {
        for (std::size_t parts : {1, 2, 3, 7, 64, 997}) {
            SCOPED_TRACE(parts);
            // Piece 0 must start at 0 and piece `parts` at the end, so the pieces together cover
            // the whole text.
            ASSERT_EQ(utf8::pieceStart(text, parts, 0), 0u);
            ASSERT_EQ(utf8::pieceStart(text, parts, parts), text.size());
            std::size_t first = utf8::npos;
            for (std::size_t k = 0; k < parts; ++k) {
                // Each bound is computed on its own from k. End k is start k + 1, which leaves no
                // gap or overlap.
                const std::size_t start = utf8::pieceStart(text, parts, k);
                const std::size_t end = utf8::pieceStart(text, parts, k + 1);
                ASSERT_LE(start, end);
                // A cut inside a valid sequence would make the piece start with a stray byte and
                // report a false error. Only the first piece with a bad byte counts, shifted by
                // its start.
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

// The decoder's steps over bytes copied to a buffer of their exact size, so that a read past the
// end is an error under the address sanitizer.
std::vector<std::pair<char32_t, std::size_t>> steps(std::string_view text)
{
    const auto bytes = std::make_unique<unsigned char[]>(text.size());
    std::copy(text.begin(), text.end(), bytes.get());
    std::vector<std::pair<char32_t, std::size_t>> out;
    // The loop advances by the decoded length, so decode must return at least 1 for any non-empty
    // input or this would never end.
    for (std::size_t i = 0; i < text.size();) {
        // Passing the remaining count lets decode stop at the buffer's end instead of reading past
        // it.
        const utf8::CodePoint c = utf8::decode(bytes.get() + i, text.size() - i);
        out.emplace_back(c.value, c.length);
        i += c.length;
    }
    return out;
}

struct DecodeCase {
    const char *name;
    std::string_view text;
    std::vector<std::pair<char32_t, std::size_t>> steps; // code point and byte length
};

constexpr char32_t bad = utf8::kReplacement;

// Every bad byte is consumed alone with length 1, and decoding resumes at the next byte. So in
// "\xc3\xc3\xa9" the second C3 starts a good é. A real U+FFFD decodes with length 3, which is how
// it differs from a bad byte.
const DecodeCase decodeCases[] = {
    {"ASCII and NUL", std::string_view("a\0", 2), {{'a', 1}, {0, 1}}},
    {"two, three and four bytes", "\u00e9\u4e2d\U0001F600", {{0xE9, 2}, {0x4E2D, 3}, {0x1F600, 4}}},
    {"edges of each length", "\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF",
     {{0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3}, {0x10000, 4}, {0x10FFFF, 4}}},
    {"around the surrogates", "\ud7ff\ue000", {{0xD7FF, 3}, {0xE000, 3}}},
    {"U+FFFD itself is three bytes", "\ufffd", {{0xFFFD, 3}}},
    {"stray continuation byte", "\x80" "a", {{bad, 1}, {'a', 1}}},
    {"overlong two bytes", "\xc0\x80", {{bad, 1}, {bad, 1}}},
    {"overlong three bytes", "\xe0\x9f\xbf", {{bad, 1}, {bad, 1}, {bad, 1}}},
    {"overlong four bytes", "\xf0\x8f\xbf\xbf", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"high surrogate", "\xed\xa0\x80", {{bad, 1}, {bad, 1}, {bad, 1}}},
    {"low surrogate after a letter", "a\xed\xbf\xbf", {{'a', 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"above U+10FFFF", "\xf4\x90\x80\x80", {{bad, 1}, {bad, 1}, {bad, 1}, {bad, 1}}},
    {"F5 and FF", "\xf5\xff", {{bad, 1}, {bad, 1}}},
    {"cut by the end", "\xe4\xb8", {{bad, 1}, {bad, 1}}},
    {"four bytes cut by the end", "\xf0\x9f\x98", {{bad, 1}, {bad, 1}, {bad, 1}}},
    {"cut by ASCII", "\xe4\xb8" "a", {{bad, 1}, {bad, 1}, {'a', 1}}},
    {"a lead byte cut by another", "\xc3\xc3\xa9", {{bad, 1}, {0xE9, 2}}},
};

TEST(Unicode, decode)
{
    for (const DecodeCase &c : decodeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(steps(c.text), c.steps);
    }
}

// The decoder and the check are one rule: decoding meets its first bad byte where the check does.
TEST(Unicode, decodeMeetsTheFirstBadByteWhereTheCheckDoes)
{
    // The views point into static tables, so they outlive this loop.
    std::vector<std::string_view> texts;
    for (const ValidityCase &c : validityCases)
        texts.push_back(c.text);
    for (const DecodeCase &c : decodeCases)
        texts.push_back(c.text);
    for (const std::string_view text : texts) {
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        std::size_t at = 0;
        for (const auto &[value, length] : steps(text)) {
            // Both value and length are tested, because a decoded U+FFFD has length 3 and is not a
            // bad byte.
            if (value == bad && length == 1)
                break;
            at += length;
        }
        // Walking to the end without a bad step means the text is valid, which the check reports
        // as npos.
        EXPECT_EQ(at == text.size() ? utf8::npos : at, utf8::firstInvalid(text));
    }
}

struct CodePointCase {
    const char *name;
    char32_t c;
    int width;
};

// Controls, including NUL, DEL and C1, take one column, and ambiguous characters such as box
// drawing are narrow. A mark is zero even inside a wide block, as with U+3099.
const CodePointCase codePointCases[] = {
    {"ASCII letter", U'a', 1},
    {"NUL", 0x0000, 1},
    {"tab: tab stops are the caller's", U'\t', 1},
    {"DEL", 0x007F, 1},
    {"C1 control", 0x0085, 1},
    {"soft hyphen, shown as a hyphen", 0x00AD, 1},
    {"last code point before the table", 0x02FF, 1},
    {"combining grave accent", 0x0300, 0},
    {"enclosing circle", 0x20DD, 0},
    {"spacing mark (Devanagari vowel sign AA)", 0x093E, 1},
    {"zero-width space", 0x200B, 0},
    {"zero-width joiner", 0x200D, 0},
    {"left-to-right mark", 0x200E, 0},
    {"word joiner", 0x2060, 0},
    {"byte-order mark", 0xFEFF, 0},
    {"Arabic number sign (a format character)", 0x0600, 0},
    {"variation selector 16", 0xFE0F, 0},
    {"variation selector 17", 0xE0100, 0},
    {"Hangul leading consonant", 0x1100, 2},
    {"Hangul vowel jamo", 0x1160, 0},
    {"Hangul final jamo", 0x11A8, 0},
    {"Hangul extended final jamo", 0xD7CB, 0},
    {"combining kana voiced mark: a mark though East Asian Wide", 0x3099, 0},
    {"CJK ideograph", 0x4E00, 2},
    {"Hangul syllable", 0xAC00, 2},
    {"ideographic space", 0x3000, 2},
    {"fullwidth exclamation mark", 0xFF01, 2},
    {"fullwidth Latin A", 0xFF21, 2},
    {"fullwidth cent sign", 0xFFE0, 2},
    {"halfwidth ideographic full stop", 0xFF61, 1},
    {"halfwidth Katakana", 0xFF71, 1},
    {"grinning face emoji", 0x1F600, 2},
    {"watch, an emoji by default", 0x231A, 2},
    {"skin tone modifier", 0x1F3FB, 2},
    {"heavy heart, text by default", 0x2764, 1},
    {"desktop computer, text by default", 0x1F5A5, 1},
    {"regional indicator", 0x1F1E6, 1},
    {"CJK extension B", 0x20000, 2},
    {"unassigned in the ideograph planes", 0x2FFFD, 2},
    {"end of plane 3", 0x3FFFD, 2},
    {"Latin with an accent", 0x00E9, 1},
    {"Cyrillic", 0x0416, 1},
    {"box drawing (ambiguous: narrow)", 0x2500, 1},
    {"unassigned", 0x0378, 1},
    {"private use", 0xE000, 1},
    {"replacement character", 0xFFFD, 1},
    {"a surrogate, if asked", 0xD800, 1},
    {"last code point", 0x10FFFF, 1},
};

TEST(Unicode, codePointWidth)
{
    for (const CodePointCase &c : codePointCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8::codePointWidth(c.c), c.width);
    }
}

// The encoder is built by hand, independent of the library under test, and does no range or
// surrogate check. For example, 0xE9 gives 0xC0|3 and 0x80|0x29, that is C3 A9.
std::string encoded(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// measure() takes a short cut for Latin letters: it must still give what decoding and the table
// give, for every code point and for bad bytes.
TEST(Unicode, measureIsDecodeAndWidth)
{
    // The loop covers all 0x110000 code points except the 2048 surrogates.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // A surrogate encoded this way is bad bytes to the decoder, so its width would not be
        // codePointWidth(c).
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string bytes = encoded(c);
        const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
        const utf8::Measured m = utf8::measure(p, bytes.size());
        // ASSERT ends the test at the first mismatching code point, which is printed in hex.
        ASSERT_EQ(m.length, bytes.size()) << std::hex << std::uint32_t(c);
        ASSERT_EQ(m.width, utf8::codePointWidth(c)) << std::hex << std::uint32_t(c);
    }
    // The table's texts include bad bytes, so the short cut must also give one column and length 1
    // for each, step by step with decode.
    for (const DecodeCase &c : decodeCases) {
        SCOPED_TRACE(c.name);
        const auto *p = reinterpret_cast<const unsigned char *>(c.text.data());
        for (std::size_t i = 0; i < c.text.size();) {
            const utf8::CodePoint d = utf8::decode(p + i, c.text.size() - i);
            const utf8::Measured m = utf8::measure(p + i, c.text.size() - i);
            EXPECT_EQ(m.length, d.length);
            EXPECT_EQ(m.width, utf8::codePointWidth(d.value));
            i += d.length;
        }
    }
}

} // namespace
