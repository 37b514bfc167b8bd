/*
 * Measures and checks UTF-8 text. Widths come from a sorted table of code-point ranges, and ASCII
 * counts as one column. Validation skips ASCII eight bytes at a time and passes each non-ASCII
 * lead byte to sequenceLength. Long text is cut at points moved off continuation bytes, its parts
 * are checked on the work pool, and the earliest failure wins.
 */
#include "utils/unicode.h"

#include "utils/work_pool.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace utf8 {

namespace {

struct WidthRange {
    char32_t first;
    char32_t last;
    int width;
};

constexpr WidthRange kWidths[] = {
#include "utils/unicode_widths.inc"
};

} // namespace

int detail::tableWidth(char32_t c) noexcept
{
    // upper_bound finds the first range starting after c, so the range before it holds c if c is
    // within its last. A code point in no range is one column wide.
    const WidthRange *it = std::upper_bound(std::begin(kWidths), std::end(kWidths), c,
        [](char32_t value, const WidthRange &r) { return value < r.first; });
    return it != std::begin(kWidths) && c <= std::prev(it)->last ? std::prev(it)->width : 1;
}

std::size_t displayWidth(std::string_view text) noexcept
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t width = 0;
    for (std::size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++width;
            ++i;
            continue;
        }
        const Measured c = measure(p + i, n - i);
        width += static_cast<std::size_t>(c.width);
        i += c.length;
    }
    return width;
}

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
            // Keeps each byte's top bit; zero means all eight bytes are ASCII.
            const std::uint64_t high = word & 0x8080808080808080ULL;
            if (high == 0) {
                i += 8;
                continue;
            }
            // On little-endian, the lowest set bit belongs to the first byte in memory. For
            // example, high 0x8000 gives 15 zero bits, so one byte is skipped.
            const int skip = std::endian::native == std::endian::little ? std::countr_zero(high) : std::countl_zero(high);
            i += static_cast<std::size_t>(skip) / 8;
        } else if (p[i] < 0x80) {
            ++i;
            continue;
        }
        // A zero length is reported as invalid at the sequence's first byte.
        const std::size_t length = sequenceLength(p + i, n - i);
        if (length == 0)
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
    // A valid sequence has at most three continuation bytes, so stepping past that many lands on a
    // lead byte in valid text.
    for (int step = 0; step < 3 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++step)
        ++start;
    return start;
}

std::size_t firstInvalidInParts(std::string_view text, std::size_t parts, std::size_t minPartBytes)
{
    minPartBytes = std::max<std::size_t>(minPartBytes, 1);
    // Each part gets at least minPartBytes. For example, 10 bytes with a minimum of 4 allow 2
    // parts; fewer than 2 means one plain scan.
    parts = std::min(parts, text.size() / minPartBytes);
    if (parts < 2)
        return firstInvalid(text);
    // Cut points, each moved past up to three continuation bytes to the start of a sequence. Where
    // more follow, the text is invalid before the cut and the part before it says so.
    std::vector<std::size_t> cuts{0};
    for (std::size_t k = 1; k < parts; ++k) {
        // Taking the max with the previous cut keeps cuts non-decreasing after an earlier cut was
        // pushed forward.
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
