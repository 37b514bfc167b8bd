/*
 * Builds what a grid shows for one watch tick from the two tables and their TableChanges.
 * shownTable lays out the tick's rows first, then the rows the earlier tick lost, each mapped onto
 * the union of both tables' columns. of() gives every shown row a mark and, for each changed row,
 * packs its changed cells into 64-bit words. of() must get the same row count as `after` so that
 * its removed marks land where shownTable put those rows.
 */
#include "services/change_marks.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Marks a shown row with no changed-cell words; row counts must stay below it.
constexpr std::uint32_t kNone = UINT32_MAX;

} // namespace

std::shared_ptr<const ParsedTable> ChangeMarks::shownTable(const ParsedTable &before,
                                                           const std::shared_ptr<const ParsedTable> &after,
                                                           const TableChanges &changes)
{
    const std::vector<std::string> &columns = changes.columns();
    // With nothing removed and the same columns (or an empty tick), `after` is shared as it is
    // instead of being copied.
    if (changes.removed().empty() && (after->empty() || columns.size() == after->columnCount()))
        return after;
    ParsedLines lines;
    const std::size_t rows = after->rowCount() + changes.removed().size();
    lines.reserve(rows, rows * columns.size(), 0);
    for (std::size_t row = 0; row < after->rowCount(); ++row) {
        const ParsedTable::Cells cells = after->cells(row);
        lines.beginLine();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::size_t column = changes.afterColumn(c);
            // A column that this tick's table lacks shows as an empty field.
            lines.addField(column == TableChanges::npos ? std::string_view{} : cells[column]);
        }
    }
    for (const std::uint32_t row : changes.removed()) {
        const ParsedTable::Cells cells = before.cells(row);
        lines.beginLine();
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::size_t column = changes.beforeColumn(c);
            lines.addField(column == TableChanges::npos ? std::string_view{} : cells[column]);
        }
    }
    lines.shrinkToFit();
    return std::make_shared<const ParsedTable>(columns, std::move(lines));
}

ChangeMarks ChangeMarks::of(const TableChanges &changes, std::size_t afterRows)
{
    // Keeps every shown row index below kNone, so it fits in the 32-bit index.
    if (afterRows + changes.removed().size() >= kNone)
        throw std::length_error("ChangeMarks: too many rows");
    ChangeMarks marks;
    const std::size_t columns = changes.columns().size();
    // For example, 70 columns give (70+63)/64 = 2 words; there is at least one word even with no
    // columns.
    marks.m_wordsPerRow = std::max<std::size_t>(1, (columns + 63) / 64);
    marks.m_rows.assign(afterRows + changes.removed().size(), Row::unchanged);
    marks.m_changedIndex.assign(marks.m_rows.size(), kNone);
    for (const std::uint32_t row : changes.added())
        marks.m_rows[row] = Row::added;
    // Removed rows follow the tick's rows, as in shownTable.
    std::fill(marks.m_rows.begin() + static_cast<std::ptrdiff_t>(afterRows), marks.m_rows.end(), Row::removed);
    marks.m_cellBits.assign(changes.changed().size() * marks.m_wordsPerRow, 0);
    for (std::size_t i = 0; i < changes.changed().size(); ++i) {
        const std::uint32_t row = changes.changed()[i].row;
        // Changed marks are set last, so they win over an added or removed mark at the same index.
        marks.m_rows[row] = Row::changed;
        marks.m_changedIndex[row] = static_cast<std::uint32_t>(i);
        for (std::size_t c = 0; c < columns; ++c)
            if (changes.cellChanged(i, c))
                marks.m_cellBits[i * marks.m_wordsPerRow + c / 64] |= std::uint64_t(1) << (c % 64);
    }
    marks.m_added = changes.added().size();
    marks.m_removed = changes.removed().size();
    marks.m_changed = changes.changed().size();
    marks.m_repeatedKeys = changes.repeatedKeys();
    return marks;
}

bool ChangeMarks::cellChanged(std::size_t shownRow, std::size_t column) const noexcept
{
    // A row or column beyond the stored range reads as unchanged instead of indexing past the
    // vectors.
    if (shownRow >= m_changedIndex.size() || column >= m_wordsPerRow * 64)
        return false;
    const std::uint32_t index = m_changedIndex[shownRow];
    return index != kNone && (m_cellBits[index * m_wordsPerRow + column / 64] >> (column % 64) & 1) != 0;
}

std::string ChangeMarks::summary() const
{
    return changeSummary(m_added, m_removed, m_changed);
}

std::size_t ChangeMarks::memoryBytes() const noexcept
{
    // Counts capacity, so reserved but unused space is included.
    return sizeof(*this) + m_rows.capacity() * sizeof(Row) + m_changedIndex.capacity() * sizeof(std::uint32_t)
           + m_cellBits.capacity() * sizeof(std::uint64_t);
}
