/*
 * Chooses each command's default row key and indexes a table's rows by it. KeyedRows hashes every
 * row's key cells on the work pool. It then groups rows with equal key cells in one pass in table
 * order, using an open-addressing table whose slots hold a hash tag and a group number, and gives
 * each row its occurrence within its group. Group sizes become start offsets, so each group's rows
 * lie together in m_rowsByGroup. Both find overloads hash the sought key the same way, probe the
 * slots, compare cells with the group's first row and return the row at the requested occurrence.
 */
#include "services/row_keys.h"

#include "services/parser/parser_registry.h"
#include "services/parser_factory.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>

namespace {

// Rows hashed per part of the work pool: large enough that a part's hand-out costs nothing.
constexpr std::size_t kRowsPerPart = std::size_t{1} << 14;

std::size_t columnOf(std::span<const std::string> columns, std::string_view name)
{
    const auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? KeyedRows::npos : static_cast<std::size_t>(it - columns.begin());
}

// The command's own key columns, or none where the table lacks one of them.
RowKey commandKey(CommandType type, std::span<const std::string> columns)
{
    RowKey key;
    // Every listed name must exist: a missing one clears the key, names already added included, so
    // ip keys on both Interface and IP Address or on nothing.
    const auto named = [&](std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            if (columnOf(columns, name) == KeyedRows::npos) {
                key.columns.clear();
                return;
            }
            key.columns.emplace_back(name);
        }
    };
    switch (type) {
    case CommandType::ps:
        named({"PID"});
        break;
    case CommandType::df:
        named({"Mounted on"});
        break;
    case CommandType::ss:
    case CommandType::netstat: {
        // Takes the first column whose title starts with "Local" and the column right after it;
        // when that column is last, no key is set.
        const auto local = std::find_if(columns.begin(), columns.end(),
                                        [](const std::string &c) { return c.starts_with("Local"); });
        if (local != columns.end() && local + 1 != columns.end())
            key.columns = {*local, *(local + 1)};
        break;
    }
    case CommandType::systemctl:
        named({"UNIT"});
        break;
    case CommandType::ls:
    case CommandType::dpkg:
        named({"Name"});
        break;
    case CommandType::docker:
        named({"CONTAINER ID"});
        break;
    case CommandType::ip:
        named({"Interface", "IP Address"});
        break;
    case CommandType::vmstat:
        // A position key has no columns, so defaultRowKey adds no first-column fallback.
        key.position = true;
        break;
    case CommandType::free:
    // These have no key of their own, and defaultRowKey falls back to the first column.
    case CommandType::lscpu:
        break;
    }
    return key;
}

constexpr std::uint64_t kHashSeed = 0x243F6A8885A308D3ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t value) noexcept
{
    // Rotating before each fold makes the cells' order count, so (a, b) and (b, a) generally hash
    // apart.
    h = std::rotl(h, 23) ^ value;
    return h * 0x9E3779B97F4A7C15ULL;
}

// The multiply leaves the low bits depending only on low bits, so the high bits are folded down;
// the slot index comes from the low bits and the tag from the high 32.
std::uint64_t finish(std::uint64_t h) noexcept { return h ^ (h >> 29); }

} // namespace

RowKey defaultRowKey(std::string_view commandLine, std::span<const std::string> columns, bool acrossServers)
{
    RowKey key;
    if (const std::optional<CommandType> type = ParserRegistry::findType(ParserFactory::commandName(commandLine)))
        key = commandKey(*type, columns);
    // Unknown commands, and commands whose key columns are missing, key on the first column; with
    // no columns at all the key stays empty.
    if (key.columns.empty() && !key.position && !columns.empty())
        key.columns = {columns.front()};
    if (acrossServers)
        key.columns.insert(key.columns.begin(), "Server");
    return key;
}

