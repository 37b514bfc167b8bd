/*
 * Buffers text for one of three destinations: a file descriptor, a string sink, or a ByteBlock
 * that grows in place. Appends fill the buffer; when it is full, a block grows, while the other
 * destinations flush it through write or writev. A large text bound for a descriptor skips the
 * copy and goes out directly. After the first failed write, every later write is dropped and the
 * error is kept.
 */
#include "output_buffer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/uio.h>
#include <unistd.h>

void ByteBlock::reserve(std::size_t capacity)
{
    if (capacity <= m_capacity)
        return;
    // A lent block's memory belongs to its caller, so realloc gets nullptr and allocates anew; the
    // text so far is copied over, and from then on the block owns and frees it.
    void *block = std::realloc(m_lent ? nullptr : m_data, capacity);
    if (block == nullptr)
        throw std::bad_alloc();
    if (m_lent && m_size != 0)
        std::memcpy(block, m_data, m_size);
    m_data = static_cast<char *>(block);
    m_capacity = capacity;
    m_lent = false;
}

OutputBuffer::OutputBuffer(int fd, std::size_t capacity)
    : m_fd(fd), m_owned(new char[capacity]), m_data(m_owned.get()), m_capacity(capacity)
{
}

OutputBuffer::OutputBuffer(std::string *sink, std::size_t capacity)
    : m_sink(sink), m_owned(new char[capacity]), m_data(m_owned.get()), m_capacity(capacity)
{
}

OutputBuffer::OutputBuffer(ByteBlock *block, std::size_t capacity) : m_block(block)
{
    // Room for capacity bytes beyond the text already there, so appends continue after it.
    block->reserve(block->m_size + capacity);
    m_data = block->m_data;
    m_size = block->m_size;
    m_capacity = block->m_capacity;
}

void OutputBuffer::makeRoom(std::size_t n)
{
    if (!m_block) {
        flush();
        return;
    }
    // Grows at least twofold: with 64 KiB held, 60 KiB used and 10 KiB wanted, it reserves 128
    // KiB.
    m_block->reserve(std::max(m_capacity * 2, m_size + n));
    m_data = m_block->m_data;
    m_capacity = m_block->m_capacity;
}

void OutputBuffer::putSpaces(std::size_t count)
{
    // Goes in pieces, since for a descriptor or sink makeRoom only empties the buffer, and count
    // may exceed the buffer's capacity.
    while (count > 0) {
        if (m_size == m_capacity)
            makeRoom(count);
        const std::size_t n = std::min(count, m_capacity - m_size);
        std::memset(m_data + m_size, ' ', n);
        m_size += n;
        count -= n;
    }
}

void OutputBuffer::appendLarge(std::string_view s)
{
    if (m_block) {
        makeRoom(s.size());
        std::memcpy(m_data + m_size, s.data(), s.size());
        m_size += s.size();
        return;
    }
    flush();
    // The buffer is empty after the flush; a text under a sixteenth of it (64 KiB of the default 1
    // MiB) is copied in, so small appends still gather into large writes.
    if (s.size() < m_capacity / 16) {
        std::memcpy(m_data, s.data(), s.size());
        m_size = s.size();
    } else {
        writeOut(s.data(), s.size()); // a large block goes out as it is, not through the buffer
    }
}

void OutputBuffer::appendBlock(std::string_view s)
{
    // Only a descriptor gets the combined write; a sink or block takes the plain append.
    if (m_fd < 0 || s.size() < m_capacity / 16) {
        append(s);
        return;
    }
    writeOut(m_data, m_size, s.data(), s.size());
    m_size = 0;
}

bool OutputBuffer::flush()
{
    if (m_block) {
        // The block's text already lies in its memory; setting the size is enough for view() to
        // show it.
        m_block->m_size = m_size;
        return true;
    }
    writeOut(m_data, m_size);
    m_size = 0;
    return m_error == 0;
}

void OutputBuffer::writeOut(const char *data, std::size_t size)
{
    if (m_error != 0 || size == 0)
        return;
    if (m_sink) {
        m_sink->append(data, size);
        return;
    }
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void OutputBuffer::writeOut(const char *first, std::size_t firstSize, const char *second, std::size_t secondSize)
{
    iovec pieces[2] = {{const_cast<char *>(first), firstSize}, {const_cast<char *>(second), secondSize}};
    // With nothing buffered, writev gets the second piece alone.
    iovec *piece = firstSize != 0 ? pieces : pieces + 1;
    while (m_error == 0 && piece != pieces + 2) {
        const ssize_t written = ::writev(m_fd, piece, static_cast<int>(pieces + 2 - piece));
        if (written < 0) {
            if (errno != EINTR)
                m_error = errno;
            // A set m_error ends the loop; after EINTR the same pieces are tried again.
            continue;
        }
        // Past what went out: whole pieces, then into the one a short write stopped in.
        auto left = static_cast<std::size_t>(written);
        while (piece != pieces + 2 && left >= piece->iov_len)
            left -= (piece++)->iov_len;
        // For example, with pieces of 100 and 200 bytes and 150 written, the first is skipped and
        // the second starts at its 50th byte with 150 left.
        if (piece != pieces + 2) {
            piece->iov_base = static_cast<char *>(piece->iov_base) + left;
            piece->iov_len -= left;
        }
    }
}
