#pragma once

// What a grid shows of one watch tick compared with the tick before it: the shown table (the
// tick's rows, then the rows the tick before had and this one lost, kept for one tick) and a mark
// per shown row, with the changed cells of changed rows. Built on worker threads from the two
// tables and their TableChanges; read by the grid on the UI thread. Qt-free.

#include "services/parsed_table.h"
#include "services/table_changes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ChangeMarks {
public:
    enum class Row : std::uint8_t { unchanged, added, changed, removed };

    ChangeMarks() = default;

    // The shown table's rows: `after`'s rows in order, then `before`'s removed rows in their
    // order; its columns the union of both (TableChanges::columns()). `after` itself when no row
    // was removed and no column lost.
    static std::shared_ptr<const ParsedTable> shownTable(const ParsedTable &before,
                                                         const std::shared_ptr<const ParsedTable> &after,
                                                         const TableChanges &changes);
    // The marks of the shown table above.
    static ChangeMarks of(const TableChanges &changes, std::size_t afterRows);

    std::size_t rowCount() const noexcept { return m_rows.size(); }
    Row row(std::size_t shownRow) const noexcept { return m_rows[shownRow]; }
    // Whether a changed row's cell in the shown table's column changed.
    bool cellChanged(std::size_t shownRow, std::size_t column) const noexcept;

    std::size_t added() const noexcept { return m_added; }
    std::size_t removed() const noexcept { return m_removed; }
    std::size_t changed() const noexcept { return m_changed; }
    // Distinct keys held by more than one row of the tick (paired by key and occurrence).
    std::size_t repeatedKeys() const noexcept { return m_repeatedKeys; }
    // "3 added · 2 removed · 14 changed".
    std::string summary() const;

    std::size_t memoryBytes() const noexcept;

private:
    std::vector<Row> m_rows;
    std::vector<std::uint32_t> m_changedIndex;  // per shown row: index into m_cellBits rows, or UINT32_MAX
    std::vector<std::uint64_t> m_cellBits;      // m_wordsPerRow words per changed row
    std::size_t m_wordsPerRow = 1;
    std::size_t m_added = 0;
    std::size_t m_removed = 0;
    std::size_t m_changed = 0;
    std::size_t m_repeatedKeys = 0;
};
