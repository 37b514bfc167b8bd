#pragma once

// The text rules every parser shares, on UTF-8 bytes: the white-space set of the "\s" class
// (ASCII and the Unicode spaces, each matched as its whole byte sequence), trimming (which also
// removes U+0085), lines split at "\n" only, the field split ("\s+") and the column split
// ("\s{2,}", counted in characters, not bytes) on untrimmed text.
//
// Matching byte sequences is exact on valid UTF-8 (the lead bytes of the multi-byte spaces are
// never continuation bytes) and harmless on invalid input: nothing here reads past the text.

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace text {

namespace detail {
// 1: ASCII white space; 2: lead byte of a possible multi-byte white space; 0: neither.
inline constexpr auto kByteClass = [] {
    struct Table { std::uint8_t v[256]{}; } t;
    for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '})
        t.v[c] = 1;
    for (unsigned char c : {0xC2, 0xE1, 0xE2, 0xE3, 0xEF})
        t.v[c] = 2;
    return t;
}();

// Length of the multi-byte white space that starts at s[i] (a class-2 byte), else 0.
// With nel, U+0085 counts too (trimming only).
inline std::size_t multiByteSpaceAt(std::string_view s, std::size_t i, bool nel) noexcept
{
    const std::size_t left = s.size() - i;
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (b(0)) {
    case 0xC2:
        return left >= 2 && (b(1) == 0xA0 || (nel && b(1) == 0x85)) ? 2 : 0;
    case 0xE1: // U+1680
        return left >= 3 && b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
    case 0xE2:
        if (left < 3)
            return 0;
        if (b(1) == 0x80) // U+2000..U+200A, U+2028, U+2029, U+202F
            return (b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3 : 0;
        return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0; // U+205F
    case 0xE3: // U+3000
        return left >= 3 && b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
    case 0xEF: // U+FEFF
        return left >= 3 && b(1) == 0xBB && b(2) == 0xBF ? 3 : 0;
    default:
        return 0;
    }
}

// Length of the multi-byte white space that ends at s[end - 1], else 0.
inline std::size_t multiByteSpaceBefore(std::string_view s, std::size_t end, bool nel) noexcept
{
    if (end >= 2 && multiByteSpaceAt(s.substr(0, end), end - 2, nel) == 2)
        return 2;
    if (end >= 3 && multiByteSpaceAt(s.substr(0, end), end - 3, nel) == 3)
        return 3;
    return 0;
}
// The first position from i on whose byte may start white space, found eight bytes at a time:
// bytes below 0x21 and lead bytes of multi-byte characters (0xC0 and up); n when there is none.
// ASCII text and the continuation bytes of multi-byte text are skipped without a table lookup.
inline std::size_t skipPlainBytes(std::string_view s, std::size_t i) noexcept
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            // Bytes below 0x21 borrow into their top bit (a borrow can only mark bytes above the
            // first real one, so the lowest mark is exact); lead bytes have their top two bits set.
            const std::uint64_t marks = (((w - kOnes * 0x21) & ~w) | (w & (w << 1))) & kHigh;
            if (marks != 0)
                return i + static_cast<std::size_t>(std::countr_zero(marks) >> 3);
            i += 8;
        }
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) > 0x20 && static_cast<unsigned char>(s[i]) < 0xC0)
        ++i;
    return i;
}
} // namespace detail

// Byte length of the "\s" character at s[i], or 0 when s[i] does not start one.
inline std::size_t spaceAt(std::string_view s, std::size_t i) noexcept
{
    const std::uint8_t c = detail::kByteClass.v[static_cast<unsigned char>(s[i])];
    if (c == 0)
        return 0;
    return c == 1 ? 1 : detail::multiByteSpaceAt(s, i, false);
}

// Removes leading and trailing white space and U+0085.
inline std::string_view trim(std::string_view s) noexcept
{
    std::size_t b = 0, e = s.size();
    while (b < e) {
        const std::uint8_t c = detail::kByteClass.v[static_cast<unsigned char>(s[b])];
        std::size_t n = c == 1 ? 1 : c == 2 ? detail::multiByteSpaceAt(s.substr(0, e), b, true) : 0;
        if (n == 0)
            break;
        b += n;
    }
    while (e > b) {
        const unsigned char last = static_cast<unsigned char>(s[e - 1]);
        // A multi-byte space ends in a continuation byte, so an ASCII non-space ends the loop.
        std::size_t n = detail::kByteClass.v[last] == 1 ? 1
            : last >= 0x80                              ? detail::multiByteSpaceBefore(s.substr(b), e - b, true)
                                                        : 0;
        if (n == 0)
            break;
        e -= n;
    }
    return s.substr(b, e - b);
}

