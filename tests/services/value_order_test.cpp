/*
 * Checks the value order used to rank and filter cells. valueKey turns a cell into a key with a
 * group (quantity, address or text), and compareValues orders two keys as -1, 0 or 1: by group
 * first, then by value within the group, with text by bytes. Quantities share one number line, so
 * sizes, durations and percentages compare by the plain number they stand for. sortByValue orders
 * row indices through a callback that returns each row's cell. ValueCondition tests a cell against
 * an operator and one or two operands.
 */
#include "services/value_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Group = ValueKey::Group;

// A chain lists cells in ascending order, so every earlier cell must rank below every later one.
struct Chain {
    const char *name;
    std::vector<std::string> cells; // strictly ascending in value order
};

// Sizes use binary multiples whether spelled K, Ki, KiB or kB, so 1.5Ki is 1536 and ranks above
// 1000. Lower-case m is minutes but upper-case M is MiB, so 1M outranks 1d as 1048576 against
// 86400. Addresses order by their bytes, with an address alone before the same address with a
// prefix or port. Groups go quantities, then wildcard, IPv4 and IPv6 addresses, then text.
const Chain chains[] = {
    {"integers, signs and thousands separators",
     {"-1,000,000", "-999", "-1", "0", "+2", "9", "10", "95", "980", "9521", "12,345", "1,234,567"}},
    {"decimals", {"-0.5", "0.01", "0.1", "0.15", "3.6", "4.1", "23.5", "74.0", "99.8", "100"}},
    {"integers beyond a double's precision", {"9007199254740992", "9007199254740993", "18446744073709551614",
                                              "18446744073709551615"}},
    {"sizes across suffixes and spellings",
     {"0B", "512", "1000", "1.5Ki", "2KiB", "4.0K", "24M", "100MB", "900Mi", "1.2Gi", "3.7G", "1T", "1.5TiB", "2P", "1E"}},
    {"percentages", {"0%", "0.3%", "5%", "12.5 %", "83.7%", "100%"}},
    {"durations", {"0:00.01", "0:08", "1:02", "59:59", "1:00:00", "2 hours", "12:34:56", "1 day", "1-02:03:04", "3 days",
                   "2 weeks"}},
    {"duration units, m for minutes and M for MiB", {"90s", "2m", "1h", "1d", "1M"}},
    {"IPv4 by bytes, not text", {"9.9.9.9", "10.0.0.2", "10.0.0.10", "192.168.1.9", "192.168.1.10", "192.168.1.100"}},
    {"an address before the same with prefix or port",
     {"192.168.1.10", "192.168.1.10/24", "192.168.1.10:*", "192.168.1.10:22", "192.168.1.10:8080", "192.168.1.11"}},
    {"IPv6, bracketed ports and the port-after-address form",
     {"::", ":::22", "[::]:80", "::1", "[::1]:631", "2001:db8::1", "2001:db8::1:0", "fe80::1", "fe80::1/64",
      "[fe80::1%wlan0]:22"}},
    {"groups: quantities, then addresses (wildcard, IPv4, IPv6), then text",
     {"-5", "3 days", "1E", "*", "*:22", "0.0.0.0", "255.255.255.255:*", "::", "ffff::", "", "-", "1.2.3", "N/A", "abc"}},
    {"text keeps byte order", {"", " ", "1,23", "10 days ago", "5  days", "Dec16", "a", "b", "é"}},
};

// Every pair is compared both ways, so the test also checks that the order is antisymmetric and
// that 0 comes only for a cell against itself. Each expected sign follows from the two positions
// in the chain.
TEST(ValueOrder, chainsAscend)
{
    for (const Chain &c : chains) {
        SCOPED_TRACE(c.name);
        std::vector<ValueKey> keys;
        for (const std::string &cell : c.cells)
            keys.push_back(valueKey(cell));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            for (std::size_t j = 0; j < keys.size(); ++j) {
                const int expected = i < j ? -1 : i > j ? 1 : 0;
                EXPECT_EQ(compareValues(keys[i], keys[j]), expected) << '"' << c.cells[i] << "\" vs \"" << c.cells[j] << '"';
            }
        }
    }
}

// Each pair spells one value two ways: separators, trailing zeros, a sign on zero, surrounding
// spaces, units (1.5G is 1536M), time forms (1 day, 24:00:00 and 86400 seconds), IPv4-mapped IPv6
// against plain IPv4, a dropped zone index, and IPv6 hex case and zero compression.
TEST(ValueOrder, spellingsOfOneValueAreEqual)
{
    const std::pair<const char *, const char *> same[] = {
        {"1K", "1024"},           {"1Ki", "1KiB"},         {"1kB", "1K"},
        {"1,024", "1024"},        {"0.5", "0.50"},         {"-0", "0"},
        {"1.5G", "1536M"},        {"50%", "50"},           {"1 day", "24:00:00"},
        {"1-00:00:00", "86400"},  {"90s", "1:30"},         {"3 days", "3days"},
        {" 42 ", "42"},           {"1.", "1"},             {"::ffff:10.0.0.1", "10.0.0.1"},
        {"[::ffff:10.0.0.1]:80", "10.0.0.1:80"},           {"[fe80::1%wlan0]:22", "[fe80::1]:22"},
        {"2001:DB8::1", "2001:0db8:0:0:0:0:0:1"},
    };
    for (const auto &[a, b] : same)
        EXPECT_EQ(compareValues(valueKey(a), valueKey(b)), 0) << a << " vs " << b;
}

