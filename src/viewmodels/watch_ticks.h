#pragma once

// The ticks a watch keeps while "Show changes" is on, oldest first, each compared with the tick
// before it. A tick is its run's record, sharing the output bytes with it, and the compact result
// of its comparison (TableChanges, ChangeMarks). Parsed rows copy every cell, so only the last two
// ticks hold theirs (the next comparison needs the live one; the live one's removed rows come from
// the one before); an older tick keeps its output alone and is read again when it is shown.
// A store, no flow: the view model compares and reads on the work pool and hands the results in.

#include "services/change_marks.h"
#include "services/parsed_table.h"
#include "services/row_keys.h"
#include "services/table_changes.h"

#include <QtGlobal>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

struct RunRecord;

class WatchTicks {
public:
    static constexpr std::size_t kDefaultCount = 120;
    static constexpr std::size_t kDefaultBytes = std::size_t(256) << 20;

    // One tick compared with the tick before it.
    struct Comparison {
        std::shared_ptr<const TableChanges> changes;
        std::shared_ptr<const ChangeMarks> marks;
        // What a grid shows: the tick's rows, then the rows lost since the tick before.
        std::shared_ptr<const ParsedTable> shown;
    };
    // Runs on a worker thread: the key's rows paired, the changes, the marks and (withShown) the
    // shown table.
    static Comparison compare(const ParsedTable &before, const std::shared_ptr<const ParsedTable> &after, const RowKey &key,
                              bool withShown = true);

    struct Tick {
        std::shared_ptr<const RunRecord> record; // its rows only while one of the last two ticks
        std::shared_ptr<const TableChanges> changes; // null for the first tick of a watch
        std::shared_ptr<const ChangeMarks> marks;
        std::shared_ptr<const ParsedTable> shown;    // the live tick only
        std::size_t bytes = 0;                       // what it holds, counted at its last change
    };

    std::size_t size() const noexcept { return m_ticks.size(); }
    bool empty() const noexcept { return m_ticks.empty(); }
    const Tick &at(std::size_t index) const { return m_ticks.at(index); }
    const Tick &live() const { return m_ticks.back(); }
    // The index of the tick of that run, or none.
    std::optional<std::size_t> indexOf(quint64 run) const;

    // Appends the new live tick: the one before it gives up its shown table, the one before that
    // its rows; then the oldest are dropped while the limits are passed. At least the last two
    // stay, whatever they hold: the next comparison needs them.
    void push(std::shared_ptr<const RunRecord> record, Comparison comparison);
    // The tick's comparison replaced (a new row key); the shown table is kept only for the live tick.
    void setComparison(std::size_t index, Comparison comparison);
    void clear() { m_ticks.clear(); }

    void setLimits(std::size_t count, std::size_t bytes);
    // Everything the ticks hold: output bytes, the rows and shown tables held, changes and marks.
    std::size_t bytes() const noexcept;

private:
    void recount(Tick &tick) const;
    void trim();

    std::deque<Tick> m_ticks;
    std::size_t m_countLimit = kDefaultCount;
    std::size_t m_byteLimit = kDefaultBytes;
};
