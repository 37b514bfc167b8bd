#include "services/parser/parsed_lines.h"

std::vector<std::string> ParsedLines::Line::toStrings() const
{
    std::vector<std::string> out;
    out.reserve(m_count);
    for (std::size_t i = 0; i < m_count; ++i)
        out.emplace_back((*this)[i]);
    return out;
}

std::vector<std::vector<std::string>> ParsedLines::toVectors() const
{
    std::vector<std::vector<std::string>> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i)
        out.push_back((*this)[i].toStrings());
    return out;
}

ParsedLines ParsedLines::joined(std::vector<ParsedLines> parts)
{
    ParsedLines whole;
    if (parts.size() > 1) {
        std::size_t lineCount = 0, fieldCount = 0;
        std::uint64_t textBytes = 0;
        for (const ParsedLines &part : parts) {
            lineCount += part.size();
            fieldCount += part.fieldCount();
            textBytes += part.textBytes();
        }
        whole = std::move(parts.front());
        whole.reserve(lineCount, fieldCount, static_cast<std::size_t>(textBytes));
    }
    for (ParsedLines &part : parts)
        whole.append(std::move(part));
    whole.shrinkToFit();
    return whole;
}

void ParsedLines::append(ParsedLines &&other)
{
    if (other.empty())
        return;
    if (empty()) {
        *this = std::move(other);
        return;
    }
    const std::size_t fields = m_fieldEnd.size();
    const std::size_t otherFields = other.m_fieldEnd.size();
    if (otherFields > UINT32_MAX - fields)
        throw std::length_error("ParsedLines: too many fields");
    const std::uint64_t base = textBytes();
    const std::uint64_t otherText = other.textBytes();

    m_text.truncate(static_cast<std::size_t>(base)); // text after the last field end is dropped
    m_text.append(other.m_text.data(), static_cast<std::size_t>(otherText));

    std::uint32_t *lineOut = m_lineField.extend(other.m_lineField.size());
    for (std::size_t i = 0; i < other.m_lineField.size(); ++i)
        lineOut[i] = other.m_lineField[i] + static_cast<std::uint32_t>(fields);

    if (base + otherText <= UINT32_MAX) {
        // The usual case: every end stays below 4 GiB, so it moves on by the base alone.
        std::uint32_t *endOut = m_fieldEnd.extend(otherFields);
        const auto shift = static_cast<std::uint32_t>(base);
        for (std::size_t j = 0; j < otherFields; ++j)
            endOut[j] = other.m_fieldEnd[j] + shift;
    } else {
        for (std::size_t j = 0; j < otherFields; ++j) {
            const std::uint64_t end = base + other.fieldStart(j + 1);
            while ((end >> 32) > m_epochStarts.size())
                m_epochStarts.push_back(m_fieldEnd.size());
            m_fieldEnd.push_back(static_cast<std::uint32_t>(end));
        }
    }
    other = ParsedLines();
}
