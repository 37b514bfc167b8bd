#pragma once

// Value order: cells compared by what they mean rather than by their characters, so that
// "9" < "10", "24M" < "3.7G", "0:08" < "1:02:03" and 192.168.1.9 < 192.168.1.10.
//
// Every cell is read once into a ValueKey of one of three groups, which order among themselves
// in this order:
//   1. quantities, all compared by magnitude on one scale: numbers ("-1,234.5"), sizes in bytes
//      ("4.0K", "1.2Gi", "512MB", "3 TiB"; K/M/G/T/P/E, 1024-based with or without "i" and "B",
//      "B" alone for bytes), percentages by their number ("12.5%"), durations in seconds ("0:08",
//      "12:34:56", "1-02:03:04", "3 days", "90s");
//   2. addresses: "*" first, then IPv4 by its bytes, then IPv6 (an IPv4-mapped IPv6 address
//      counts as IPv4), each without and then with a "/prefix" or ":port" ("[v6]:port");
//   3. everything else, the empty cell included, in text order (byte by byte).
// Descending reverses the quantities and the addresses but keeps the texts after them, so a
// blank or "-" never rises above the values. Equal keys keep the rows' own order either way.
// Qt-free: the grid and quorlen-table share it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ValueKey {
    enum class Group : std::uint8_t { quantity, address, text };

    // Quantity: the magnitude as ordered bits (hi, lo). Address: its bytes (hi, lo); family and
    // prefix or port in `extra`. Text: the text's address and length (hi, lo); the text must
    // outlive the key.
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    std::uint32_t extra = std::uint32_t(Group::text) << 24; // the group in the top byte
    // Not part of the order: room for a caller's row number, so a sort entry is the key alone.
    std::uint32_t row = 0;

    Group group() const noexcept { return static_cast<Group>(extra >> 24); }
    std::string_view textView() const noexcept
    {
        return {reinterpret_cast<const char *>(hi), static_cast<std::size_t>(lo)};
    }
};

ValueKey valueKey(std::string_view cell) noexcept;

// A cell that the value order reads as a quantity, in its base unit: bytes for sizes, seconds
// for durations and clock times, the number itself for percentages and plain numbers.
struct Quantity {
    enum class Kind : std::uint8_t { plain, percent, bytes, seconds };
    double value = 0;
    Kind kind = Kind::plain;
};
// The quantity of a cell, or none for a cell that valueKey puts among the addresses or texts.
std::optional<Quantity> quantityOf(std::string_view cell) noexcept;

// -1, 0 or 1 in ascending value order. Inline: sorts call it millions of times.
inline int compareValues(const ValueKey &a, const ValueKey &b) noexcept
{
    const auto words = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    const ValueKey::Group ga = a.group(), gb = b.group();
    if (ga != gb)
        return ga < gb ? -1 : 1;
    switch (ga) {
    case ValueKey::Group::quantity:
        return a.hi != b.hi ? words(a.hi, b.hi) : words(a.lo, b.lo);
    case ValueKey::Group::address: {
        // The family, the address bytes, then what follows the address.
        const std::uint32_t fa = a.extra >> 20 & 0xF, fb = b.extra >> 20 & 0xF;
        if (fa != fb)
            return fa < fb ? -1 : 1;
        if (a.hi != b.hi)
            return words(a.hi, b.hi);
        if (a.lo != b.lo)
            return words(a.lo, b.lo);
        return words(a.extra & 0xFFFFF, b.extra & 0xFFFFF);
    }
    case ValueKey::Group::text:
        break;
    }
    const int c = a.textView().compare(b.textView()); // unsigned bytes
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The order of a sort, -1, 0 or 1: compareValues, or for descending its reverse with the texts
// still last. Ties are for the caller to break by row.
inline int compareForSort(const ValueKey &a, const ValueKey &b, bool descending) noexcept
{
    if (!descending)
        return compareValues(a, b);
    const bool textA = a.group() == ValueKey::Group::text, textB = b.group() == ValueKey::Group::text;
    if (textA != textB)
        return textA ? 1 : -1;
    return compareValues(b, a);
}

// rows sorted by the value of their cell; cellOf(row) gives the text. Stable: equal values keep
// the order of `rows` in both directions.
template <typename CellOf>
std::vector<std::uint32_t> sortByValue(std::vector<std::uint32_t> rows, CellOf &&cellOf, bool descending);

// The comparisons of cells on the value order: a grid's value filters, quorlen-table's --where.
enum class Comparison { equal, notEqual, less, lessEqual, greater, greaterEqual, between };

// A comparison of cells with one or two operands on the value order. Comparisons hold only
// within a group (a quantity is neither less nor greater than a text, so "%CPU > 5" skips a
// "-"); notEqual is the negation of equal and so holds across groups. between includes both
// bounds, given in either order.
class ValueCondition {
public:
    ValueCondition(Comparison op, std::string operand, std::string upper = {});
    ValueCondition(const ValueCondition &other) : ValueCondition(other.m_op, other.m_operand, other.m_upper) {}
    ValueCondition &operator=(const ValueCondition &other);

    bool matches(std::string_view cell) const noexcept;
    bool matches(const ValueKey &cell) const noexcept;

private:
    void bindKeys() noexcept; // the keys point into the operands' own strings

    Comparison m_op;
    std::string m_operand;
    std::string m_upper;
    ValueKey m_low;
    ValueKey m_high;
};

// ---- implementation of the template ----------------------------------------------------------

#include <algorithm>

template <typename CellOf>
std::vector<std::uint32_t> sortByValue(std::vector<std::uint32_t> rows, CellOf &&cellOf, bool descending)
{
    std::vector<ValueKey> entries;
    entries.reserve(rows.size());
    for (std::uint32_t row : rows) {
        entries.push_back(valueKey(cellOf(row)));
        entries.back().row = row;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [descending](const ValueKey &a, const ValueKey &b) { return compareForSort(a, b, descending) < 0; });
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows[i] = entries[i].row;
    return rows;
}
