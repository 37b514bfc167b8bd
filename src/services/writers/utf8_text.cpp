/*
 * Measures how many terminal columns a UTF-8 text takes. Each multi-byte sequence is decoded by
 * hand and its width comes from the parser's display-width table, while ASCII bytes count one
 * column each without decoding.
 */
#include "utf8_text.h"

#include "services/parser/display_width.h"

#include <algorithm>
#include <iterator>

namespace utf8 {

int codePointWidth(char32_t c) noexcept
{
    return text::codePointWidth(c);
}

std::size_t displayWidth(std::string_view text) noexcept
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++width;
            ++i;
            continue;
        }
        // Valid UTF-8 is assumed (the tool checks its input first); a cut sequence stops here.
        char32_t cp;
        std::size_t length;
        // The lead byte sets the length and the code point's first bits: 0xC3 0xA9 gives (0x03 <<
        // 6) | 0x29 = 0xE9.
        if (c < 0xE0) {
            cp = c & 0x1F;
            length = 2;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            length = 3;
        } else {
            cp = c & 0x07;
            length = 4;
        }
        // A sequence cut off by the end of the text counts as one column and ends the measure.
        if (n - i < length)
            return width + 1;
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (p[i + k] & 0x3F);
        width += static_cast<std::size_t>(codePointWidth(cp));
        i += length;
    }
    return width;
}

} // namespace utf8
