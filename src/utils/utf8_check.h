#pragma once

// The project's one strict UTF-8 check, Qt-free so that the runners, the desktop and
// quorlen-table share it. Command output is mostly ASCII, so the ASCII path is the fast one.

#include <cstddef>
#include <string_view>

namespace utf8 {

inline constexpr std::size_t npos = std::string_view::npos;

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
