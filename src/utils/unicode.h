#pragma once

// The project's one home for Unicode text, Qt-free: decoding UTF-8, the strict UTF-8 check, and
// the display width of a code point. The aligned reader, the table writers, the log panel and the
// stream checks all call it; nothing else decodes UTF-8 by hand or keeps a width table.
//
// Decoding: a byte that does not start a whole well-formed sequence (RFC 3629: no overlong form,
// no surrogate, nothing above U+10FFFF, nothing cut short by the end or by a byte that does not
// continue it) is one character U+FFFD of its own, and decoding goes on at the next byte. So no
// input reads past its end, and a valid text decodes to exactly its code points.
//
// Widths, in terminal cells, from one table (unicode_widths.inc, generated from the Unicode data
// by scripts/gen_unicode_widths.cpp):
//   0  combining marks (Mn, Me), format characters (Cf: the zero-width space, joiners and
//      direction marks, U+FEFF, ...) except U+00AD SOFT HYPHEN, and the Hangul vowel and final
//      jamo, which join the syllable before them; a mark is 0 even where East Asian Width says W;
//   2  East Asian Wide and Fullwidth characters (East_Asian_Width W or F), among them the emoji
//      shown as emoji by default (U+1F600) and the unassigned code points of the ideograph blocks;
//   1  everything else: ambiguous-width characters (narrow, as outside East Asian locales),
//      unassigned code points, private use, U+FFFD, and the control characters (C0, DEL, C1).
//      A caller that shows control characters its own way (tab stops, escapes, hidden) handles
//      them before it asks.
// Sequences (an emoji with U+FE0F, joined emoji, flags) count one code point at a time.
//
// Command output is mostly ASCII: every walk here takes ASCII first, and the decoder is inline.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace utf8 {

inline constexpr std::size_t npos = std::string_view::npos;
inline constexpr char32_t kReplacement = 0xFFFD;

namespace detail {

// What a first byte allows: the sequence's length (0: it starts none) and the range of the
// second byte (low to low + span), which is what rules out overlong forms, surrogates and code
// points past U+10FFFF. Four bytes, so that one load fetches it; hidden, so that the shared
// libraries read their copy without an indirection.
struct alignas(4) Lead {
    std::uint8_t length;
    std::uint8_t low;
    std::uint8_t span;
};

[[gnu::visibility("hidden")]] inline constexpr std::array<Lead, 256> kLeads = [] {
    std::array<Lead, 256> t{};
    for (int c = 0; c < 0x80; ++c)
        t[c] = {1, 0, 0};
    for (int c = 0xC2; c <= 0xDF; ++c)
        t[c] = {2, 0x80, 0x3F};
    for (int c = 0xE0; c <= 0xEF; ++c)
        t[c] = {3, 0x80, 0x3F};
    for (int c = 0xF0; c <= 0xF4; ++c)
        t[c] = {4, 0x80, 0x3F};
    t[0xE0] = {3, 0xA0, 0x1F}; // overlong below U+0800
    t[0xED] = {3, 0x80, 0x1F}; // surrogates
    t[0xF0] = {4, 0x90, 0x2F}; // overlong below U+10000
    t[0xF4] = {4, 0x80, 0x0F}; // past U+10FFFF
    return t;
}();

int tableWidth(char32_t c) noexcept;

} // namespace detail

// Byte length of the well-formed sequence at p, where `left` (at least 1) bytes remain; 0 when p[0]
// does not start one.
inline std::size_t sequenceLength(const unsigned char *p, std::size_t left) noexcept
{
    const detail::Lead lead = detail::kLeads[p[0]];
    if (lead.length <= 1)
        return lead.length;
    if (left < lead.length || std::uint8_t(p[1] - lead.low) > lead.span)
        return 0;
    if (lead.length > 2 && (p[2] & 0xC0) != 0x80)
        return 0;
    if (lead.length > 3 && (p[3] & 0xC0) != 0x80)
        return 0;
    return lead.length;
}

struct CodePoint {
    char32_t value;
    std::size_t length; // bytes, 1 to 4
};

// The character at p, where `left` (at least 1) bytes remain: U+FFFD of length 1 for a byte that
// does not start a whole well-formed sequence.
inline CodePoint decode(const unsigned char *p, std::size_t left) noexcept
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return {c, 1};
    const std::size_t length = sequenceLength(p, left);
    if (length == 0)
        return {kReplacement, 1};
    char32_t value = c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        value = (value << 6) | (p[k] & 0x3F);
    return {value, length};
}

// The character at s[i], for i < s.size().
inline CodePoint decode(std::string_view s, std::size_t i) noexcept
{
    return decode(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
}

// Terminal cells that one code point takes: 0, 1 or 2, by the policy above.
inline int codePointWidth(char32_t c) noexcept
{
    return c < 0x0300 ? 1 : detail::tableWidth(c);
}

struct Measured {
    std::size_t length; // bytes, 1 to 4
    int width;          // cells
};

// The byte length and display width of the character at p, where `left` (at least 1) bytes
// remain, as decode() and codePointWidth() give them.
inline Measured measure(const unsigned char *p, std::size_t left) noexcept
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return {1, 1};
    // U+0080..U+02FF (Latin, IPA) are one cell each: no need to decode them.
    if (c >= 0xC2 && c <= 0xCB && left >= 2 && (p[1] & 0xC0) == 0x80)
        return {2, 1};
    const CodePoint decoded = decode(p, left);
    return {decoded.length, codePointWidth(decoded.value)};
}

// Terminal cells of a text: the sum over its characters as decode() reads them.
std::size_t displayWidth(std::string_view text) noexcept;

// Offset of the first byte that does not begin a well-formed UTF-8 sequence, or npos when the
// whole text is valid. Strict: overlong forms, surrogates (U+D800..U+DFFF), code points above
// U+10FFFF, stray continuation bytes and truncated sequences are all invalid; for a bad or
// truncated sequence the offset is that of its lead byte.
std::size_t firstInvalid(std::string_view text) noexcept;

// Where piece k of text cut into `parts` pieces starts, so that each piece can be checked alone
// with the same answer: at k / parts of the text, moved past up to three continuation bytes to
// the start of a sequence (where more follow, the text is invalid before it and the piece before
// says so); 0 for k == 0, text.size() for k == parts. Each piece finds its own ends; for pieces
// of at least four bytes (text.size() >= 4 * parts).
std::size_t pieceStart(std::string_view text, std::size_t parts, std::size_t k) noexcept;

// The same, with the text cut into up to `parts` pieces of at least minPartBytes that are checked
// on as many threads (cuts fall at sequence starts, so the answer does not change).
std::size_t firstInvalidInParts(std::string_view text, std::size_t parts, std::size_t minPartBytes = std::size_t{4} << 20);

} // namespace utf8
