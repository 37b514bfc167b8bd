#pragma once

// A parsed table's large buffers are written once from start to end by the parsing threads, and on
// first touch every 4 KiB page costs a fault. Huge pages cut that 512 times where the system offers
// them on request (transparent huge pages in "madvise" mode); elsewhere the hint changes nothing.
// Not for buffers the UI thread fills: a huge page's fault (zeroing, at times compaction) is long
// enough to be seen as a stall there.

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace hugePages {

inline constexpr std::size_t kSize = std::size_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes) of a block this large.
inline void advise(void *data, std::size_t bytes) noexcept
{
    if (data == nullptr || bytes < 4 * kSize)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kSize - 1) & ~std::uintptr_t(kSize - 1);
    const std::uintptr_t end = (start + bytes) & ~std::uintptr_t(kSize - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace hugePages
