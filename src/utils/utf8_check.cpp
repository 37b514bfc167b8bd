#include "utils/utf8_check.h"

#include "utils/work_pool.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace utf8 {

std::size_t firstInvalid(std::string_view text) noexcept
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Most command output is ASCII: skip it eight bytes at a time, and in text with some
        // non-ASCII go straight to the first such byte of the word.
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            const std::uint64_t high = word & 0x8080808080808080ULL;
            if (high == 0) {
                i += 8;
                continue;
            }
            const int skip = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
            i += static_cast<std::size_t>(skip) / 8;
        } else if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const unsigned char c = p[i];
        // The second byte's range is what rules out overlongs, surrogates and > U+10FFFF.
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i; // a continuation byte out of place, or C0, C1, F5..FF
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return i;
        for (std::size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return i;
        i += length;
    }
    return npos;
}

std::size_t pieceStart(std::string_view text, std::size_t parts, std::size_t k) noexcept
{
    if (k == 0)
        return 0;
    if (k >= parts)
        return text.size();
    std::size_t start = text.size() / parts * k;
    for (int step = 0; step < 3 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++step)
        ++start;
    return start;
}

std::size_t firstInvalidInParts(std::string_view text, std::size_t parts, std::size_t minPartBytes)
{
    minPartBytes = std::max<std::size_t>(minPartBytes, 1);
    parts = std::min(parts, text.size() / minPartBytes);
    if (parts < 2)
        return firstInvalid(text);
    // Cut points, each moved past up to three continuation bytes to the start of a sequence. Where
    // more follow, the text is invalid before the cut and the part before it says so.
    std::vector<std::size_t> cuts{0};
    for (std::size_t k = 1; k < parts; ++k) {
        std::size_t cut = std::max(cuts.back(), text.size() / parts * k);
        for (int step = 0; step < 3 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step)
            ++cut;
        cuts.push_back(cut);
    }
    cuts.push_back(text.size());
    std::vector<std::size_t> found(parts, npos);
    const auto check = [&](std::size_t k) {
        const std::size_t bad = firstInvalid(text.substr(cuts[k], cuts[k + 1] - cuts[k]));
        if (bad != npos)
            found[k] = cuts[k] + bad;
    };
    workPool().parallelFor(parts, check);
    for (const std::size_t bad : found)
        if (bad != npos)
            return bad;
    return npos;
}

} // namespace utf8
