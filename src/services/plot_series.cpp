/*
 * Follows one table cell across a watch's ticks. ofCell reads a cell of a keyed table and copies
 * its key cells, occurrence and column name, together with the quantity kind and a label from
 * plotLabel. Each tick is then searched afresh: the column by name, and the row by key and
 * occurrence, through the tick's own KeyedRows when it matches or a newly built one otherwise.
 * setTicks and append fill the points list, and dropBefore and keepLast trim it from the front.
 */
#include "services/plot_series.h"

#include <algorithm>
#include <utility>

namespace {

// A key cell in a label: long ones (mount points, addresses with scopes) are cut, at a whole
// UTF-8 character, with an ellipsis.
std::string shortened(std::string_view text, std::size_t maxBytes = 24)
{
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t cut = maxBytes;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls at the start of a
    // character: for a 3-byte character at bytes 23 to 25, cut goes from 24 to 23 and 23 bytes are
    // kept.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

std::size_t columnIndex(const ParsedTable &table, std::string_view name)
{
    for (std::size_t c = 0; c < table.columnCount(); ++c) {
        if (table.columnName(c) == name)
            return c;
    }
    // No column carries the name; callers treat this as an absent column. Among duplicate names
    // the first wins.
    return KeyedRows::npos;
}

// The program of a process line: the first word of its command, without its folder.
std::string_view programOf(std::string_view command)
{
    // Keeps the first word only: "/usr/sbin/nginx -g daemon" becomes "/usr/sbin/nginx", and the
    // folder is then removed to give "nginx".
    command = command.substr(0, command.find(' '));
    // A trailing slash, as in "/usr/bin/", leaves the word whole, since stripping would leave
    // nothing.
    if (const std::size_t slash = command.rfind('/'); slash != std::string_view::npos && slash + 1 < command.size())
        command.remove_prefix(slash + 1);
    return command;
}

} // namespace

std::string plotLabel(const KeyedRows &rows, std::size_t row, std::string_view column)
{
    const RowKey &key = rows.key();
    std::string text;
    for (std::size_t k = 0; k < key.columns.size(); ++k) {
        const std::string_view cell = rows.keyCell(row, k);
        // Empty key cells, such as those of a key column the table lacks, add neither text nor a
        // space.
        if (cell.empty())
            continue;
        if (!text.empty())
            text += ' ';
        text += shortened(cell);
    }
    const std::uint32_t occurrence = rows.occurrence(row);
    // With no non-empty key cell, the row is named by its occurrence counted from 1, so occurrence
    // 0 reads "row 1".
    if (text.empty()) {
        text = "row " + std::to_string(occurrence + 1);
    } else {
        // Occurrence 1 gives " #2"; the first row of a key gets no number.
        if (occurrence > 0)
            text += " #" + std::to_string(occurrence + 1);
        const ParsedTable &table = *rows.table();
        for (std::string_view name : {"COMMAND", "CMD"}) {
            const std::size_t c = columnIndex(table, name);
            // A program column that is itself a key column already shows among the key cells, so
            // it is skipped and CMD is tried next; COMMAND wins when both qualify.
            if (c == KeyedRows::npos || std::find(key.columns.begin(), key.columns.end(), name) != key.columns.end())
                continue;
            const std::string_view program = programOf(table.cell(row, c));
            if (!program.empty())
                text += " (" + shortened(program) + ")";
            // Only the first program column found outside the key is used, even when its program
            // is empty.
            break;
        }
    }
    return std::string(column) + " of " + text;
}

std::optional<PlotSeries> PlotSeries::ofCell(const KeyedRows &rows, std::size_t row, std::size_t column)
{
    const ParsedTable *table = rows.table();
    // A null table or out-of-range indices give no series instead of reading past the table.
    if (!table || row >= table->rowCount() || column >= table->columnCount())
        return std::nullopt;
    const std::optional<Quantity> quantity = quantityOf(table->cell(row, column));
    if (!quantity)
        return std::nullopt;
    // The key cells are copied into strings so the series can still find its row after this table
    // is gone.
    std::vector<std::string> keyCells;
    for (std::size_t k = 0; k < rows.key().columns.size(); ++k)
        keyCells.emplace_back(rows.keyCell(row, k));
    const std::string &name = table->columnName(column);
    return PlotSeries(rows.key(), std::move(keyCells), rows.occurrence(row), name, quantity->kind,
                      plotLabel(rows, row, name));
}

PlotSeries::PlotSeries(RowKey key, std::vector<std::string> keyCells, std::uint32_t occurrence, std::string column,
                       Quantity::Kind kind, std::string label)
    : m_key(std::move(key)), m_keyCells(std::move(keyCells)), m_occurrence(occurrence), m_column(std::move(column)),
      m_kind(kind), m_label(std::move(label))
{
}

bool PlotSeries::sameCell(const PlotSeries &other) const noexcept
{
    // Kind and label are not compared: two series on the same row and column are the same cell.
    return m_key == other.m_key && m_keyCells == other.m_keyCells && m_occurrence == other.m_occurrence
        && m_column == other.m_column;
}

std::optional<double> PlotSeries::valueIn(const PlotTick &tick) const
{
    if (!tick.table)
        return std::nullopt;
    const ParsedTable &table = *tick.table;
    // The column is found by name in every tick, since a later run may place it at another index.
    const std::size_t column = columnIndex(table, m_column);
    if (column == KeyedRows::npos)
        return std::nullopt;
    std::size_t row;
    // The tick's KeyedRows is reused only when it indexes this very table under an equal key;
    // otherwise a new one is built, hashing every row on each call.
    if (tick.rows && tick.rows->table() == &table && tick.rows->key() == m_key) {
        row = tick.rows->find(m_keyCells, m_occurrence);
    } else {
        const KeyedRows keyed(table, m_key);
        row = keyed.find(m_keyCells, m_occurrence);
    }
    if (row == KeyedRows::npos)
        return std::nullopt;
    const std::optional<Quantity> quantity = quantityOf(table.cell(row, column));
    // A plain number counts whatever the series' kind; a quantity of another kind becomes a gap.
    if (!quantity || (quantity->kind != m_kind && quantity->kind != Quantity::Kind::plain))
        return std::nullopt;
    return quantity->value;
}

std::vector<PlotSeries::Point> PlotSeries::valuesOver(const std::vector<PlotTick> &ticks) const
{
    std::vector<Point> points;
    points.reserve(ticks.size());
    for (const PlotTick &tick : ticks)
        points.push_back({tick.time, valueIn(tick)});
    return points;
}

void PlotSeries::dropBefore(Time time)
{
    // Erases every point before the first one at or after time; with points in tick order, as
    // setTicks and append add them, that is each older point.
    const auto kept = std::find_if(m_points.begin(), m_points.end(), [time](const Point &p) { return p.time >= time; });
    m_points.erase(m_points.begin(), kept);
}

void PlotSeries::keepLast(std::size_t count)
{
    // Erases from the front: with 10 points and a count of 3, the first 7 go; a count of 0 clears
    // them all.
    if (m_points.size() > count)
        m_points.erase(m_points.begin(), m_points.end() - static_cast<std::ptrdiff_t>(count));
}
