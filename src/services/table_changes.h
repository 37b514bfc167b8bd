#pragma once

// What changed from one run's table to the next: rows added, rows removed and rows kept with
// changed cells, the rows paired by their key (services/row_keys.h). A kept row that moved is not
// a change. Columns are compared on the union of both tables' columns: a cell of a column that
// one table lacks counts as "" there, so a column that appears with values changes every row
// that has one.
//
// Compact, for a watch that keeps many ticks: row numbers and a bitset of changed cells per
// changed row, never a copy of a cell; the cells stay in the two tables. Qt-free.

#include "services/parsed_table.h"
#include "services/row_keys.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TableChanges {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    struct ChangedRow {
        std::uint32_t row;    // of the new table
        std::uint32_t before; // the same row in the old table
    };

    TableChanges() = default;

    // before and after must be keyed by the same key columns. Large tables are compared in parts
    // on the work pool.
    static TableChanges compare(const KeyedRows &before, const KeyedRows &after);
    // The same, keying both tables here.
    static TableChanges compare(const ParsedTable &before, const ParsedTable &after, const RowKey &key);

    // The union of the columns: the new table's in its order, then those only the old one had,
    // in its order.
    const std::vector<std::string> &columns() const noexcept { return m_columns; }
    // A union column's place in the new or the old table, or npos where that table lacks it.
    std::size_t afterColumn(std::size_t column) const noexcept { return m_afterColumn[column]; }
    std::size_t beforeColumn(std::size_t column) const noexcept { return m_beforeColumn[column]; }

    // Rows of the new table that the old one did not have, ascending.
    const std::vector<std::uint32_t> &added() const noexcept { return m_added; }
    // Rows of the old table that the new one does not have, ascending.
    const std::vector<std::uint32_t> &removed() const noexcept { return m_removed; }
    // Kept rows with at least one changed cell, ascending by their row in the new table.
    const std::vector<ChangedRow> &changed() const noexcept { return m_changed; }
    // Whether the union column's cell changed in changed()[index].
    bool cellChanged(std::size_t index, std::size_t column) const noexcept
    {
        return (m_cellBits[index * m_wordsPerRow + column / 64] >> (column % 64) & 1) != 0;
    }
    // The index in changed() of the new table's row, or npos when it did not change.
    std::size_t changedIndex(std::uint32_t row) const noexcept;
    bool isAdded(std::uint32_t row) const noexcept;

    std::size_t changedCells() const noexcept { return m_changedCells; }
    // Kept rows whose cells are all the same.
    std::size_t unchangedRows() const noexcept { return m_unchanged; }
    // Distinct keys that more than one row of the new table holds: those rows were paired by key
    // and occurrence (row_keys.h), which a status line should say.
    std::size_t repeatedKeys() const noexcept { return m_repeatedKeys; }
    bool noChange() const noexcept { return m_added.empty() && m_removed.empty() && m_changed.empty(); }

    std::size_t memoryBytes() const noexcept;

private:
    std::vector<std::string> m_columns;
    std::vector<std::size_t> m_afterColumn;
    std::vector<std::size_t> m_beforeColumn;
    std::vector<std::uint32_t> m_added;
    std::vector<std::uint32_t> m_removed;
    std::vector<ChangedRow> m_changed;
    std::vector<std::uint64_t> m_cellBits; // m_wordsPerRow words per changed row
    std::size_t m_wordsPerRow = 1;
    std::size_t m_changedCells = 0;
    std::size_t m_unchanged = 0;
    std::size_t m_repeatedKeys = 0;
};

// The counts for a status line: "3 added · 2 removed · 14 changed", changed counting rows (a row
// with several changed cells counts once), counts above 999 with thousands separators ("1,203").
std::string changeSummary(const TableChanges &changes);
std::string changeSummary(std::size_t added, std::size_t removed, std::size_t changed);
