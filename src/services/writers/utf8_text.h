#pragma once

// UTF-8 checks and terminal display widths for the table writers. Qt-free and table-driven: the
// tool validates whole outputs of tens of megabytes, so the ASCII paths are the fast ones.

#include <cstddef>
#include <string_view>

namespace utf8 {

inline constexpr std::size_t npos = std::string_view::npos;

// Offset of the first byte that does not begin a well-formed UTF-8 sequence, or npos when the
// whole text is valid. Strict: overlong forms, surrogates (U+D800..U+DFFF), code points above
// U+10FFFF, stray continuation bytes and truncated sequences are all invalid; for a bad or
// truncated sequence the offset is that of its lead byte.
std::size_t firstInvalid(std::string_view text) noexcept;

// The same, with the text cut into up to `parts` pieces of at least minPartBytes that are checked
// on as many threads (cuts fall at sequence starts, so the answer does not change).
std::size_t firstInvalidInParts(std::string_view text, std::size_t parts, std::size_t minPartBytes = std::size_t{4} << 20);

// Terminal columns that one code point takes: 2 for East Asian wide and fullwidth characters,
// 0 for combining marks and zero-width characters, 1 otherwise (control characters included;
// callers render those visibly before measuring).
int codePointWidth(char32_t c) noexcept;

// Terminal columns of a valid UTF-8 text (the sum over its code points).
std::size_t displayWidth(std::string_view text) noexcept;

} // namespace utf8
