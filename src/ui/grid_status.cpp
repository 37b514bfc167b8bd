/*
 * Formats the grid's and server run's status lines and counts selected rows from range bounds
 * alone. selectedRowCount here and the selection model's own count both reduce to coveredRowCount,
 * which merges sorted spans.
 */
#include "ui/grid_status.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>
#include <vector>

QString groupedNumber(std::size_t n)
{
    QString digits = QString::number(n);
    // Commas go in from the right every three digits: for 1234567 one goes in at 4, then one at 1,
    // giving 1,234,567. at > 0 keeps a comma from leading.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

std::size_t selectedRowCount(const QItemSelection &selection)
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(static_cast<std::size_t>(selection.size()));
    for (const QItemSelectionRange &range : selection) {
        if (range.isValid())
            spans.emplace_back(range.top(), range.bottom());
    }
    return coveredRowCount(std::move(spans));
}

std::size_t coveredRowCount(std::vector<std::pair<std::size_t, std::size_t>> spans)
{
    std::sort(spans.begin(), spans.end());
    std::size_t rows = 0;
    std::size_t next = 0; // the first row not counted yet
    // Sorted by top, so a span ending before next is already counted, and an overlapping one
    // counts only its rows from next on. Example: {0,4},{2,9},{3,5} count 5, then rows 5..9 for 5
    // more, then nothing: 10.
    for (const auto &[top, bottom] : spans) {
        if (bottom < next)
            continue;
        rows += bottom - std::max(top, next) + 1;
        next = bottom + 1;
    }
    return rows;
}

QString gridStatusText(std::size_t rows, std::size_t shown, std::size_t selected)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("DataGrid", text); };
    return (rows == 1 ? tr("%1 row") : tr("%1 rows")).arg(groupedNumber(rows)) + QStringLiteral(" · ")
        + tr("%1 shown").arg(groupedNumber(shown)) + QStringLiteral(" · ") + tr("%1 selected").arg(groupedNumber(selected));
}

QString serverStatusText(std::size_t done, std::size_t total, std::size_t failed)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("DataGrid", text); };
    return (total == 1 ? tr("%1 of %2 server") : tr("%1 of %2 servers")).arg(groupedNumber(done), groupedNumber(total))
        + QStringLiteral(" · ") + tr("%1 failed").arg(groupedNumber(failed));
}
