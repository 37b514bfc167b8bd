#pragma once

// Terminal display width of one code point, shared by the aligned reader (which places text by
// display column) and quorlen-table (which pads its table for a terminal).

namespace text {

// Terminal columns that one code point takes: 2 for East Asian wide and fullwidth characters,
// 0 for combining marks and zero-width characters, 1 otherwise (control characters included).
int codePointWidth(char32_t c) noexcept;

} // namespace text
