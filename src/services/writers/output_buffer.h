#pragma once

// One buffered writer for the table writers (quorlen-table's output, the grid's export): large
// blocks to a file descriptor or to a string. After a failed write it drops everything and keeps
// the error.

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

class OutputBuffer {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;

    explicit OutputBuffer(int fd, std::size_t capacity = kDefaultCapacity);
    explicit OutputBuffer(std::string *sink, std::size_t capacity = kDefaultCapacity);
    OutputBuffer(const OutputBuffer &) = delete;
    OutputBuffer &operator=(const OutputBuffer &) = delete;
    ~OutputBuffer() = default; // callers flush() and check it; nothing is written on destruction

    void append(std::string_view s)
    {
        if (s.size() <= m_capacity - m_size) {
            if (!s.empty()) // an empty view may have a null data()
                std::memcpy(m_data.get() + m_size, s.data(), s.size());
            m_size += s.size();
        } else {
            appendLarge(s);
        }
    }
    void append(const char *data, std::size_t size) { append(std::string_view(data, size)); }
    void put(char c)
    {
        if (m_size == m_capacity)
            flush();
        m_data[m_size++] = c;
    }
    void putSpaces(std::size_t count);

    // Room for n bytes at once, for writers that fill it byte by byte: a pointer to it, or nullptr
    // when n exceeds the whole buffer (the caller then appends in pieces). commit() says how many
    // bytes were written.
    char *reserve(std::size_t n)
    {
        if (n > m_capacity - m_size) {
            if (n > m_capacity)
                return nullptr;
            flush();
        }
        return m_data.get() + m_size;
    }
    void commit(std::size_t n) noexcept { m_size += n; }

    // Writes out what is buffered; false once any write has failed (error() says why).
    bool flush();
    int error() const noexcept { return m_error; }

private:
    void appendLarge(std::string_view s);
    void writeOut(const char *data, std::size_t size);

    int m_fd = -1;
    std::string *m_sink = nullptr;
    std::unique_ptr<char[]> m_data;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    int m_error = 0;
};
