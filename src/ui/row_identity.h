#pragma once

// Which rows of two tables of one result are the same row, so that a grid taking the newer table
// (DataGrid::setTable) keeps its selection, current cell and scroll position on them.

#include "services/parsed_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Rows are the same row when their key cells are equal, cell by cell (no text is joined, so "a|b"
// never meets "a", "b"). Rows with equal keys pair up in table order: the second such row of the
// old table is the second of the new one. No identity (the default): rows are matched by their
// place in the view.
class RowIdentity {
public:
    RowIdentity() = default;
    // The cells of these columns, by name. When either table lacks one, no row is matched by key.
    static RowIdentity byColumns(std::vector<std::string> names);
    // Every cell of the columns that both tables have.
    static RowIdentity wholeRow();

    bool isNone() const { return m_kind == Kind::none; }

    // The key columns in each of two tables, in the same order; empty when rows cannot be matched.
    struct Columns {
        std::vector<std::size_t> inOld;
        std::vector<std::size_t> inNew;
        bool empty() const { return inOld.empty(); }
    };
    Columns resolve(const ParsedTable &old, const ParsedTable &now) const;

private:
    enum class Kind { none, columns, wholeRow };
    Kind m_kind = Kind::none;
    std::vector<std::string> m_names;
};

// A table's rows ordered by a hash of their key cells, to find a row by its key without a pass
// over the table. Made off the user-interface thread for large tables (on the work pool).
class RowKeyIndex {
public:
    RowKeyIndex() = default;
    // Once *cancelled is set the work stops early and the index is of no use.
    RowKeyIndex(const ParsedTable &table, std::vector<std::size_t> columns, const std::atomic_bool *cancelled = nullptr);

    // The row of this index's table that is the same row as `row` of `other` (indexed by
    // `otherIndex`, over key columns that correspond to this index's), or none.
    std::optional<std::uint32_t> match(const RowKeyIndex &otherIndex, std::uint32_t row) const;

    std::size_t memoryBytes() const { return m_entries.capacity() * sizeof(std::uint64_t); }

private:
    std::uint32_t hashOf(std::uint32_t row) const;
    bool sameKey(std::uint32_t row, const RowKeyIndex &other, std::uint32_t otherRow) const;
    // The entries whose hash is `hash`: rows in ascending order.
    std::pair<const std::uint64_t *, const std::uint64_t *> withHash(std::uint32_t hash) const;

    const ParsedTable *m_table = nullptr;
    std::vector<std::size_t> m_columns;
    std::vector<std::uint64_t> m_entries; // hash << 32 | row, sorted
};