// The text cases mark where parsing gives up: comma groups not of three digits, an octet over 255,
// a port over 65535, an IPv4 prefix over 32, a clock field not of two digits, an exponent, an
// unknown suffix, too many IPv6 groups or two "::", an unclosed bracket, and an empty zone after
// "%".
TEST(ValueOrder, groups)
{
    const std::pair<const char *, Group> cases[] = {
        {"1,234", Group::quantity},     {"4.0K", Group::quantity},     {"12:34:56", Group::quantity},
        {"1-02:03:04", Group::quantity}, {"0:00.01", Group::quantity},  {".5", Group::quantity},
        {"10.0.0.1", Group::address},   {"::1", Group::address},       {"*:*", Group::address},
        {"", Group::text},              {"-", Group::text},            {"1,23", Group::text},
        {"1234,567", Group::text},      {"1.2.3", Group::text},        {"256.1.1.1", Group::text},
        {"1:2", Group::text},           {"12:345", Group::text},       {"1-02:03", Group::text},
        {"2026-12-17", Group::text},    {"1e5", Group::text},          {"4.0X", Group::text},
        {"1.5MiB / 7.7GiB", Group::text}, {"10.0.0.1:65536", Group::text}, {"10.0.0.1/33", Group::text},
        {"1:2:3:4:5:6:7:8:9:10", Group::text}, {"1::2::3", Group::text}, {"10:00:00:00:00:01", Group::text},
        {"[::1", Group::text},          {"Up 3 days", Group::text},   {"fe80::1%", Group::text},
    };
    for (const auto &[cell, group] : cases)
        EXPECT_EQ(valueKey(cell).group(), group) << '"' << cell << '"';
}

// Ascending gives 9 and 10, then 1024, 1K and 1.0K in row order, then the text cells "", "-" and
// abc. Descending reverses the quantities and the text but still puts text last, and the equal
// values keep row order 2, 5, 7 in both directions.
TEST(ValueOrder, sortIsStableAndKeepsTextLastDescending)
{
    const std::vector<std::string> cells = {"10", "-", "1024", "9", "", "1K", "abc", "1.0K"};
    const auto cellOf = [&cells](std::uint32_t row) { return std::string_view(cells[row]); };
    const std::vector<std::uint32_t> rows = {0, 1, 2, 3, 4, 5, 6, 7};
    // 1024, 1K and 1.0K are one value: they keep the rows' order in both directions.
    EXPECT_EQ(sortByValue(rows, cellOf, false), (std::vector<std::uint32_t>{3, 0, 2, 5, 7, 4, 1, 6}));
    EXPECT_EQ(sortByValue(rows, cellOf, true), (std::vector<std::uint32_t>{2, 5, 7, 0, 3, 6, 1, 4}));
}

// upper is the second bound, used by between; the other operators leave it empty.
struct ConditionCase {
    Comparison op;
    const char *operand;
    const char *upper;
    const char *cell;
    bool expected;
};

// A condition reads as cell op operand, as httpd being less than m shows. Less and greater fail
// when cell and operand fall in different groups, while notEqual then holds. Equality on text is
// case-sensitive, and between includes both ends.
TEST(ValueCondition, operators)
{
    const ConditionCase cases[] = {
        {Comparison::equal, "1G", "", "1024M", true},
        {Comparison::equal, "1G", "", "1.1G", false},
        {Comparison::equal, "root", "", "root", true},
        {Comparison::equal, "root", "", "Root", false},
        {Comparison::notEqual, "5", "", "5.0", false},
        {Comparison::notEqual, "5", "", "-", true},
        {Comparison::less, "10", "", "9", true},
        {Comparison::less, "10", "", "10", false},
        {Comparison::less, "10", "", "-", false}, // a text is not less than a number
        {Comparison::lessEqual, "10", "", "10.0", true},
        {Comparison::greater, "5", "", "23.5", true},
        {Comparison::greater, "5", "", "4.1", false},
        {Comparison::greater, "5", "", "N/A", false}, // nor greater
        {Comparison::greater, " 5 ", "", "6", true},  // operands are trimmed
        {Comparison::greaterEqual, "1G", "", "3.7G", true},
        {Comparison::greaterEqual, "1G", "", "24M", false},
        {Comparison::greaterEqual, "1G", "", "1024Mi", true},
        {Comparison::greater, "192.168.1.9", "", "192.168.1.10", true},
        {Comparison::greater, "192.168.1.9", "", "5", false},
        {Comparison::less, "m", "", "httpd", true},
        {Comparison::between, "1:00", "1:00:00", "59:59", true},
        {Comparison::between, "1:00", "1:00:00", "1:00:00", true},
        {Comparison::between, "1:00", "1:00:00", "1:00:01", false},
        {Comparison::between, "10%", "5%", "7%", true}, // bounds in either order
        {Comparison::between, "10", "abc", "70", false},  // bounds of two groups match nothing
    };
    for (const ConditionCase &c : cases) {
        const ValueCondition condition(c.op, c.operand, c.upper);
        EXPECT_EQ(condition.matches(c.cell), c.expected)
            << int(c.op) << " \"" << c.operand << "\" \"" << c.upper << "\" on \"" << c.cell << '"';
        const ValueCondition copy = condition; // copies keep working once the original is gone
        EXPECT_EQ(copy.matches(c.cell), c.expected);
    }
}

} // namespace
