#include "output_buffer.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

OutputBuffer::OutputBuffer(int fd, std::size_t capacity)
    : m_fd(fd), m_data(new char[capacity]), m_capacity(capacity)
{
}

OutputBuffer::OutputBuffer(std::string *sink, std::size_t capacity)
    : m_sink(sink), m_data(new char[capacity]), m_capacity(capacity)
{
}

void OutputBuffer::putSpaces(std::size_t count)
{
    while (count > 0) {
        if (m_size == m_capacity)
            flush();
        const std::size_t n = std::min(count, m_capacity - m_size);
        std::memset(m_data.get() + m_size, ' ', n);
        m_size += n;
        count -= n;
    }
}

void OutputBuffer::appendLarge(std::string_view s)
{
    flush();
    if (s.size() < m_capacity / 4) {
        std::memcpy(m_data.get(), s.data(), s.size());
        m_size = s.size();
    } else {
        writeOut(s.data(), s.size()); // a large block goes out as it is, not through the buffer
    }
}

bool OutputBuffer::flush()
{
    writeOut(m_data.get(), m_size);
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
