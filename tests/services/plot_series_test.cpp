// A cell followed over a watch's ticks: its row found again by key, its value in base units, and
// gaps where the row or the quantity is missing.

#include "services/plot_series.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Values = std::vector<std::optional<double>>;
using std::nullopt;

// Packs headers and rows into a shared ParsedTable, the form in which a PlotTick holds a tick's
// table.
std::shared_ptr<const ParsedTable> table(const std::vector<std::string> &headers, const Rows &rows)
{
    ParsedLines lines;
    for (const auto &row : rows)
        lines.addLine(row);
    return std::make_shared<const ParsedTable>(headers, std::move(lines));
}

// Offsets in seconds from a fixed time point, so at(4) and at(6) order and compare like the plain
// numbers.
PlotSeries::Time at(int second)
{
    return PlotSeries::Time(std::chrono::seconds(1'800'000'000 + second));
}

// Ticks two seconds apart; `keyed` gives every other tick its keyed rows, so both ways of
// finding the row are used.
std::vector<PlotTick> ticks(const std::vector<std::shared_ptr<const ParsedTable>> &tables, const RowKey &key,
                            bool keyed = true)
{
    std::vector<PlotTick> out;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // Tick i is at 2i seconds. Its keyed rows stay null unless `keyed` is set and i is even,
        // and then the series must key the table itself.
        PlotTick tick{at(static_cast<int>(2 * i)), tables[i], nullptr};
        if (keyed && i % 2 == 0)
            tick.rows = std::make_shared<const KeyedRows>(*tables[i], key);
        out.push_back(tick);
    }
    return out;
}

// Keeps only each point's value, so cases can compare values without times.
Values valuesOf(const std::vector<PlotSeries::Point> &points)
{
    Values out;
    for (const auto &p : points)
        out.push_back(p.value);
    return out;
}

// Rows are matched by the PID cell. The false flag is the opposite of the position keys built with
// true below.
const RowKey kPid{{"PID"}, false};
const std::vector<std::string> kPs{"PID", "VSZ", "TIME", "%CPU", "COMMAND"};

// The cell of the first tick, then the same column's cell in later ticks (one row, key "1").
struct ValueCase {
    const char *name;
    std::vector<std::string> cells;
    Quantity::Kind kind;
    Values expected;
};

// The series kind comes from the first cell, and later cells of another kind become gaps. Worked
// numbers: "4.0K" is 4 * 1024 = 4096, "1:02:03" is 3600 + 120 + 3 = 3723 seconds, "1-02:03:04" is
// 86400 + 7384 = 93784, "3 days" is 259200, and "-1,234.5" drops the thousands comma. In a bytes
// series a bare "0" counts as 0 bytes.
const ValueCase kValueCases[] = {
    {"sizes in bytes, 1024-based with or without i and B", {"4.0K", "1.5G", "512MB", "3 TiB", "700B"},
     Quantity::Kind::bytes, {4096.0, 1.5 * 1024 * 1024 * 1024, 512.0 * 1024 * 1024, 3.0 * std::pow(1024.0, 4), 700.0}},
    {"durations in seconds, clocks and words", {"0:08", "1:02:03", "1-02:03:04", "3 days", "90s", "250ms"},
     Quantity::Kind::seconds, {8.0, 3723.0, 93784.0, 259200.0, 90.0, 0.25}},
    {"percentages by their number", {"12.5%", "0%", "100 %"}, Quantity::Kind::percent, {12.5, 0.0, 100.0}},
    {"plain numbers with signs and thousands", {"-1,234.5", "+7", ".5"}, Quantity::Kind::plain, {-1234.5, 7.0, 0.5}},
    {"a plain number counts in a series of sizes", {"4K", "0", "2M"}, Quantity::Kind::bytes,
     {4096.0, 0.0, 2097152.0}},
    {"a cell that is no quantity is a gap", {"10%", "-", "", "n/a", "192.168.1.10", "11%"}, Quantity::Kind::percent,
     {10.0, nullopt, nullopt, nullopt, nullopt, 11.0}},
    {"a quantity of another kind is a gap", {"1G", "50%", "0:05", "2G"}, Quantity::Kind::bytes,
     {1073741824.0, nullopt, nullopt, 2147483648.0}},
};

TEST(PlotSeries, valuesInBaseUnits)
{
    for (const ValueCase &c : kValueCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<const ParsedTable>> tables;
        for (const std::string &cell : c.cells)
            tables.push_back(table({"ID", "V"}, {{"0", "x"}, {"1", cell}}));
        const KeyedRows first(*tables.front(), RowKey{{"ID"}, false});
        const std::optional<PlotSeries> series = PlotSeries::ofCell(first, 1, 1);
        ASSERT_TRUE(series);
        EXPECT_EQ(series->kind(), c.kind);
        // ticks alternates keyed and unkeyed ticks, so both ways of finding the row must give
        // these values.
        EXPECT_EQ(valuesOf(series->valuesOver(ticks(tables, RowKey{{"ID"}, false}))), c.expected);
    }
}

TEST(PlotSeries, noSeriesOfACellWithoutQuantity)
{
    const auto t = table(kPs, {{"1", "-", "0:01", "n/a", "init"}});
    const KeyedRows rows(*t, kPid);
    // "-", "n/a" and "init" are no quantity, so those columns give no series. "0:01" in column 2
    // is a duration and does.
    for (std::size_t column : {1u, 3u, 4u})
        EXPECT_FALSE(PlotSeries::ofCell(rows, 0, column)) << column;
    // The table has one row and five columns, so row 1 and column 5 are each one past the end.
    EXPECT_FALSE(PlotSeries::ofCell(rows, 1, 2)) << "row out of range";
    EXPECT_FALSE(PlotSeries::ofCell(rows, 0, 5)) << "column out of range";
    ASSERT_TRUE(PlotSeries::ofCell(rows, 0, 2));
}

// Rows found by key however they moved; a row gone, a column gone or an empty tick is a gap.
struct TrackCase {
    const char *name;
    RowKey key;
    std::vector<std::string> headers;
    std::vector<Rows> ticks;
    std::size_t row;    // in the first tick
    std::size_t column; // in the first tick
    Values expected;
};

// The expected values, worked. With a repeated key, row 1 is the second "sda", which maps to the
// second "sda" of the next tick (6), and the third tick has only one "sda", so it is a gap. With a
// position key, row 1 stays the second row whatever its cells say (200, 250), and the one-row
// third tick is a gap. With a two-column key, the row with Peer ...9 is tracked, not the one with
// ...8. An empty tick is also a gap.
const TrackCase kTrackCases[] = {
    {"rows moved between ticks", kPid, {"PID", "%CPU"},
     {{{"1", "0.1"}, {"42", "5.0"}, {"7", "1"}}, {{"7", "2"}, {"42", "6.5"}, {"1", "0"}}, {{"42", "7"}}},
     1, 1, {5.0, 6.5, 7.0}},
    {"a row that went away and came back is a gap", kPid, {"PID", "%CPU"},
     {{{"1", "1"}, {"42", "5"}}, {{"1", "1"}}, {}, {{"42", "9"}, {"1", "1"}}}, 1, 1, {5.0, nullopt, nullopt, 9.0}},
    {"the column is found by name in each tick", kPid, {"PID", "%CPU"},
     {{{"42", "5"}}, {{"42", "6"}}}, 0, 1, {5.0, 6.0}},
    {"a repeated key pairs rows by their order", RowKey{{"NAME"}, false}, {"NAME", "USE"},
     {{{"sda", "1"}, {"sda", "2"}, {"sdb", "3"}}, {{"sdb", "4"}, {"sda", "5"}, {"sda", "6"}}, {{"sda", "7"}}},
     1, 1, {2.0, 6.0, nullopt}},
    {"a position key follows the row's place", RowKey{{}, true}, {"r", "free"},
     {{{"1", "100"}, {"2", "200"}}, {{"0", "150"}, {"9", "250"}}, {{"3", "300"}}}, 1, 1, {200.0, 250.0, nullopt}},
    {"a key over two columns", RowKey{{"Local", "Peer"}, false}, {"Local", "Peer", "Recv-Q"},
     {{{"0.0.0.0:22", "*:*", "0"}, {"10.0.0.1:22", "10.0.0.9:5000", "12"}},
      {{"10.0.0.1:22", "10.0.0.8:5000", "3"}, {"10.0.0.1:22", "10.0.0.9:5000", "14"}}},
     1, 2, {12.0, 14.0}},
};

TEST(PlotSeries, rowsFoundByKeyAcrossTicks)
{
    for (const TrackCase &c : kTrackCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<const ParsedTable>> tables;
        for (const Rows &rows : c.ticks)
            tables.push_back(table(c.headers, rows));
        const KeyedRows first(*tables.front(), c.key);
        const std::optional<PlotSeries> series = PlotSeries::ofCell(first, c.row, c.column);
        ASSERT_TRUE(series);
        // Each case must give the same values whether the ticks carry keyed rows or not.
        for (bool keyed : {true, false}) {
            SCOPED_TRACE(keyed ? "keyed ticks" : "ticks without keyed rows");
            EXPECT_EQ(valuesOf(series->valuesOver(ticks(tables, c.key, keyed))), c.expected);
        }
    }
}

TEST(PlotSeries, aColumnMissingFromATickIsAGap)
{
    const auto first = table({"PID", "%CPU"}, {{"42", "5"}});
    const auto without = table({"PID", "%MEM"}, {{"42", "1"}});
    const KeyedRows rows(*first, kPid);
    const PlotSeries series = *PlotSeries::ofCell(rows, 0, 1);
    // The middle tick has no %CPU column. It is a gap even though %MEM sits in the same position
    // with a value.
    EXPECT_EQ(valuesOf(series.valuesOver(ticks({first, without, first}, kPid))), (Values{5.0, nullopt, 5.0}));
}

TEST(PlotSeries, ticksKeyedByAnotherKeyAreKeyedAgain)
{
    const auto t = table({"PID", "USER", "%CPU"}, {{"1", "root", "1"}, {"2", "root", "2"}});
    const KeyedRows byPid(*t, kPid);
    const PlotSeries series = *PlotSeries::ofCell(byPid, 1, 2);
    // The tick's rows are keyed by USER, where both rows share "root". The series must key by PID
    // again and reach PID 2, not the first "root" row.
    PlotTick tick{at(0), t, std::make_shared<const KeyedRows>(*t, RowKey{{"USER"}, false})};
    EXPECT_EQ(series.valueIn(tick), 2.0);
}

TEST(PlotSeries, appendsLiveAndForgetsTicksNoLongerKept)
{
    const auto t1 = table({"PID", "%CPU"}, {{"42", "1"}});
    const auto t2 = table({"PID", "%CPU"}, {{"42", "2"}});
    const auto t3 = table({"PID", "%CPU"}, {{"7", "3"}});
    const KeyedRows rows(*t1, kPid);
    PlotSeries series = *PlotSeries::ofCell(rows, 0, 1);
    series.setTicks(ticks({t1, t2}, kPid));
    // t3 has no PID 42, so this tick becomes a gap point, not a skipped one.
    series.append(PlotTick{at(4), t3, nullptr});
    series.append(PlotTick{at(6), t2, nullptr});
    EXPECT_EQ(series.points(), (std::vector<PlotSeries::Point>{{at(0), 1.0}, {at(2), 2.0}, {at(4), nullopt}, {at(6), 2.0}}));
    // Drops the points at 0 s and 2 s, the ones before 3 s.
    series.dropBefore(at(3));
    EXPECT_EQ(series.points(), (std::vector<PlotSeries::Point>{{at(4), nullopt}, {at(6), 2.0}}));
    // Asking to keep more points than there are keeps all of them.
    series.keepLast(5);
    EXPECT_EQ(series.points().size(), 2u);
    series.keepLast(1);
    EXPECT_EQ(series.points(), (std::vector<PlotSeries::Point>{{at(6), 2.0}}));
    // A cut after every point leaves the series empty.
    series.dropBefore(at(100));
    EXPECT_TRUE(series.points().empty());
}

TEST(PlotSeries, sameCellIsTheRowAndColumnNotTheTick)
{
    const auto t1 = table({"PID", "%CPU", "%MEM"}, {{"42", "1", "2"}, {"7", "3", "4"}});
    const auto t2 = table({"PID", "%CPU", "%MEM"}, {{"7", "5", "6"}, {"42", "8", "9"}});
    const KeyedRows r1(*t1, kPid), r2(*t2, kPid);
    // Row 0 of t1 and row 1 of t2 are both PID 42 in %CPU, so they are the same cell. A different
    // PID or a different column is not.
    EXPECT_TRUE(PlotSeries::ofCell(r1, 0, 1)->sameCell(*PlotSeries::ofCell(r2, 1, 1)));
    EXPECT_FALSE(PlotSeries::ofCell(r1, 0, 1)->sameCell(*PlotSeries::ofCell(r2, 0, 1)));
    EXPECT_FALSE(PlotSeries::ofCell(r1, 0, 1)->sameCell(*PlotSeries::ofCell(r1, 0, 2)));
}

struct LabelCase {
    const char *name;
    RowKey key;
    std::vector<std::string> headers;
    Rows rows;
    std::size_t row;
    std::size_t column;
    const char *expected;
};

// A label is the header, "of", and the key cells joined by spaces. For processes, the first word
// of COMMAND or CMD follows with its directory stripped, so "/usr/sbin/nginx -g ..." shows as
// "nginx" and "sshd: admin" as "sshd:". A repeated key's later row gets "#2", and a position key
// gives the 1-based "row 3". In the last two cases the key cell keeps 24 bytes before the
// ellipsis. The path keeps 24 ASCII characters, while 23 a's and a two-byte é would need 25 bytes,
// so the é is left out whole.
const LabelCase kLabelCases[] = {
    {"a process shows its program", kPid, kPs, {{"1234", "1.2G", "0:05", "3.5", "/usr/sbin/nginx -g daemon off;"}},
     0, 3, "%CPU of 1234 (nginx)"},
    {"a CMD column too", kPid, {"PID", "RSS", "CMD"}, {{"9", "12M", "sshd: admin [priv]"}}, 0, 1, "RSS of 9 (sshd:)"},
    {"a mount point", RowKey{{"Mounted on"}, false}, {"Filesystem", "Use%", "Mounted on"},
     {{"/dev/sda1", "41%", "/"}}, 0, 1, "Use% of /"},
    {"the key's cells in order", RowKey{{"Server", "PID"}, false}, {"Server", "PID", "%MEM"},
     {{"web-1", "77", "0.4"}}, 0, 2, "%MEM of web-1 77"},
    {"a repeated key's later row is numbered", RowKey{{"NAME"}, false}, {"NAME", "SIZE"},
     {{"loop", "1M"}, {"loop", "2M"}}, 1, 1, "SIZE of loop #2"},
    {"a row known by its place", RowKey{{}, true}, {"r", "free"}, {{"1", "5"}, {"0", "6"}, {"2", "7"}}, 2, 1,
     "free of row 3"},
    {"a long key cell is cut", RowKey{{"Mounted on"}, false}, {"Use%", "Mounted on"},
     {{"3%", "/var/lib/containers/storage/overlay"}}, 0, 0, "Use% of /var/lib/containers/stor\u2026"},
    {"a cut keeps whole characters", RowKey{{"Name"}, false}, {"Name", "Size"},
     {{"aaaaaaaaaaaaaaaaaaaaaaa\u00e9\u00e9", "1K"}}, 0, 1, "Size of aaaaaaaaaaaaaaaaaaaaaaa\u2026"},
};

TEST(PlotSeries, labels)
{
    for (const LabelCase &c : kLabelCases) {
        SCOPED_TRACE(c.name);
        const auto t = table(c.headers, c.rows);
        const KeyedRows rows(*t, c.key);
        const std::optional<PlotSeries> series = PlotSeries::ofCell(rows, c.row, c.column);
        ASSERT_TRUE(series);
        EXPECT_EQ(series->label(), c.expected);
    }
}

} // namespace
