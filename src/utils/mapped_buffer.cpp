#include "utils/mapped_buffer.h"

#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::uintptr_t pageBytes() noexcept
{
    static const std::uintptr_t bytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

// The whole pages inside [from, from + bytes), or an empty range.
struct PageRange {
    std::uintptr_t begin;
    std::uintptr_t end;
};
PageRange pagesInside(void *from, std::size_t bytes) noexcept
{
    const std::uintptr_t page = pageBytes();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(from);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    return {begin, end > begin ? end : begin};
}

bool wantsHugePages(FirstTouch touch, std::size_t bytes) noexcept
{
    return touch == FirstTouch::background && bytes >= MappedBuffer::kHugePageBytes;
}

// A new mapping of `length` bytes, on a huge page's boundary when it is to have huge pages: the
// mapping is made that much longer, and the ends beyond the boundaries are unmapped again.
void *mapNew(std::size_t length, bool huge) noexcept
{
    constexpr std::size_t kAlign = MappedBuffer::kHugePageBytes;
    const std::size_t mapped = huge && length <= SIZE_MAX - kAlign ? length + kAlign : length;
    void *p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED || mapped == length)
        return p;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kAlign - 1) & ~std::uintptr_t(kAlign - 1);
    if (aligned > start)
        ::munmap(p, aligned - start);
    if (const std::uintptr_t tail = start + mapped - (aligned + length); tail != 0)
        ::munmap(reinterpret_cast<void *>(aligned + length), tail);
    return reinterpret_cast<void *>(aligned);
}

} // namespace

int MappedBuffer::resize(std::size_t bytes) noexcept
{
    if (bytes == 0) {
        release();
        return 0;
    }
    const std::uintptr_t page = pageBytes();
    if (bytes > SIZE_MAX - page)
        return ENOMEM;
    const std::size_t length = (bytes + page - 1) & ~(page - 1);
    if (length == m_size)
        return 0;
    const bool huge = wantsHugePages(m_touch, length);
    void *p = m_data != nullptr ? ::mremap(m_data, m_size, length, MREMAP_MAYMOVE) : mapNew(length, huge);
    if (p == MAP_FAILED)
        return errno;
    m_data = static_cast<char *>(p);
    m_size = length;
    // The whole mapping, not only its 2 MiB-aligned middle, so that it stays one mapping the
    // kernel can grow or move by remapping. A hint: without it, ordinary pages.
    if (huge)
        ::madvise(m_data, m_size, MADV_HUGEPAGE);
    return 0;
}

void MappedBuffer::release() noexcept
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

namespace pages {

void prefaultForWrite(void *from, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    const PageRange range = pagesInside(from, bytes);
    if (range.end > range.begin)
        ::madvise(reinterpret_cast<void *>(range.begin), range.end - range.begin, MADV_POPULATE_WRITE);
#else
    (void)from;
    (void)bytes;
#endif
}

void giveBack(void *from, std::size_t bytes) noexcept
{
    const PageRange range = pagesInside(from, bytes);
    if (range.end > range.begin)
        ::madvise(reinterpret_cast<void *>(range.begin), range.end - range.begin, MADV_DONTNEED);
}

} // namespace pages
