#pragma once

// Large memory: the one policy for buffers as large as a command's output.
//
// Growth. A buffer that may grow to the size of an output is a mapping of its own from 1 MiB on
// (MappedBuffer, and PodBuffer over it): it grows and shrinks by remapping its pages, never by a
// copy, and freeing it gives its pages back at once. Left to malloc, a block that grew from small
// inside a thread's arena was copied when it outgrew the arena, and the arena kept the old pages:
// a third more memory at the peak. The allocator is held to the same bound for what it hands out
// (Allocator::returnLargeBlocksWhenFreed, utils/allocator.h, set by the desktop program at
// start), so that freed output-sized blocks leave the process; the runner's output arrays are
// QByteArrays (they become the run's result and the log's pieces without a copy) and grow by
// realloc, which under that bound is a remapping too.
//
// Huge pages (MADV_HUGEPAGE: granted where transparent huge pages are in "madvise" mode, no
// change elsewhere). Every first touch of a 4 KiB page is a fault, dear on a virtual machine; a
// huge page cuts that 512 times. Asked for on mappings of at least one huge page that threads
// nobody waits on fill (FirstTouch::background): the parsed table's buffers, the table writers'
// ring, quorlen-table's input when it is read rather than mapped, the log panel's index of a
// large text. Never on memory the UI thread fills or touches first (FirstTouch::uiThread: the
// log panel's index of a small text, which the UI thread builds): a huge page's fault (2 MiB
// zeroed, at times memory compacted first) is long enough to show as a stall there; when the UI
// thread filled the run's output array, they showed as stalls of 0.3-1 s. The run's output
// arrays, the allocator's blocks, get no advice. A new mapping that gets huge pages starts on a
// 2 MiB boundary, so that all of it can have them.
//
// Pre-faulting (MADV_POPULATE_WRITE: a range's pages faulted in by one call), where a kernel copy
// would otherwise take the faults one by one while holding a lock, or where the size is known
// ahead: the runner faults in each read's room before it reads a pipe (the kernel copies out of
// a pipe holding the pipe's lock, and the child writing spins on that lock meanwhile);
// quorlen-table faults in the room for a file of known size as its buffer grows. Not the input
// file quorlen-table maps: its first reads come from all the writing threads at once, where
// faulting it in would be one thread's work before any of them starts. Before Linux 5.14 the call
// fails and the pages fault in as they are written, as without it.
//
// Giving back (MADV_DONTNEED): joining parts of a table gives each part's pages back as they are
// copied, so that a join never holds the whole and every part.

#include "utils/byte_copy.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Who touches a buffer's pages first, which decides whether it gets huge pages (see above).
enum class FirstTouch {
    background, // worker threads, the runner's reader, quorlen-table: a long fault stalls no one
    uiThread,   // the UI thread, or work it takes part in
};

// A private anonymous mapping that grows and shrinks by remapping.
class MappedBuffer {
public:
    static constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

    explicit MappedBuffer(FirstTouch touch = FirstTouch::background) noexcept : m_touch(touch) {}
    MappedBuffer(MappedBuffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)), m_touch(other.m_touch) {}
    MappedBuffer &operator=(MappedBuffer &&other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_touch = other.m_touch;
        }
        return *this;
    }
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;
    ~MappedBuffer() { release(); }

    char *data() const noexcept { return m_data; }
    // The bytes mapped: whole pages.
    std::size_t size() const noexcept { return m_size; }
    FirstTouch firstTouch() const noexcept { return m_touch; }

    // Makes the mapping `bytes` long, rounded up to whole pages, keeping its first bytes up to the
    // smaller length: in place, or moved by remapping its pages, never copied. 0 bytes releases it.
    // 0, or the errno of a failure, which leaves the mapping as it was.
    int resize(std::size_t bytes) noexcept;
    void release() noexcept;

    // bytes rounded up to whole huge pages, for buffers whose every page gets used.
    static std::size_t wholeHugePages(std::size_t bytes) noexcept
    {
        return bytes > SIZE_MAX - kHugePageBytes ? bytes : (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    }

private:
    char *m_data = nullptr;
    std::size_t m_size = 0;
    FirstTouch m_touch;
};

namespace pages {

// Faults in the whole pages inside [from, from + bytes) for writing, in one call (see above).
void prefaultForWrite(void *from, std::size_t bytes) noexcept;
// Gives the whole pages inside [from, from + bytes) back to the system; they read as zeros after.
void giveBack(void *from, std::size_t bytes) noexcept;

} // namespace pages

