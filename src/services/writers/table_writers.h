#pragma once

// The output formats of quorlen-table, written straight from a ParsedTable through one
// OutputBuffer: no intermediate document, and runs of bytes that need no escaping are copied
// with one append.

#include "output_buffer.h"
#include "services/output_format.h"
#include "services/parsed_table.h"
#include "services/parser_factory.h"

#include <string_view>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// The rows the writers write. Either a result given in consecutive parts
// (ParserFactory::parseInParts) read as one table: the rows of the parts in order, the columns of
// the first part that has rows; or a view of one table: some of its rows and columns in a chosen
// order, with some cells' texts replaced (a grid's sorted, filtered and edited rows).
class TableParts {
public:
    // The replaced texts of one column, by row of the table.
    using CellTexts = std::unordered_map<std::uint32_t, std::string>;

    explicit TableParts(std::span<const ParsedTable> parts);
    explicit TableParts(const ParsedTable &table) : TableParts(std::span<const ParsedTable>(&table, 1)) {}
    // rows and columns index the table and must outlive this object, as must the texts; texts
    // holds one entry per column of `columns` (null where none is replaced) or is empty.
    TableParts(const ParsedTable &table, std::span<const std::uint32_t> rows, std::span<const std::size_t> columns,
               std::span<const CellTexts *const> texts = {});

    std::size_t rowCount() const noexcept { return m_rowCount; }
    bool empty() const noexcept { return m_rowCount == 0; }
    std::size_t columnCount() const noexcept
    {
        return !m_columns ? 0 : m_view ? m_viewColumns.size() : m_columns->columnCount();
    }
    const std::string &columnName(std::size_t column) const
    {
        return m_columns->columnName(m_view ? m_viewColumns[column] : column);
    }

    // One row's cells, by column of this object.
    class Cells {
    public:
        std::string_view operator[](std::size_t column) const
        {
            if (!m_view)
                return m_cells[column];
            if (m_view->texts.size() > column && m_view->texts[column]) {
                const auto it = m_view->texts[column]->find(m_row);
                if (it != m_view->texts[column]->end())
                    return it->second;
            }
            return m_cells[m_view->columns[column]];
        }
        // A text that holds every cell of the row (its fields, back to back), so that they can be
        // looked at all at once; none where a cell's text may have been replaced.
        std::optional<std::string_view> allCellsIn() const noexcept
        {
            if (m_view && !m_view->texts.empty())
                return std::nullopt;
            return m_cells.text();
        }

    private:
        friend class TableParts;
        struct View {
            std::span<const std::size_t> columns;
            std::span<const CellTexts *const> texts;
        };
        Cells(ParsedTable::Cells cells, const View *view, std::uint32_t row) : m_cells(cells), m_view(view), m_row(row) {}
        ParsedTable::Cells m_cells;
        const View *m_view;
        std::uint32_t m_row;
    };
    Cells cells(std::size_t row) const noexcept;

private:
    std::span<const ParsedTable> m_parts;
    std::vector<std::size_t> m_firstRow; // of each part, in the whole
    std::size_t m_rowCount = 0;
    const ParsedTable *m_columns = nullptr;
    // The view of one table, when given one.
    bool m_view = false;
    std::span<const std::uint32_t> m_viewRows;
    std::span<const std::size_t> m_viewColumns;
    Cells::View m_viewMap;
};

// "table", "json", "csv" or "tsv" to the format; none for any other text.
std::optional<OutputFormat> parseOutputFormat(std::string_view name);

// One JSON array of objects, one per row (one row a line), members in column order, every value
// a string; only what JSON requires is escaped, so non-ASCII text stays UTF-8. "[]" without rows.
void writeJson(const TableParts &table, OutputBuffer &out);

// RFC 4180: a header line, then one record per row, CRLF line ends; a field is quoted when it
// holds a comma, quote, CR or LF, with its quotes doubled. A record of one empty field is written
// as "" so that it cannot read as a blank line. Nothing without columns.
void writeCsv(const TableParts &table, OutputBuffer &out);

// A header line, then one line per row, cells separated by tabs, LF line ends. A cell's tab,
// line feed, carriage return and backslash are written as \t, \n, \r and \\, so every row is one
// line and the text can be restored exactly. Nothing without columns.
void writeTsv(const TableParts &table, OutputBuffer &out);

// Columns aligned for a terminal by display width, two spaces apart, a header line first, no
// trailing spaces. Control characters are shown as \t, \n, \r, \xHH or \u00HH (C1) so that no
// cell can move the cursor or drive the terminal. Nothing without columns.
void writeAligned(const TableParts &table, OutputBuffer &out);

void writeTable(const TableParts &table, OutputFormat format, OutputBuffer &out);

// s as a JSON string, quotes included, escaped as writeJson escapes cells.
void appendJsonString(OutputBuffer &out, std::string_view s);

// The table of an output cut into runs, in JSON, CSV or TSV, without holding the whole table:
// each run is parsed and formatted on a worker thread and written in order, its memory reused
// for a later run. The same bytes as writeTable of the whole result. False, with nothing
// written, for the aligned table, whose column widths need every row first.
bool writeStreamed(const OutputRuns &runs, OutputFormat format, OutputBuffer &out);

// A check of the whole input that passes(part) makes for parts 0..parts-1, each on its own.
struct InputCheck {
    std::size_t parts = 0;
    std::function<bool(std::size_t part)> passes;
};
enum class StreamResult { written, notStreamable, rejected };
// The same, after the check, which runs in parts on the writing threads ahead of the rows (no
// threads of its own to start): `rejected`, with nothing written, when a part fails it.
StreamResult writeStreamed(const OutputRuns &runs, OutputFormat format, OutputBuffer &out, const InputCheck &check);
// The same for an output cut into runs of about runBytes (at least half that), cut once the
// check has passed: the check has read the whole output by then, and finding where runs start in
// a text that nothing has read yet costs a first touch of a page per run, on one thread.
StreamResult writeStreamed(std::string_view commandLine, std::string_view output, std::size_t runBytes,
    OutputFormat format, OutputBuffer &out, const InputCheck &check);
inline void writeTable(const ParsedTable &table, OutputFormat format, OutputBuffer &out)
{
    writeTable(TableParts(table), format, out);
}