// Whether trim(line) is empty, scanning from the front only.
inline bool isBlank(std::string_view line) noexcept
{
    std::size_t b = 0;
    while (b < line.size()) {
        const std::uint8_t c = detail::kByteClass.v[static_cast<unsigned char>(line[b])];
        const std::size_t n = c == 1 ? 1 : c == 2 ? detail::multiByteSpaceAt(line, b, true) : 0;
        if (n == 0)
            return false;
        b += n;
    }
    return true;
}

// Calls f(line) for every line of s, split at "\n" only: an empty text is one empty line and a
// text that ends with "\n" has an empty last line. f may return false to stop early.
template <typename F>
void forEachLine(std::string_view s, F &&f)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = s.find('\n', start);
        const std::string_view line = s.substr(start, nl == std::string_view::npos ? s.size() - start : nl - start);
        if constexpr (std::is_same_v<decltype(f(line)), bool>) {
            if (!f(line))
                return;
        } else {
            f(line);
        }
        if (nl == std::string_view::npos)
            return;
        start = nl + 1;
    }
}

// Calls f(line) for every line after the first: the data lines below a header line.
template <typename F>
void forEachLineAfterFirst(std::string_view s, F &&f)
{
    const std::size_t nl = s.find('\n');
    if (nl != std::string_view::npos)
        forEachLine(s.substr(nl + 1), std::forward<F>(f));
}

std::vector<std::string_view> splitLines(std::string_view s);

// Number of lines forEachLine gives: one more than the number of "\n".
std::size_t lineCount(std::string_view s) noexcept;

// The first line: the text before the first "\n" (all of s when it has none).
inline std::string_view firstLine(std::string_view s) noexcept
{
    return s.substr(0, s.find('\n'));
}

// Calls f(field) for each field of the split of s at runs of white space: runs of at least
// minRun characters separate (1 for "\s+", 2 for "\s{2,}"); shorter runs stay in the field.
// The text is not trimmed: leading or trailing white space gives an empty first or last field.
// Each field is a view into s, so its position in s is field.data() - s.data(). f may return
// false to stop early.
template <typename F>
void forEachField(std::string_view s, std::size_t minRun, F &&f)
{
    constexpr bool canStop = std::is_same_v<decltype(f(s)), bool>;
    std::size_t fieldStart = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::uint8_t c = detail::kByteClass.v[static_cast<unsigned char>(s[i])];
        if (c == 0) {
            i = detail::skipPlainBytes(s, i + 1);
            continue;
        }
        std::size_t len = c == 1 ? 1 : detail::multiByteSpaceAt(s, i, false);
        if (len == 0) {
            ++i;
            continue;
        }
        const std::size_t runStart = i;
        std::size_t chars = 0;
        while (len != 0) {
            i += len;
            ++chars;
            len = i < n ? spaceAt(s, i) : 0;
        }
        if (chars >= minRun) {
            if constexpr (canStop) {
                if (!f(s.substr(fieldStart, runStart - fieldStart)))
                    return;
            } else {
                f(s.substr(fieldStart, runStart - fieldStart));
            }
            fieldStart = i;
        }
    }
    f(s.substr(fieldStart));
}

template <typename F>
void forEachWord(std::string_view s, F &&f) { forEachField(s, 1, std::forward<F>(f)); }

// The fields of s ("\s+" split, untrimmed) as owned texts: a header line's words.
inline std::vector<std::string> words(std::string_view s)
{
    std::vector<std::string> out;
    forEachWord(s, [&](std::string_view f) { out.emplace_back(f); });
    return out;
}

// The split of s into fields ("\s+") and into columns ("\s{2,}").
std::vector<std::string_view> fieldSplit(std::string_view s);
std::vector<std::string_view> columnSplit(std::string_view s);

// Number of fields of the "\s+" split, without building them.
std::size_t fieldCount(std::string_view s);

} // namespace text
