/*
 * Pairs the rows of two keyed tables and records what changed between them. compare first builds
 * the union of the columns, with each column's place in both tables. It then splits the new
 * table's rows into fixed-size parts that the work pool scans in parallel; each part looks up its
 * rows' old partners, writes only its own PartChanges and marks the old rows it took. The parts
 * are joined in index order, which keeps added and changed ascending, and any old row left
 * unmarked becomes removed. changeSummary turns the three counts into a status line.
 */
#include "services/table_changes.h"

#include "utils/work_pool.h"

#include <algorithm>
#include <stdexcept>

namespace {

// 8,192 new rows per part: 20,000 rows make three parts, the last one covering rows 16,384 to
// 19,999.
constexpr std::size_t kRowsPerPart = std::size_t{1} << 13;

// What one part of the new table's rows found.
struct PartChanges {
    std::vector<std::uint32_t> added;
    std::vector<TableChanges::ChangedRow> changed;
    // Holds words bits per entry of changed, laid end to end in the same order as m_cellBits, so
    // the parts can be appended as they are.
    std::vector<std::uint64_t> cellBits;
    std::size_t changedCells = 0;
    std::size_t unchanged = 0;
};

// Inserts a comma every three digits, counting from the right. 1234567 has seven digits, so commas
// go in at 4 and then at 1, giving "1,234,567"; 999 stays as it is.
std::string withThousands(std::size_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, 1, ',');
    return digits;
}

} // namespace

TableChanges TableChanges::compare(const ParsedTable &before, const ParsedTable &after, const RowKey &key)
{
    const KeyedRows keyedBefore(before, key);
    const KeyedRows keyedAfter(after, key);
    return compare(keyedBefore, keyedAfter);
}

TableChanges TableChanges::compare(const KeyedRows &before, const KeyedRows &after)
{
    // The check runs only when both sides have a table. A side without one is compared as the
    // empty kNone, so every row of the other side comes out added or removed.
    if (before.table() && after.table() && before.key().columns.size() != after.key().columns.size())
        throw std::invalid_argument("TableChanges: the tables are keyed by different columns");
    static const ParsedTable kNone;
    const ParsedTable &oldTable = before.table() ? *before.table() : kNone;
    const ParsedTable &newTable = after.table() ? *after.table() : kNone;

    TableChanges result;
    result.m_columns = newTable.columns();
    for (std::size_t c = 0; c < result.m_columns.size(); ++c)
        result.m_afterColumn.push_back(c);
    result.m_beforeColumn.assign(result.m_columns.size(), npos);
    // Counts the new table's columns before any old-only name is appended, so each old name is
    // looked up only among the new table's columns.
    const auto newColumns = static_cast<std::ptrdiff_t>(result.m_columns.size());
    for (std::size_t c = 0; c < oldTable.columnCount(); ++c) {
        const std::string &name = oldTable.columnName(c);
        const auto newEnd = result.m_columns.begin() + newColumns;
        const auto it = std::find(result.m_columns.begin(), newEnd, name);
        if (it != newEnd) {
            result.m_beforeColumn[static_cast<std::size_t>(it - result.m_columns.begin())] = c;
        } else {
            result.m_columns.push_back(name);
            result.m_afterColumn.push_back(npos);
            result.m_beforeColumn.push_back(c);
        }
    }
    const std::size_t columnCount = result.m_columns.size();
    // One 64-bit word per 64 union columns, and at least one word even with no columns: 65 columns
    // take 2 words per changed row.
    const std::size_t words = std::max<std::size_t>(1, (columnCount + 63) / 64);
    result.m_wordsPerRow = words;
    result.m_repeatedKeys = after.repeatedKeys();

    // Each new row finds its old row; a kept row's cells are compared on the union. The old rows
    // that some new row took are marked, each by the one row that can take it.
    const std::size_t rows = after.rowCount();
    // Uses one byte per old row rather than vector<bool>, whose packed bits would let parts on
    // different threads write to the same byte.
    std::vector<std::uint8_t> kept(before.rowCount(), 0);
    std::vector<PartChanges> parts((rows + kRowsPerPart - 1) / kRowsPerPart);
    // Sets the bit of each union column whose two cells differ and counts those bits. A column
    // missing from a side reads as an empty view there, so a one-sided column counts as changed
    // wherever its cell is not empty.
    const auto compareColumns = [&](ParsedTable::Cells now, ParsedTable::Cells then, std::uint64_t *bits) {
        std::size_t changedCells = 0;
        for (std::size_t c = 0; c < columnCount; ++c) {
            const std::size_t a = result.m_afterColumn[c], b = result.m_beforeColumn[c];
            const std::string_view cellNow = a == npos ? std::string_view{} : now[a];
            const std::string_view cellThen = b == npos ? std::string_view{} : then[b];
            if (cellNow != cellThen) {
                bits[c / 64] |= std::uint64_t{1} << (c % 64);
                ++changedCells;
            }
        }
        return changedCells;
    };
    workPool().parallelFor(parts.size(), [&](std::size_t part) {
        PartChanges &out = parts[part];
        // One scratch bitset per part, cleared before each row; it is copied into the part's
        // cellBits only for rows that have a change.
        std::vector<std::uint64_t> bits(words);
        const std::size_t end = std::min(rows, (part + 1) * kRowsPerPart);
        for (std::size_t row = part * kRowsPerPart; row < end; ++row) {
            // npos when the old table has no row for this row's key.
            const std::size_t old = before.find(after, row);
            if (old == KeyedRows::npos) {
                out.added.push_back(static_cast<std::uint32_t>(row));
                continue;
            }
            kept[old] = 1;
            std::fill(bits.begin(), bits.end(), 0);
            const std::size_t changedCells = compareColumns(newTable.cells(row), oldTable.cells(old), bits.data());
            if (changedCells == 0) {
                ++out.unchanged;
                continue;
            }
            out.changed.push_back(ChangedRow{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(old)});
            out.cellBits.insert(out.cellBits.end(), bits.begin(), bits.end());
            out.changedCells += changedCells;
        }
    });

    // Totals come first, so each result vector is reserved once before the parts are appended.
    std::size_t added = 0, changed = 0;
    for (const PartChanges &part : parts) {
        added += part.added.size();
        changed += part.changed.size();
    }
    result.m_added.reserve(added);
    result.m_changed.reserve(changed);
    result.m_cellBits.reserve(changed * words);
    // The parts cover consecutive row ranges and are appended in index order, so added and changed
    // stay ascending, which changedIndex and isAdded rely on. Each part is emptied as soon as it
    // has been copied.
    for (PartChanges &part : parts) {
        result.m_added.insert(result.m_added.end(), part.added.begin(), part.added.end());
        result.m_changed.insert(result.m_changed.end(), part.changed.begin(), part.changed.end());
        result.m_cellBits.insert(result.m_cellBits.end(), part.cellBits.begin(), part.cellBits.end());
        result.m_changedCells += part.changedCells;
        result.m_unchanged += part.unchanged;
        part = PartChanges();
    }
    // The old rows that no new row took, collected in ascending order.
    for (std::size_t row = 0; row < kept.size(); ++row) {
        if (!kept[row])
            result.m_removed.push_back(static_cast<std::uint32_t>(row));
    }
    return result;
}

