#pragma once

// The row builder's result: an ordered list of rows, each an ordered map from column header to
// cell text. All rows share one column list (the headers, each once, in order of first
// occurrence), so it is stored once; the cells live in one compact buffer.

#include "services/parser/parsed_lines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ParsedTable {
public:
    using Row = std::vector<std::pair<std::string, std::string>>;

    ParsedTable() = default;
    // headers may repeat a text: that column sits at its first occurrence and takes the
    // field of its last occurrence.
    ParsedTable(const std::vector<std::string> &headers, ParsedLines lines);

    std::size_t rowCount() const noexcept { return m_lines.size(); }
    bool empty() const noexcept { return m_lines.empty(); }
    // The column list: the keys of the first row; none when there are no rows.
    std::size_t columnCount() const noexcept { return empty() ? 0 : m_columns.size(); }
    const std::string &columnName(std::size_t column) const { return m_columns[column]; }
    std::vector<std::string> columns() const;
    // The cell text; "" where the parsed line had no field for that column.
    std::string_view cell(std::size_t row, std::size_t column) const noexcept
    {
        const ParsedLines::Line line = m_lines[row];
        const std::uint32_t source = m_source[column];
        return source < line.size() ? line[source] : std::string_view{};
    }

    // One row's cells, read in place: for code that walks a whole row, so that the row is looked
    // up once rather than once per cell.
    class Cells {
    public:
        std::string_view operator[](std::size_t column) const noexcept
        {
            const std::uint32_t source = m_source[column];
            return source < m_line.size() ? m_line[source] : std::string_view{};
        }
        // Every field's text of the row, back to back: each cell lies inside it.
        std::string_view text() const noexcept { return m_line.text(); }

    private:
        friend class ParsedTable;
        Cells(ParsedLines::Line line, const std::uint32_t *source) : m_line(line), m_source(source) {}
        ParsedLines::Line m_line;
        const std::uint32_t *m_source;
    };
    Cells cells(std::size_t row) const noexcept { return Cells(m_lines[row], m_source.data()); }

    // Consecutive parts of one result, each with the same column list, as one table: each part's
    // lines are appended to the first's and freed as they go.
    static ParsedTable joined(std::vector<ParsedTable> parts);

    // One source's rows among the rows of several, for merged().
    struct Source {
        std::string name;
        const ParsedTable *table = nullptr;
    };
    // The rows of several sources (servers) as one table, in the order given: a first column
    // `sourceColumn` holding each row's source name, then the union of the sources' columns in
    // order of first appearance; a cell of a column its source lacks is empty. A source's own
    // column of the same name as `sourceColumn` is kept as "<name> (output)". Copies every cell.
    static ParsedTable merged(const std::vector<Source> &sources, const std::string &sourceColumn);

    Row row(std::size_t row) const;
    std::vector<Row> toRows() const;
    std::size_t memoryBytes() const noexcept;

    friend bool operator==(const ParsedTable &a, const ParsedTable &b) { return a.toRows() == b.toRows(); }

private:
    std::vector<std::string> m_columns;
    std::vector<std::uint32_t> m_source; // for each column, the field position it takes
    ParsedLines m_lines;
};
