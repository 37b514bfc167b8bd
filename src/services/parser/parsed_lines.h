#pragma once

// The parsed lines of one output: an ordered list of lines, each an ordered list of field texts.
// Stored compactly (one text buffer, the fields back to back, plus end offsets) because outputs
// run to millions of fields; a std::string per field would cost several times the input.
//
// Large buffers are mappings that grow and shrink by remapping (no copy, no second block alive
// at once), so reserving the output size and shrinking at the end is cheap (utils/mapped_buffer.h).

#include "utils/mapped_buffer.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    using Buffer = PodBuffer<T>;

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
