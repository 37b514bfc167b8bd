/*
 * Matches rows between two parsed tables by a key. RowIdentity says which columns form the key:
 * named columns, the whole row, or none. resolve turns that into column indexes in an old and a
 * new table. RowKeyIndex hashes each row's key cells on the work pool into 64-bit entries, hash in
 * the high half and row in the low half, and sorts them so rows sharing a hash lie together in row
 * order. match takes a row of another index's table and pairs the n-th row with that key there
 * with the n-th row with it here.
 */
#include "ui/row_identity.h"

#include "utils/work_pool.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

// 16384 rows per parallel chunk.
constexpr std::size_t kChunkRows = std::size_t{1} << 14;
// Rows sharing a hash are compared cell by cell up to this many; beyond, they are taken as equal.
constexpr std::ptrdiff_t kLongRun = 64;

std::optional<std::size_t> columnNamed(const ParsedTable &table, const std::string &name)
{
    // With duplicate column names, the first one wins.
    for (std::size_t c = 0; c < table.columnCount(); ++c) {
        if (table.columnName(c) == name)
            return c;
    }
    return std::nullopt;
}

} // namespace

RowIdentity RowIdentity::byColumns(std::vector<std::string> names)
{
    RowIdentity identity;
    // No names gives kind none, whose resolve yields no columns, so match never pairs rows.
    identity.m_kind = names.empty() ? Kind::none : Kind::columns;
    identity.m_names = std::move(names);
    return identity;
}

RowIdentity RowIdentity::wholeRow()
{
    RowIdentity identity;
    identity.m_kind = Kind::wholeRow;
    return identity;
}

RowIdentity::Columns RowIdentity::resolve(const ParsedTable &old, const ParsedTable &now) const
{
    Columns columns;
    if (m_kind == Kind::columns) {
        for (const std::string &name : m_names) {
            const std::optional<std::size_t> a = columnNamed(old, name);
            const std::optional<std::size_t> b = columnNamed(now, name);
            // One name missing from either table leaves no key at all, never a partial one.
            if (!a || !b)
                return {};
            columns.inOld.push_back(*a);
            columns.inNew.push_back(*b);
        }
    } else if (m_kind == Kind::wholeRow) {
        // The whole row means the old table's columns that the new table also has by name, in the
        // old order.
        for (std::size_t c = 0; c < old.columnCount(); ++c) {
            if (const std::optional<std::size_t> b = columnNamed(now, old.columnName(c))) {
                columns.inOld.push_back(c);
                columns.inNew.push_back(*b);
            }
        }
    }
    return columns;
}

RowKeyIndex::RowKeyIndex(const ParsedTable &table, std::vector<std::size_t> columns, const std::atomic_bool *cancelled)
    : m_table(&table), m_columns(std::move(columns))
{
    const std::size_t rows = table.rowCount();
    // Presized, so each chunk writes only its own slots and needs no lock.
    m_entries.resize(rows);
    const std::size_t chunks = (rows + kChunkRows - 1) / kChunkRows;
    workPool().parallelFor(chunks, [&](std::size_t chunk) {
        // Chunks that start after cancellation do nothing, and the sort below is skipped.
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return;
        const std::size_t end = std::min(rows, (chunk + 1) * kChunkRows);
        for (std::size_t r = chunk * kChunkRows; r < end; ++r)
            m_entries[r] = std::uint64_t{hashOf(static_cast<std::uint32_t>(r))} << 32 | r;
    });
    if (!(cancelled && cancelled->load(std::memory_order_relaxed)))
        std::sort(m_entries.begin(), m_entries.end());
}

std::uint32_t RowKeyIndex::hashOf(std::uint32_t row) const
{
    const ParsedTable::Cells cells = m_table->cells(row);
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const std::size_t column : m_columns) {
        const std::string_view cell = cells[column];
        // The length goes in too: the cells' boundaries are part of the key.
        h = (h ^ std::hash<std::string_view>{}(cell)) * 0x100000001b3ull + cell.size();
    }
    // The upper half is folded into the lower before the hash is cut to 32 bits.
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

bool RowKeyIndex::sameKey(std::uint32_t row, const RowKeyIndex &other, std::uint32_t otherRow) const
{
    const ParsedTable::Cells mine = m_table->cells(row);
    const ParsedTable::Cells theirs = other.m_table->cells(otherRow);
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        // Key columns are paired by position, not by name.
        if (mine[m_columns[i]] != theirs[other.m_columns[i]])
            return false;
    }
    return true;
}

std::pair<const std::uint64_t *, const std::uint64_t *> RowKeyIndex::withHash(std::uint32_t hash) const
{
    // Every entry with this hash lies between hash followed by 32 zero bits and hash followed by
    // 32 one bits.
    const std::uint64_t low = std::uint64_t{hash} << 32;
    const std::uint64_t high = low | 0xffffffffull;
    const auto first = std::lower_bound(m_entries.begin(), m_entries.end(), low);
    const auto last = std::upper_bound(first, m_entries.end(), high);
    return {m_entries.data() + (first - m_entries.begin()), m_entries.data() + (last - m_entries.begin())};
}

std::optional<std::uint32_t> RowKeyIndex::match(const RowKeyIndex &otherIndex, std::uint32_t row) const
{
    // An empty key, or keys of different widths, never match.
    if (m_columns.empty() || m_columns.size() != otherIndex.m_columns.size())
        return std::nullopt;
    const std::uint32_t hash = otherIndex.hashOf(row);
    const auto [ownFirst, ownLast] = otherIndex.withHash(hash);
    const auto [first, last] = withHash(hash);
    // The shortcut applies only when both tables have more than kLongRun rows with this hash.
    if (ownLast - ownFirst > kLongRun && last - first > kLongRun) {
        // Many equal rows (a collision of 32-bit hashes among them is too rare to look for): the
        // row's place among them is its place among the same hashes, found by halving.
        const std::uint64_t self = std::uint64_t{hash} << 32 | row;
        // Entries within one hash are in row order, so row's rank among them is its ordinal.
        const auto ordinal = static_cast<std::size_t>(std::lower_bound(ownFirst, ownLast, self) - ownFirst);
        // The row at that rank here is still checked cell by cell before it is returned.
        if (ordinal < static_cast<std::size_t>(last - first)) {
            const auto r = static_cast<std::uint32_t>(first[ordinal]);
            if (sameKey(r, otherIndex, row))
                return r;
        }
        return std::nullopt;
    }
    // Which of the rows with its key `row` is in its own table...
    std::size_t ordinal = 0;
    // Only rows before `row` are counted, and only those whose key really equals its key, not just
    // its hash.
    for (const std::uint64_t *e = ownFirst; e != ownLast; ++e) {
        const auto r = static_cast<std::uint32_t>(*e);
        if (r >= row)
            break;
        if (otherIndex.sameKey(r, otherIndex, row))
            ++ordinal;
    }
    // ...is the one it is here.
    for (const std::uint64_t *e = first; e != last; ++e) {
        const auto r = static_cast<std::uint32_t>(*e);
        // The post-decrement skips ordinal equal rows. Example: ordinal 1 passes the first equal
        // row and returns the second.
        if (sameKey(r, otherIndex, row) && ordinal-- == 0)
            return r;
    }
    // Fewer equal rows here than the ordinal needs, or none, gives no match.
    return std::nullopt;
}
