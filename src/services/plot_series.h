#pragma once

// One cell of a watch followed over its ticks: the row found again in each tick's table by its
// key (services/row_keys.h), the column by its name, the cell read as the value order reads a
// quantity (services/value_order.h), in its base unit. Where the row is absent from a tick, or its
// cell holds no quantity of the series' kind, the point has no value: the chart shows a gap.
//
// Qt-free; the chart window draws it. Holds no table: a tick's table is read while it is given.

#include "services/parsed_table.h"
#include "services/row_keys.h"
#include "services/value_order.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One kept tick of a watch: when it ran, its table and, when the caller has it, that table keyed
// by the watch's key (a series keys the table itself where it is missing or keyed otherwise).
struct PlotTick {
    std::chrono::system_clock::time_point time;
    std::shared_ptr<const ParsedTable> table;
    std::shared_ptr<const KeyedRows> rows;
};

class PlotSeries {
public:
    using Time = std::chrono::system_clock::time_point;
    struct Point {
        Time time;
        std::optional<double> value;
        friend bool operator==(const Point &, const Point &) = default;
    };

    // The series of a cell of a keyed table, its kind that of the cell; none where the cell holds
    // no quantity (or the row or column is out of range).
    static std::optional<PlotSeries> ofCell(const KeyedRows &rows, std::size_t row, std::size_t column);

    // keyCells: one per column of key; occurrence: the row's place among rows of equal key cells.
    // A plain number counts in a series of any kind (a "0" in a column of sizes is 0 bytes); a
    // quantity of another kind than `kind` is a gap.
    PlotSeries(RowKey key, std::vector<std::string> keyCells, std::uint32_t occurrence, std::string column,
               Quantity::Kind kind, std::string label);

    const RowKey &key() const noexcept { return m_key; }
    const std::vector<std::string> &keyCells() const noexcept { return m_keyCells; }
    std::uint32_t occurrence() const noexcept { return m_occurrence; }
    const std::string &column() const noexcept { return m_column; }
    Quantity::Kind kind() const noexcept { return m_kind; }
    // "COLUMN of KEY", e.g. "%CPU of 1234 (nginx)".
    const std::string &label() const noexcept { return m_label; }
    // The same row (by key and occurrence) and column.
    bool sameCell(const PlotSeries &other) const noexcept;

    // The series' value in one tick, or none.
    std::optional<double> valueIn(const PlotTick &tick) const;
    // A point per tick, in the ticks' order.
    std::vector<Point> valuesOver(const std::vector<PlotTick> &ticks) const;

    // The points kept: set from the kept ticks, then one appended per new tick.
    const std::vector<Point> &points() const noexcept { return m_points; }
    void setTicks(const std::vector<PlotTick> &ticks) { m_points = valuesOver(ticks); }
    void append(const PlotTick &tick) { m_points.push_back({tick.time, valueIn(tick)}); }
    // Forgets the points of ticks older than `time` (no longer kept).
    void dropBefore(Time time);
    // Keeps the newest `count` points.
    void keepLast(std::size_t count);

private:
    RowKey m_key;
    std::vector<std::string> m_keyCells;
    std::uint32_t m_occurrence;
    std::string m_column;
    Quantity::Kind m_kind;
    std::string m_label;
    std::vector<Point> m_points;
};

// The label of a row's cell: the column's name, "of", then the row's key cells (each cut to a
// few words' length), with the program's name of a process table's COMMAND or CMD column in
// parentheses when that column is not in the key; "#2" and on for a repeated key's later rows;
// "row N" for a row known by its place alone.
std::string plotLabel(const KeyedRows &rows, std::size_t row, std::string_view column);
