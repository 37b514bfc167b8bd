#include "services/parsed_table.h"

#include <stdexcept>
#include <unordered_map>

ParsedTable::ParsedTable(const std::vector<std::string> &headers, ParsedLines lines)
    : m_lines(std::move(lines))
{
    std::unordered_map<std::string_view, std::size_t> columnOf;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto [it, inserted] = columnOf.try_emplace(headers[i], m_columns.size());
        if (inserted) {
            m_columns.push_back(headers[i]);
            m_source.push_back(static_cast<std::uint32_t>(i));
        } else {
            m_source[it->second] = static_cast<std::uint32_t>(i); // the last occurrence's value
        }
    }
}

ParsedTable ParsedTable::joined(std::vector<ParsedTable> parts)
{
    ParsedTable table;
    std::vector<ParsedLines> lines;
    lines.reserve(parts.size());
    for (ParsedTable &part : parts) {
        if (part.empty())
            continue;
        if (lines.empty()) {
            table.m_columns = std::move(part.m_columns);
            table.m_source = std::move(part.m_source);
        } else if (part.m_columns != table.m_columns || part.m_source != table.m_source) {
            throw std::logic_error("parts of one table with different columns");
        }
        lines.push_back(std::move(part.m_lines));
    }
    table.m_lines = ParsedLines::joined(std::move(lines));
    return table;
}

std::vector<std::string> ParsedTable::columns() const
{
    return empty() ? std::vector<std::string>{} : m_columns;
}

ParsedTable::Row ParsedTable::row(std::size_t r) const
{
    Row out;
    out.reserve(m_columns.size());
    for (std::size_t c = 0; c < m_columns.size(); ++c)
        out.emplace_back(m_columns[c], std::string(cell(r, c)));
    return out;
}

std::vector<ParsedTable::Row> ParsedTable::toRows() const
{
    std::vector<Row> rows;
    rows.reserve(rowCount());
    for (std::size_t r = 0; r < rowCount(); ++r)
        rows.push_back(row(r));
    return rows;
}

std::size_t ParsedTable::memoryBytes() const noexcept
{
    std::size_t bytes = sizeof(*this) + m_lines.memoryBytes() + m_source.capacity() * sizeof(std::uint32_t);
    for (const std::string &c : m_columns)
        bytes += sizeof(std::string) + c.capacity();
    return bytes;
}
