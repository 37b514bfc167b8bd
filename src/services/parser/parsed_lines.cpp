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
