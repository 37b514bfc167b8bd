#pragma once

// Row keys: what makes a row of one table the same row in the next run of the command, so that a
// watch can tell kept rows from added and removed ones however the rows moved. A key is a list of
// columns; a row's identity is its key cells together with its occurrence, its place among the
// rows of its table with the same key cells. Where every key is unique, the occurrence is always
// the first and the key alone counts; where a key repeats, rows of that key pair up in the order
// they appear (the fallback a caller reports). A position key identifies rows by that place alone
// (vmstat's samples), or by their place among the rows of equal key cells when it has columns.
//
// Qt-free. A KeyedRows reads its table in place: no cell is copied.

#include "services/parsed_table.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RowKey {
    std::vector<std::string> columns; // by name; a column a table lacks counts as "" there
    bool position = false;            // the occurrence is the key, not a fallback

    friend bool operator==(const RowKey &, const RowKey &) = default;
};

// The key a command's rows are compared by unless the user chose one, for a table with these
// columns: ps PID, df "Mounted on", ss and netstat the local address and the column after it
// (the peer address: the standard parser shifts values left under two-word titles, and the
// aligned reader titles them whole), systemctl UNIT, ls Name, docker "CONTAINER ID", dpkg Name,
// ip Interface and "IP Address", vmstat the row's position; every other command, and a command
// whose key column the table lacks (an aligned reading titles columns its own way), the first
// column. acrossServers (a run over several servers) puts "Server" first.
RowKey defaultRowKey(std::string_view commandLine, std::span<const std::string> columns, bool acrossServers = false);

// The key of every row of one table, hashed and grouped for lookups by another table's rows.
// About 50 bytes a row. The table must outlive it and stay unchanged.
class KeyedRows {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    KeyedRows() = default;
    // Hashes the key cells on the work pool (large tables), then groups the rows in order.
    KeyedRows(const ParsedTable &table, RowKey key);

    const ParsedTable *table() const noexcept { return m_table; }
    const RowKey &key() const noexcept { return m_key; }
    std::size_t rowCount() const noexcept { return m_occurrence.size(); }

    // The table's column of key column k, or npos where it has none.
    std::size_t keyColumn(std::size_t k) const noexcept { return m_keyColumns[k]; }
    // The row's cell in key column k ("" where the table lacks it).
    std::string_view keyCell(std::size_t row, std::size_t k) const noexcept
    {
        const std::size_t column = m_keyColumns[k];
        return column == npos ? std::string_view{} : m_table->cell(row, column);
    }
    // The row's place among the rows with its key cells, from 0, in table order.
    std::uint32_t occurrence(std::size_t row) const noexcept { return m_occurrence[row]; }
    // How many rows of the table share the row's key cells (1 for a unique key).
    std::uint32_t keyCount(std::size_t row) const noexcept { return m_groupSize[m_groupOf[row]]; }
    // Distinct key cells that more than one row holds; 0 for a position key, whose rows are told
    // apart by their place on purpose.
    std::size_t repeatedKeys() const noexcept { return m_key.position ? 0 : m_repeatedKeys; }

    // The row of this table with the same key cells and occurrence as `row` of other (whose key
    // must have the same columns), or npos.
    std::size_t find(const KeyedRows &other, std::size_t row) const noexcept;
    // The row with these key cells (one per key column, "" for a column the table lacks) and
    // occurrence, or npos: a row kept by its key alone, after its own table is gone.
    std::size_t find(std::span<const std::string> keyCells, std::uint32_t occurrence) const noexcept;

    std::size_t memoryBytes() const noexcept;

private:
    struct Slot {
        std::uint32_t tag = 0;   // the hash's high half
        std::uint32_t group = 0; // group + 1; 0 for an empty slot
    };
    bool sameKey(std::size_t row, const KeyedRows &other, std::size_t otherRow) const noexcept;
    // The group whose key equals other's row's, or npos.
    std::size_t findGroup(const KeyedRows &other, std::size_t row) const noexcept;

    const ParsedTable *m_table = nullptr;
    RowKey m_key;
    std::vector<std::size_t> m_keyColumns;
    std::vector<std::uint64_t> m_hash;        // per row
    std::vector<std::uint32_t> m_occurrence;  // per row
    std::vector<std::uint32_t> m_groupOf;     // per row
    std::vector<std::uint32_t> m_groupStart;  // per group, into m_rowsByGroup
    std::vector<std::uint32_t> m_groupSize;   // per group
    std::vector<std::uint32_t> m_rowsByGroup; // each group's rows in table order
    std::vector<Slot> m_slots;                // open addressing over the groups
    std::size_t m_repeatedKeys = 0;
};
