/*
 * Keeps the ticks of a watch in a deque and tracks what each one costs. Each tick caches its byte
 * count in Tick::bytes, so every change to a tick is followed by recount, and bytes() and trim
 * read only those cached sums. push retires the previous live tick's shown table, strips the
 * parsed rows from the tick two places back, appends the new tick and then trims. compare builds
 * the results on its own without touching the store, and setComparison puts them into a tick that
 * already exists.
 */
#include "viewmodels/watch_ticks.h"

#include "viewmodels/command_view_model.h"

#include <algorithm>

namespace {

// The record without its parsed rows (its parts' too): the output stays, shared.
std::shared_ptr<const RunRecord> withoutRows(const std::shared_ptr<const RunRecord> &record)
{
    // The record's own rows and any part's rows both count; when none are held, the same shared
    // pointer is returned and nothing is copied.
    const bool partRows = std::any_of(record->parts.begin(), record->parts.end(), [](const auto &part) { return part->rows != nullptr; });
    if (!record->rows && !partRows)
        return record;
    // The record is shared and const, so a copy is made instead of changing it; anyone still
    // holding the original keeps its rows.
    auto kept = std::make_shared<RunRecord>(*record);
    kept->rows.reset();
    for (auto &part : kept->parts) {
        if (part->rows) {
            // Only parts that hold rows are replaced by bare copies, and the copy's parts vector
            // still points at the other parts unchanged.
            auto bare = std::make_shared<RunRecord>(*part);
            bare->rows.reset();
            part = std::move(bare);
        }
    }
    return kept;
}

std::size_t outputBytes(const RunRecord &record)
{
    std::size_t bytes = std::size_t(record.output.size());
    for (const auto &part : record.parts)
        bytes += std::size_t(part->output.size());
    return bytes;
}

} // namespace

WatchTicks::Comparison WatchTicks::compare(const ParsedTable &before, const std::shared_ptr<const ParsedTable> &after,
                                           const RowKey &key, bool withShown)
{
    // The keyed rows live only for the comparison: the changes hold row numbers, never cells.
    auto changes = std::make_shared<const TableChanges>(TableChanges::compare(KeyedRows(before, key), KeyedRows(*after, key)));
    // The marks are sized to the new table's row count.
    auto marks = std::make_shared<const ChangeMarks>(ChangeMarks::of(*changes, after->rowCount()));
    // Without withShown the comparison carries no shown table, and push or setComparison then
    // store a null one.
    std::shared_ptr<const ParsedTable> shown = withShown ? ChangeMarks::shownTable(before, after, *changes) : nullptr;
    return Comparison{std::move(changes), std::move(marks), std::move(shown)};
}

std::optional<std::size_t> WatchTicks::indexOf(quint64 run) const
{
    // Searched from the newest tick back, so the latest tick of a run is found first and the usual
    // lookup, of a recent tick, ends early.
    for (std::size_t i = m_ticks.size(); i-- > 0;)
        if (m_ticks[i].record->id == run)
            return i;
    return std::nullopt;
}

void WatchTicks::push(std::shared_ptr<const RunRecord> record, Comparison comparison)
{
    if (!m_ticks.empty()) {
        Tick &before = m_ticks.back();
        // Only the live tick keeps a shown table, so the tick that is about to stop being live
        // gives its table up and is recounted at once.
        before.shown.reset();
        recount(before);
    }
    // Before the push, the tick at size-2 is the one that becomes third from the end; the two that
    // stay last (the old live tick and the new one) keep their rows.
    if (m_ticks.size() >= 2) {
        Tick &older = m_ticks[m_ticks.size() - 2];
        older.record = withoutRows(older.record);
        recount(older);
    }
    Tick tick{std::move(record), std::move(comparison.changes), std::move(comparison.marks), std::move(comparison.shown), 0};
    recount(tick);
    m_ticks.push_back(std::move(tick));
    trim();
}

void WatchTicks::setComparison(std::size_t index, Comparison comparison)
{
    Tick &tick = m_ticks.at(index);
    tick.changes = std::move(comparison.changes);
    tick.marks = std::move(comparison.marks);
    // Passing an older index, say 3 of 10, stores a null shown table even when one was computed.
    tick.shown = index + 1 == m_ticks.size() ? std::move(comparison.shown) : nullptr;
    recount(tick);
}

void WatchTicks::setLimits(std::size_t count, std::size_t bytes)
{
    m_countLimit = count;
    m_byteLimit = bytes;
    trim();
}

std::size_t WatchTicks::bytes() const noexcept
{
    std::size_t total = 0;
    for (const Tick &tick : m_ticks)
        total += tick.bytes;
    return total;
}

void WatchTicks::recount(Tick &tick) const
{
    // The fixed struct sizes are counted together with the output bytes of the record and of its
    // parts.
    std::size_t bytes = sizeof(Tick) + sizeof(RunRecord) + outputBytes(*tick.record);
    if (tick.record->rows)
        bytes += tick.record->rows->memoryBytes();
    for (const auto &part : tick.record->parts)
        if (part->rows)
            bytes += part->rows->memoryBytes();
    if (tick.changes)
        bytes += tick.changes->memoryBytes();
    if (tick.marks)
        bytes += tick.marks->memoryBytes();
    // The shown table can be the record's own rows object, and then it is counted once only.
    if (tick.shown && tick.shown != tick.record->rows)
        bytes += tick.shown->memoryBytes();
    tick.bytes = bytes;
}

void WatchTicks::trim()
{
    std::size_t total = bytes();
    // At least two ticks always stay: with a count limit of 0, or a byte limit below what two
    // ticks hold, trimming stops at two.
    while (m_ticks.size() > 2 && (m_ticks.size() > m_countLimit || total > m_byteLimit)) {
        // The total is lowered by the cached count of the dropped tick, so nothing is summed
        // again.
        total -= m_ticks.front().bytes;
        m_ticks.pop_front();
    }
}