// A growable array of trivially copyable values: malloc and realloc while small, a MappedBuffer
// from 1 MiB on.
template <typename T>
class PodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // A block this large is a mapping of its own (see "Growth" above).
    static constexpr std::size_t kMapBytes = std::size_t{1} << 20;

    explicit PodBuffer(FirstTouch touch = FirstTouch::background) noexcept : m_mapping(touch) {}
    PodBuffer(const PodBuffer &other) : m_mapping(other.m_mapping.firstTouch()) { assign(other); }
    PodBuffer(PodBuffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)), m_mapping(std::move(other.m_mapping)) {}
    PodBuffer &operator=(const PodBuffer &other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    PodBuffer &operator=(PodBuffer &&other) noexcept
    {
        if (this != &other) {
            freeBlock();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
            m_mapping = std::move(other.m_mapping);
        }
        return *this;
    }
    ~PodBuffer() { freeBlock(); }

    std::size_t size() const noexcept { return m_size; }
    std::size_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    const T *data() const noexcept { return m_data; }
    T *data() noexcept { return m_data; }
    const T &operator[](std::size_t i) const noexcept { return m_data[i]; }
    const T &back() const noexcept { return m_data[m_size - 1]; }

    void push_back(T value)
    {
        if (m_size == m_capacity)
            grow(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T *values, std::size_t count)
    {
        if (m_capacity - m_size < count)
            grow(m_size + count);
        T *const out = m_data + m_size;
        if constexpr (sizeof(T) == 1)
            copyBytes(out, values, count);
        else
            std::memcpy(out, values, count * sizeof(T));
        m_size += count;
    }
    // Room for count more values at the end, uninitialised: the caller writes them all. A mapped
    // buffer's fresh pages are faulted in where they are written, on the thread that writes them.
    T *extend(std::size_t count)
    {
        if (m_capacity - m_size < count)
            grow(m_size + count);
        T *const out = m_data + m_size;
        m_size += count;
        return out;
    }
    void reserve(std::size_t count)
    {
        if (count > m_capacity)
            resizeBlock(count);
    }
    void shrinkToFit()
    {
        if (m_capacity > m_size)
            resizeBlock(m_size);
    }
    void truncate(std::size_t count) noexcept
    {
        if (count < m_size)
            m_size = count;
    }

private:
    void grow(std::size_t needed)
    {
        // 1.5x keeps the overshoot of an unreserved buffer moderate.
        std::size_t next = m_capacity + m_capacity / 2;
        if (next < needed)
            next = needed;
        if (next < 16)
            next = 16;
        resizeBlock(next);
    }
    void resizeBlock(std::size_t count)
    {
        if (count == 0) {
            freeBlock();
            m_data = nullptr;
            m_capacity = 0;
            return;
        }
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        m_data = static_cast<T *>(resized(count * sizeof(T)));
        m_capacity = count;
    }
    void *resized(std::size_t bytes)
    {
        const std::size_t keep = m_size * sizeof(T) < bytes ? m_size * sizeof(T) : bytes;
        const bool mapped = m_mapping.data() != nullptr;
        if (bytes >= kMapBytes) {
            if (mapped) {
                if (m_mapping.resize(bytes) != 0)
                    throw std::bad_alloc();
                return m_mapping.data();
            }
            MappedBuffer fresh(m_mapping.firstTouch());
            if (fresh.resize(bytes) != 0)
                throw std::bad_alloc();
            if (keep != 0)
                std::memcpy(fresh.data(), m_data, keep);
            std::free(m_data);
            m_mapping = std::move(fresh);
            return m_mapping.data();
        }
        if (!mapped) {
            void *block = std::realloc(m_data, bytes);
            if (block == nullptr)
                throw std::bad_alloc();
            return block;
        }
        void *block = std::malloc(bytes); // a mapping shrunk below the size for one
        if (block == nullptr)
            throw std::bad_alloc();
        if (keep != 0)
            std::memcpy(block, m_data, keep);
        m_mapping.release();
        return block;
    }
    void freeBlock() noexcept
    {
        if (m_mapping.data() != nullptr)
            m_mapping.release();
        else
            std::free(m_data);
    }
    void assign(const PodBuffer &other)
    {
        m_size = 0;
        reserve(other.m_size);
        if (other.m_size != 0)
            std::memcpy(m_data, other.m_data, other.m_size * sizeof(T));
        m_size = other.m_size;
    }

    T *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    MappedBuffer m_mapping; // holds the block once it is a mapping
};
