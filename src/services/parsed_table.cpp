/*
 * Holds parsed rows as one column list, a per-column field position and a shared line buffer. The
 * constructor collapses repeated headers into one column that reads the field of the last
 * occurrence. joined concatenates the line buffers of parts that share that mapping. merged builds
 * a new table from several sources: a source-name column first, then the union of the sources'
 * columns, with every cell copied. row and toRows copy cells out as strings.
 */
#include "services/parsed_table.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

ParsedTable::ParsedTable(const std::vector<std::string> &headers, ParsedLines lines)
    : m_lines(std::move(lines))
{
    // The string_view keys point into headers, which outlives this map.
    std::unordered_map<std::string_view, std::size_t> columnOf;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        // For headers {A, B, A}, the columns are {A, B} and m_source is {2, 1}.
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
        // Empty parts are skipped. The first non-empty part supplies the columns, and every later
        // one must match them and the field mapping exactly, or logic_error is thrown.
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
    // When every part is empty, the table has no lines, so columns() and columnCount() report
    // none.
    table.m_lines = ParsedLines::joined(std::move(lines));
    return table;
}

ParsedTable ParsedTable::merged(const std::vector<Source> &sources, const std::string &sourceColumn)
{
    std::vector<std::string> headers{sourceColumn};
    std::unordered_map<std::string, std::size_t> columnOf{{sourceColumn, 0}};
    const std::string renamed = sourceColumn + " (output)";
    // For each source, the merged column of each of its columns.
    std::vector<std::vector<std::size_t>> placed(sources.size());
    // The totals let one reserve size the buffer: each source's text plus its name once per row.
    std::size_t lineCount = 0;
    std::uint64_t textBytes = 0;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const ParsedTable &table = *sources[s].table;
        if (table.empty())
            continue;
        lineCount += table.rowCount();
        textBytes += table.m_lines.textBytes() + sources[s].name.size() * table.rowCount();
        for (std::size_t c = 0; c < table.columnCount(); ++c) {
            // With sourceColumn "host", a source's own "host" becomes "host (output)". A source's
            // literal "host (output)" maps to that same merged column, and the later one in the
            // source's order wins.
            const std::string &name = table.columnName(c) == sourceColumn ? renamed : table.columnName(c);
            const auto [it, inserted] = columnOf.try_emplace(name, headers.size());
            if (inserted)
                headers.push_back(name);
            placed[s].push_back(it->second);
        }
    }

    ParsedLines lines;
    lines.reserve(lineCount, lineCount * headers.size(), static_cast<std::size_t>(textBytes));
    std::vector<std::string_view> row(headers.size());
    for (std::size_t s = 0; s < sources.size(); ++s) {
        const ParsedTable &table = *sources[s].table;
        for (std::size_t r = 0; r < table.rowCount(); ++r) {
            // The row is reset for each line, so columns this source lacks stay empty instead of
            // keeping the previous source's cells.
            std::fill(row.begin(), row.end(), std::string_view{});
            row[0] = sources[s].name;
            const Cells cells = table.cells(r);
            for (std::size_t c = 0; c < placed[s].size(); ++c)
                row[placed[s][c]] = cells[c];
            lines.addLine(row);
        }
    }
    lines.shrinkToFit();
    // columnOf already made the headers unique, so the constructor maps each column to its own
    // field.
    return ParsedTable(headers, std::move(lines));
}

std::vector<std::string> ParsedTable::columns() const
{
    // A table without rows reports no columns, even if m_columns was set.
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
    // The estimate counts capacities rather than sizes, so reserved but unused room is included.
    std::size_t bytes = sizeof(*this) + m_lines.memoryBytes() + m_source.capacity() * sizeof(std::uint32_t);
    for (const std::string &c : m_columns)
        bytes += sizeof(std::string) + c.capacity();
    return bytes;
}
