#pragma once

// Terminal display widths for the table writers, beside the project's one UTF-8 check.

#include "utils/utf8_check.h"

#include <cstddef>
#include <string_view>

namespace utf8 {

// Terminal columns that one code point takes: 2 for East Asian wide and fullwidth characters,
// 0 for combining marks and zero-width characters, 1 otherwise (control characters included;
// callers render those visibly before measuring).
int codePointWidth(char32_t c) noexcept;

// Terminal columns of a valid UTF-8 text (the sum over its code points).
std::size_t displayWidth(std::string_view text) noexcept;

} // namespace utf8
