#pragma once

// One buffered writer for the table writers (quorlen-table's output, the grid's export): large
// blocks to a file descriptor (or, for tests, to a string), or text made in place in a ByteBlock.
// After a failed write it drops everything and keeps the error.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// Bytes that an OutputBuffer writes in place, growing as needed; clear() keeps the memory for
// the next text, so a block reused for many texts is allocated (and its pages touched) once.
class ByteBlock {
public:
    ByteBlock() = default;
    ByteBlock(const ByteBlock &) = delete;
    ByteBlock &operator=(const ByteBlock &) = delete;
    ~ByteBlock()
    {
        if (!m_lent)
            std::free(m_data);
    }

    std::string_view view() const noexcept { return {m_data, m_size}; }
    void clear() noexcept { m_size = 0; }
    // Writes into memory that the caller owns and keeps alive, while the text fits in it; a
    // longer text moves to a block of its own. For an empty block only.
    void lend(char *data, std::size_t capacity) noexcept
    {
        m_data = data;
        m_capacity = capacity;
        m_lent = true;
    }

private:
    friend class OutputBuffer;
    void reserve(std::size_t capacity);

    char *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_lent = false;
};

class OutputBuffer {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

    explicit OutputBuffer(int fd, std::size_t capacity = kDefaultCapacity);
    explicit OutputBuffer(std::string *sink, std::size_t capacity = kDefaultCapacity);
    // Appends to block's text in place; flush() sets its size.
    explicit OutputBuffer(ByteBlock *block, std::size_t capacity = kDefaultCapacity);
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;
    ~OutputBuffer() = default; // callers flush() and check it; nothing is written on destruction

    void append(std::string_view s)
    {
        if (s.size() <= m_capacity - m_size) {
            if (!s.empty()) // an empty view may have a null data()
                std::memcpy(m_data + m_size, s.data(), s.size());
            m_size += s.size();
        } else {
            appendLarge(s);
        }
    }
    void append(const char *data, std::size_t size) { append(std::string_view(data, size)); }
    // Appends s; a large s bound for a file descriptor goes out in one write with what is
    // buffered, without being copied into the buffer first.
    void appendBlock(std::string_view s);
    void put(char c)
    {
        if (m_size == m_capacity)
            makeRoom(1);
        m_data[m_size++] = c;
    }
    void putSpaces(std::size_t count);

    // Room for n bytes at once, for writers that fill it byte by byte: a pointer to it, or nullptr
    // when n exceeds the whole buffer (the caller then appends in pieces). commit() says how many
    // bytes were written.
    char *reserve(std::size_t n)
    {
        if (n > m_capacity - m_size) {
            if (n > m_capacity && !m_block)
                return nullptr;
            makeRoom(n);
        }
        return m_data + m_size;
    }
    void commit(std::size_t n) noexcept { m_size += n; }

    // Writes out what is buffered; false once any write has failed (error() says why).
    bool flush();
    int error() const noexcept { return m_error; }

private:
    void appendLarge(std::string_view s);
    // Room for n more bytes: a block grows, anything else is flushed.
    void makeRoom(std::size_t n);
    void writeOut(const char *data, std::size_t size);
    void writeOut(const char *first, std::size_t firstSize, const char *second, std::size_t secondSize);

    int m_fd = -1;
    std::string *m_sink = nullptr;
    ByteBlock *m_block = nullptr;
    std::unique_ptr<char[]> m_owned;
    char *m_data;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    int m_error = 0;
};