KeyedRows::KeyedRows(const ParsedTable &table, RowKey key) : m_table(&table), m_key(std::move(key))
{
    const std::size_t rows = table.rowCount();
    // Row numbers and group + 1 are stored as 32-bit values; capping rows at UINT32_MAX - 1 keeps
    // group + 1 in range.
    if (rows > UINT32_MAX - 1)
        throw std::length_error("KeyedRows: too many rows");
    const std::vector<std::string> columns = table.columns();
    for (const std::string &name : m_key.columns)
        m_keyColumns.push_back(columnOf(columns, name));

    // The hashes, in parts on the pool: the only pass that reads every key cell.
    m_hash.resize(rows);
    // Whole parts of kRowsPerPart rows with a short last one: 40000 rows make 3 parts, and 0 rows
    // make none.
    const std::size_t parts = (rows + kRowsPerPart - 1) / kRowsPerPart;
    workPool().parallelFor(parts, [&](std::size_t part) {
        const std::size_t end = std::min(rows, (part + 1) * kRowsPerPart);
        const std::hash<std::string_view> hashText;
        // Each part writes only its own range of m_hash.
        for (std::size_t row = part * kRowsPerPart; row < end; ++row) {
            std::uint64_t h = kHashSeed;
            for (std::size_t k = 0; k < m_keyColumns.size(); ++k)
                h = mix(h, hashText(keyCell(row, k)));
            m_hash[row] = finish(h);
        }
    });

    // Grouped in table order, so that each row's occurrence is its place in its group.
    m_occurrence.resize(rows);
    m_groupOf.resize(rows);
    // A power of two at least twice the row count, so a mask replaces the modulo and at most half
    // the slots fill; every probe therefore reaches an empty slot. 100 rows give 256 slots, and 0
    // rows give 16.
    m_slots.assign(std::bit_ceil(std::max<std::size_t>(2 * rows, 16)), Slot{});
    const std::size_t mask = m_slots.size() - 1;
    std::vector<std::uint32_t> firstRow;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint64_t h = m_hash[row];
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot &slot = m_slots[i];
            if (slot.group == 0) {
                // Stores group + 1 so that 0 marks an empty slot; firstRow keeps the row that
                // later rows are compared with.
                slot = Slot{tag, static_cast<std::uint32_t>(m_groupSize.size() + 1)};
                m_groupOf[row] = static_cast<std::uint32_t>(m_groupSize.size());
                m_groupSize.push_back(1);
                firstRow.push_back(static_cast<std::uint32_t>(row));
                m_occurrence[row] = 0;
                break;
            }
            const std::uint32_t group = slot.group - 1;
            // The 32-bit tag rejects most unequal slots before sameKey compares full hashes and
            // cells.
            if (slot.tag == tag && sameKey(row, *this, firstRow[group])) {
                m_groupOf[row] = group;
                // The group's running size is the row's occurrence: the third row of a key gets 2.
                m_occurrence[row] = m_groupSize[group]++;
                break;
            }
        }
    }
    m_groupStart.resize(m_groupSize.size());
    std::uint32_t start = 0;
    // Prefix sums of group sizes: sizes 2, 1, 3 give starts 0, 2, 3.
    for (std::size_t g = 0; g < m_groupSize.size(); ++g) {
        m_groupStart[g] = start;
        start += m_groupSize[g];
        m_repeatedKeys += m_groupSize[g] > 1 ? 1 : 0;
    }
    m_rowsByGroup.resize(rows);
    // Rows are placed in table order, so each group's rows ascend and its first entry is its first
    // row.
    for (std::size_t row = 0; row < rows; ++row)
        m_rowsByGroup[m_groupStart[m_groupOf[row]] + m_occurrence[row]] = static_cast<std::uint32_t>(row);
}

bool KeyedRows::sameKey(std::size_t row, const KeyedRows &other, std::size_t otherRow) const noexcept
{
    // Both sides hash with the same seed and mix, so differing hashes mean differing cells; equal
    // hashes are settled by comparing cells over this key's column count.
    if (m_hash[row] != other.m_hash[otherRow])
        return false;
    for (std::size_t k = 0; k < m_keyColumns.size(); ++k) {
        if (keyCell(row, k) != other.keyCell(otherRow, k))
            return false;
    }
    return true;
}

std::size_t KeyedRows::findGroup(const KeyedRows &other, std::size_t row) const noexcept
{
    // A default-built KeyedRows has no slots, and an empty table has no groups; both give npos.
    if (m_slots.empty() || m_groupSize.empty())
        return npos;
    const std::uint64_t h = other.m_hash[row];
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot slot = m_slots[i];
        if (slot.group == 0)
            return npos;
        const std::uint32_t group = slot.group - 1;
        // Compares with the group's first row, the row the constructor compared against.
        if (slot.tag == tag && sameKey(m_rowsByGroup[m_groupStart[group]], other, row))
            return group;
    }
}

std::size_t KeyedRows::find(const KeyedRows &other, std::size_t row) const noexcept
{
    const std::size_t group = findGroup(other, row);
    if (group == npos)
        return npos;
    const std::uint32_t occurrence = other.m_occurrence[row];
    // Other's third row of key x (occurrence 2) finds nothing here when this table holds only two
    // rows of x.
    return occurrence < m_groupSize[group] ? m_rowsByGroup[m_groupStart[group] + occurrence] : npos;
}

std::size_t KeyedRows::find(std::span<const std::string> keyCells, std::uint32_t occurrence) const noexcept
{
    // A cell count that differs from the key's column count can never match.
    if (keyCells.size() != m_keyColumns.size() || m_slots.empty() || m_groupSize.empty())
        return npos;
    const std::hash<std::string_view> hashText;
    std::uint64_t h = kHashSeed;
    // Hashed as the constructor hashes, so an empty string matches the empty cell of a missing
    // column.
    for (const std::string &cell : keyCells)
        h = mix(h, hashText(cell));
    h = finish(h);
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot slot = m_slots[i];
        if (slot.group == 0)
            return npos;
        const std::uint32_t group = slot.group - 1;
        const std::size_t first = m_rowsByGroup[m_groupStart[group]];
        // A tag or full-hash mismatch skips the cell comparison and moves on to the next slot.
        if (slot.tag != tag || m_hash[first] != h)
            continue;
        bool same = true;
        for (std::size_t k = 0; k < keyCells.size() && same; ++k)
            same = keyCell(first, k) == keyCells[k];
        if (same)
            return occurrence < m_groupSize[group] ? m_rowsByGroup[m_groupStart[group] + occurrence] : npos;
    }
}

std::size_t KeyedRows::memoryBytes() const noexcept
{
    // Counts vector capacities, not sizes, plus the object itself; the table and the key's
    // column-name strings are not included.
    return sizeof(*this) + m_keyColumns.capacity() * sizeof(std::size_t) + m_hash.capacity() * sizeof(std::uint64_t)
        + (m_occurrence.capacity() + m_groupOf.capacity() + m_groupStart.capacity() + m_groupSize.capacity()
           + m_rowsByGroup.capacity()) * sizeof(std::uint32_t)
        + m_slots.capacity() * sizeof(Slot);
}