std::size_t TableChanges::changedIndex(std::uint32_t row) const noexcept
{
    // Binary search on the new table's row, which holds because m_changed is ascending by that
    // row.
    const auto it = std::lower_bound(m_changed.begin(), m_changed.end(), row,
                                     [](const ChangedRow &c, std::uint32_t r) { return c.row < r; });
    return it != m_changed.end() && it->row == row ? static_cast<std::size_t>(it - m_changed.begin()) : npos;
}

bool TableChanges::isAdded(std::uint32_t row) const noexcept
{
    return std::binary_search(m_added.begin(), m_added.end(), row);
}

std::size_t TableChanges::memoryBytes() const noexcept
{
    // Counts the vectors' capacities rather than their sizes, plus each column name's string
    // object and its capacity.
    std::size_t bytes = sizeof(*this) + (m_afterColumn.capacity() + m_beforeColumn.capacity()) * sizeof(std::size_t)
        + (m_added.capacity() + m_removed.capacity()) * sizeof(std::uint32_t)
        + m_changed.capacity() * sizeof(ChangedRow) + m_cellBits.capacity() * sizeof(std::uint64_t);
    for (const std::string &c : m_columns)
        bytes += sizeof(std::string) + c.capacity();
    return bytes;
}

std::string changeSummary(std::size_t added, std::size_t removed, std::size_t changed)
{
    // changeSummary(1203, 0, 14) gives "1,203 added · 0 removed · 14 changed".
    return withThousands(added) + " added \u00b7 " + withThousands(removed) + " removed \u00b7 " + withThousands(changed)
        + " changed";
}

std::string changeSummary(const TableChanges &changes)
{
    return changeSummary(changes.added().size(), changes.removed().size(), changes.changed().size());
}
