#pragma once

// The parsed lines of one output: an ordered list of lines, each an ordered list of field texts.
// Stored compactly (one text buffer, the fields back to back, plus end offsets) because outputs
// run to millions of fields; a std::string per field would cost several times the input.
//
// Large buffers are mappings that grow and shrink by remapping (no copy, no second block alive
// at once), so reserving the output size and shrinking at the end is cheap.

#include "utils/byte_copy.h"
#include "utils/huge_pages.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace parsed_lines_detail {

// A growable array of trivially copyable values on malloc/realloc.
template <typename T>
class PodBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodBuffer() = default;
    PodBuffer(const PodBuffer &other) { assign(other); }
    PodBuffer(PodBuffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0)), m_mappedBytes(std::exchange(other.m_mappedBytes, 0)) {}
    PodBuffer &operator=(const PodBuffer &other)
    {
        if (this != &other)
            assign(other);
        return *this;
    }
    PodBuffer &operator=(PodBuffer &&other) noexcept
    {
        if (this != &other) {
            release();
            m_data = std::exchange(other.m_data, nullptr);
            m_mappedBytes = std::exchange(other.m_mappedBytes, 0);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ~PodBuffer() { release(); }

    std::size_t size() const noexcept { return m_size; }
    std::size_t capacity() const noexcept { return m_capacity; }
    bool empty() const noexcept { return m_size == 0; }
    const T *data() const noexcept { return m_data; }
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
    // Room for count more values at the end, uninitialised: the caller writes them all.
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
            release();
            m_data = nullptr;
            m_mappedBytes = 0;
            m_capacity = 0;
            return;
        }
        if (count > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        m_data = static_cast<T *>(resized(count * sizeof(T)));
        m_capacity = count;
    }
    // A large block is a mapping of its own, whatever the allocator's settings: it grows and
    // shrinks by remapping its pages (never a copy), and freeing it gives its pages back at once.
    // Left to malloc, a block that grew from small inside a thread's arena was copied when it
    // outgrew the arena, and the arena kept the old pages: a third more memory at the peak.
    static constexpr std::size_t kMapBytes = std::size_t{1} << 20;

    void *resized(std::size_t bytes)
    {
        const std::size_t keep = m_size * sizeof(T) < bytes ? m_size * sizeof(T) : bytes;
        if (bytes >= kMapBytes) {
            const std::size_t length = (bytes + 4095) & ~std::size_t{4095};
            void *block = m_mappedBytes != 0 ? ::mremap(m_data, m_mappedBytes, length, MREMAP_MAYMOVE)
                                             : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
            if (m_mappedBytes == 0) {
                if (keep != 0)
                    std::memcpy(block, m_data, keep);
                std::free(m_data);
            }
            m_mappedBytes = length;
            hugePages::advise(block, length);
            return block;
        }
        if (m_mappedBytes == 0) {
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
        ::munmap(m_data, m_mappedBytes);
        m_mappedBytes = 0;
        return block;
    }
    void release() noexcept
    {
        if (m_mappedBytes != 0)
            ::munmap(m_data, m_mappedBytes);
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
    std::size_t m_mappedBytes = 0; // the mapping's length when the block is a mapping, else 0
};

} // namespace parsed_lines_detail

class ParsedLines {
public:
    // One line's fields, valid while the ParsedLines lives and is not appended to.
    class Line {
    public:
        std::size_t size() const noexcept { return m_count; }
        bool empty() const noexcept { return m_count == 0; }
        std::string_view operator[](std::size_t i) const noexcept { return m_owner->fieldText(m_first + i); }
        // Every field's text, back to back: each field lies inside it.
        std::string_view text() const noexcept
        {
            const std::uint64_t begin = m_owner->fieldStart(m_first);
            return {m_owner->m_text.data() + begin, static_cast<std::size_t>(m_owner->fieldStart(m_first + m_count) - begin)};
        }
        std::vector<std::string> toStrings() const;

    private:
        friend class ParsedLines;
        Line(const ParsedLines *owner, std::size_t first, std::size_t count)
            : m_owner(owner), m_first(first), m_count(count) {}
        const ParsedLines *m_owner;
        std::size_t m_first;
        std::size_t m_count;
    };

    std::size_t size() const noexcept { return m_lineField.size(); }
    bool empty() const noexcept { return m_lineField.empty(); }
    Line operator[](std::size_t i) const noexcept
    {
        const std::size_t first = m_lineField[i];
        const std::size_t last = i + 1 < m_lineField.size() ? m_lineField[i + 1] : m_fieldEnd.size();
        return Line(this, first, last - first);
    }

    // Building: beginLine(), then addField() or appendToField()... endField() per field. Text
    // appended after a line's last endField() is dropped at the next beginLine().
    void beginLine()
    {
        if (m_fieldEnd.size() > UINT32_MAX)
            throw std::length_error("ParsedLines: too many fields");
        m_text.truncate(fieldStart(m_fieldEnd.size()));
        m_lineField.push_back(static_cast<std::uint32_t>(m_fieldEnd.size()));
    }
    void addField(std::string_view field)
    {
        m_text.append(field.data(), field.size());
        endField();
    }
    void appendToField(std::string_view piece) { m_text.append(piece.data(), piece.size()); }
    void endField()
    {
        const std::uint64_t end = m_text.size();
        // Field ends are stored in 32 bits; each crossing of a 4 GiB boundary is noted aside.
        while ((end >> 32) > m_epochStarts.size())
            m_epochStarts.push_back(m_fieldEnd.size());
        m_fieldEnd.push_back(static_cast<std::uint32_t>(end));
    }
    // Appends empty fields until the current line has count fields.
    void padLine(std::size_t count)
    {
        while (currentLineFieldCount() < count)
            endField();
    }
    std::size_t currentLineFieldCount() const { return m_fieldEnd.size() - m_lineField.back(); }
    // A whole line from a list of fields.
    template <typename Range>
    void addLine(const Range &fields)
    {
        beginLine();
        for (std::string_view f : fields)
            addField(f);
    }

    // Capacities for the whole result; the row builder calls shrinkToFit() once parsing ends.
    void reserve(std::size_t lines, std::size_t fields, std::size_t textBytes)
    {
        m_lineField.reserve(lines);
        m_fieldEnd.reserve(fields);
        m_text.reserve(textBytes);
    }
    // Capacities for an output of outputBytes in lineCount lines that gives about fieldsPerLine
    // fields per line. The field estimate is capped near what the output can hold, so a header
    // of thousands of words over a few lines does not reserve gigabytes.
    void reserveForOutput(std::size_t outputBytes, std::size_t lineCount, std::size_t fieldsPerLine)
    {
        const std::size_t cap = outputBytes / 4 + lineCount;
        const std::size_t fields = fieldsPerLine != 0 && lineCount > cap / fieldsPerLine ? cap : lineCount * fieldsPerLine;
        reserve(lineCount, fields < cap ? fields : cap, outputBytes);
    }
    void shrinkToFit()
    {
        m_text.shrinkToFit();
        m_fieldEnd.shrinkToFit();
        m_lineField.shrinkToFit();
    }
    std::size_t memoryBytes() const noexcept
    {
        return m_text.capacity() + (m_fieldEnd.capacity() + m_lineField.capacity()) * sizeof(std::uint32_t)
            + m_epochStarts.capacity() * sizeof(std::size_t);
    }

    // Appends other's lines after these, as if they had been built here; other is left empty
    // and its memory freed. The texts are copied once; the field and line positions are moved
    // on by what precedes them.
    void append(ParsedLines &&other);
    // Consecutive parts as one: grown once to the whole size (a large block grows in place or by
    // remapping its pages, never by a copy), then each part appended and freed in turn.
    static ParsedLines joined(std::vector<ParsedLines> parts);
    // The text bytes the fields take (what append copies).
    std::uint64_t textBytes() const noexcept { return fieldStart(m_fieldEnd.size()); }
    std::size_t fieldCount() const noexcept { return m_fieldEnd.size(); }

    std::vector<std::vector<std::string>> toVectors() const;

private:
    template <typename T>
    using Buffer = parsed_lines_detail::PodBuffer<T>;

    // The text offset where field j starts, which is where field j - 1 ends (fields lie back to
    // back); for j past the last field, the end of the text.
    std::uint64_t fieldStart(std::size_t j) const noexcept
    {
        if (j-- == 0)
            return 0;
        std::uint64_t end = m_fieldEnd[j];
        if (!m_epochStarts.empty()) {
            std::uint64_t epoch = 0;
            while (epoch < m_epochStarts.size() && m_epochStarts[epoch] <= j)
                ++epoch;
            end += epoch << 32;
        }
        return end;
    }
    std::string_view fieldText(std::size_t j) const noexcept
    {
        const std::uint64_t begin = fieldStart(j);
        return {m_text.data() + begin, static_cast<std::size_t>(fieldStart(j + 1) - begin)};
    }

    Buffer<char> m_text;                 // every field's text, back to back
    Buffer<std::uint32_t> m_fieldEnd;    // end of each field in m_text (low 32 bits)
    Buffer<std::uint32_t> m_lineField;   // index of each line's first field in m_fieldEnd
    Buffer<std::size_t> m_epochStarts;   // first field index of each further 4 GiB of text
};
