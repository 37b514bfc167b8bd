#pragma once

// The parsed lines of one output: an ordered list of lines, each an ordered list of field texts.
// Stored compactly (one text buffer, the fields back to back, plus end offsets) because outputs
// run to millions of fields; a std::string per field would cost several times the input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ParsedLines {
public:
    // One line's fields, valid while the ParsedLines lives and is not appended to.
    class Line {
    public:
        std::size_t size() const noexcept { return m_count; }
        bool empty() const noexcept { return m_count == 0; }
        std::string_view operator[](std::size_t i) const noexcept
        {
            const std::uint32_t begin = i == 0 ? 0 : m_ends[i - 1];
            return {m_text + begin, m_ends[i] - begin};
        }
        std::vector<std::string> toStrings() const;

    private:
        friend class ParsedLines;
        Line(const char *text, const std::uint32_t *ends, std::size_t count)
            : m_text(text), m_ends(ends), m_count(count) {}
        const char *m_text;
        const std::uint32_t *m_ends;
        std::size_t m_count;
    };

    std::size_t size() const noexcept { return m_lineText.size(); }
    bool empty() const noexcept { return m_lineText.empty(); }
    Line operator[](std::size_t i) const noexcept
    {
        const std::size_t first = m_lineField[i];
        const std::size_t last = i + 1 < m_lineField.size() ? m_lineField[i + 1] : m_fieldEnd.size();
        return Line(m_text.data() + m_lineText[i], m_fieldEnd.data() + first, last - first);
    }

    // Building: beginLine(), then addField() or beginField()/appendToField()/endField() per field.
    void beginLine()
    {
        m_lineText.push_back(m_text.size());
        m_lineField.push_back(m_fieldEnd.size());
    }
    void addField(std::string_view field)
    {
        m_text.append(field);
        endField();
    }
    void appendToField(std::string_view piece) { m_text.append(piece); }
    void endField() { m_fieldEnd.push_back(static_cast<std::uint32_t>(m_text.size() - m_lineText.back())); }
    // Appends empty fields until the current line has count fields.
    void padLine(std::size_t count)
    {
        while (m_fieldEnd.size() - m_lineField.back() < count)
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

    void reserve(std::size_t lines, std::size_t fields, std::size_t textBytes)
    {
        m_lineText.reserve(lines);
        m_lineField.reserve(lines);
        m_fieldEnd.reserve(fields);
        m_text.reserve(textBytes);
    }
    void shrinkToFit()
    {
        m_text.shrink_to_fit();
        m_fieldEnd.shrink_to_fit();
        m_lineText.shrink_to_fit();
        m_lineField.shrink_to_fit();
    }
    std::size_t memoryBytes() const noexcept
    {
        return m_text.capacity() + m_fieldEnd.capacity() * sizeof(std::uint32_t)
            + (m_lineText.capacity() + m_lineField.capacity()) * sizeof(std::size_t);
    }

    std::vector<std::vector<std::string>> toVectors() const;

private:
    std::string m_text;                  // every field's text, back to back
    std::vector<std::uint32_t> m_fieldEnd; // end of each field, relative to its line's text start
    std::vector<std::size_t> m_lineText;   // start of each line's text in m_text
    std::vector<std::size_t> m_lineField;  // index of each line's first field in m_fieldEnd
};
