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

// Advises huge pages for a whole mapping of this many bytes. The whole mapping, not only its
// 2 MiB-aligned middle, so that it stays one mapping the kernel can grow or move by remapping.
inline void advise(void *mapping, std::size_t bytes) noexcept
{
    if (mapping != nullptr && bytes >= 4 * kSize)
        ::madvise(mapping, bytes, MADV_HUGEPAGE);
}

} // namespace hugePages
