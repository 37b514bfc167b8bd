/*
 * Keeps a selection split in two parts. Qt's selection holds the rows inside DataGridModel's
 * window. m_beyond holds view-row ranges outside it, and m_currentBeyond holds a current cell
 * outside it. ranges() and currentCell() join both parts into view rows. moveWindow and restore
 * clear Qt's part and hand the joined list to place, which splits it again against the current
 * window. m_moving is set during those rebuilds so that the layout signals, Clear commands and
 * currentChanged they set off do not wipe the part beyond the window.
 */
#include "ui/grid_selection_model.h"

#include "ui/data_grid_model.h"
#include "ui/grid_status.h"

GridSelectionModel::GridSelectionModel(DataGridModel *model, QObject *parent)
    : QItemSelectionModel(model, parent), m_grid(model)
{
    // A new order gives the rows beyond the window other meanings.
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
        // While moveWindow or restore rebuilds the selection, a layout change it sets off must
        // keep the ranges beyond the window that place has just stored.
        if (!m_moving)
            forgetBeyond();
    });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &GridSelectionModel::forgetBeyond);
    connect(this, &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        // Qt now has a real current cell in the window, so a remembered one beyond it no longer
        // applies. Invalid indexes, and currents set while rebuilding, leave it in place.
        if (!m_moving && current.isValid())
            m_currentBeyond.reset();
    });
}

void GridSelectionModel::forgetBeyond()
{
    m_currentBeyond.reset();
    // The signal goes out only when ranges beyond the window were actually dropped. Clearing just
    // the window's selection raises nothing here.
    if (m_beyond.empty())
        return;
    m_beyond.clear();
    emit beyondWindowChanged();
}

void GridSelectionModel::select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command)
{
    if ((command & Clear) && !m_moving)
        forgetBeyond();
    QItemSelectionModel::select(selection, command);
}

void GridSelectionModel::clear()
{
    forgetBeyond();
    QItemSelectionModel::clear();
}

void GridSelectionModel::reset()
{
    forgetBeyond();
    QItemSelectionModel::reset();
}

void GridSelectionModel::clearSelection()
{
    forgetBeyond();
    QItemSelectionModel::clearSelection();
}

std::vector<GridSelectionModel::Range> GridSelectionModel::ranges() const
{
    // Qt's ranges count rows from the window's start. Adding windowStart turns them into view
    // rows: with the window at 1000, Qt row 5 becomes view row 1005.
    std::vector<Range> all = m_beyond;
    const std::size_t first = m_grid->windowStart();
    for (const QItemSelectionRange &r : selection()) {
        if (r.isValid())
            all.push_back({first + static_cast<std::size_t>(r.top()), first + static_cast<std::size_t>(r.bottom()), r.left(), r.right()});
    }
    return all;
}

std::size_t GridSelectionModel::selectedRowCount() const
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const Range &r : ranges())
        spans.emplace_back(r.top, r.bottom);
    // Ranges of different columns, or from both parts, may share rows; coveredRowCount counts each
    // row once.
    return coveredRowCount(std::move(spans));
}

bool GridSelectionModel::hasAnySelection() const
{
    return !m_beyond.empty() || hasSelection();
}

void GridSelectionModel::selectBeyondWindow()
{
    const std::size_t first = m_grid->windowStart();
    const std::size_t end = first + static_cast<std::size_t>(m_grid->rowCount());
    const std::size_t total = m_grid->viewRowCount();
    const int right = m_grid->columnCount() - 1;
    m_beyond.clear();
    // The rows above and below the window, every column. Example: 10000 view rows with the window
    // at 2000..2999 give {0,1999} and {3000,9999}. A window at 0, or one reaching the end, adds
    // only one side, and no columns adds nothing.
    if (right >= 0 && first > 0)
        m_beyond.push_back({0, first - 1, 0, right});
    if (right >= 0 && end < total)
        m_beyond.push_back({end, total - 1, 0, right});
    emit beyondWindowChanged();
}

void GridSelectionModel::moveWindow(std::size_t start)
{
    const std::size_t oldFirst = m_grid->windowStart();
    // The start the model would take for this request is what gets compared, so a request that
    // lands on the current start changes nothing and emits nothing.
    if (m_grid->windowStartFor(start) == oldFirst)
        return;
    // Both are read in view rows before the window moves; afterwards Qt's rows would be counted
    // from the new start.
    const std::optional<Cell> current = currentCell();
    const std::vector<Range> all = ranges();

    m_moving = true;
    // Cleared first: Qt would otherwise track every selected row through the move.
    QItemSelectionModel::clearSelection();
    m_grid->setWindowStart(start);
    place(all, current);
    m_moving = false;
    emit beyondWindowChanged();
}

std::optional<GridSelectionModel::Cell> GridSelectionModel::currentCell() const
{
    if (currentIndex().isValid())
        return Cell{m_grid->windowStart() + static_cast<std::size_t>(currentIndex().row()), currentIndex().column()};
    return m_currentBeyond;
}

void GridSelectionModel::restore(const std::vector<Range> &ranges, std::optional<Cell> current)
{
    m_moving = true;
    QItemSelectionModel::clearSelection();
    const std::size_t first = m_grid->windowStart();
    // With no current cell, or one outside the window, Qt's current index is cleared without
    // touching the selection, so no cell left over from the old window stays current.
    if (!current || current->first < first || current->first - first >= static_cast<std::size_t>(m_grid->rowCount()))
        setCurrentIndex(QModelIndex(), NoUpdate);
    place(ranges, current);
    m_moving = false;
    emit beyondWindowChanged();
}

void GridSelectionModel::place(const std::vector<Range> &ranges, std::optional<Cell> current)
{
    const std::size_t first = m_grid->windowStart();
    const std::size_t end = first + static_cast<std::size_t>(m_grid->rowCount());
    m_beyond.clear();
    QItemSelection inside;
    for (const Range &r : ranges) {
        // Each range is cut into up to three parts: above the window, below it, and inside it in
        // window rows. Example: window 100..199 (end 200) and range 50..250 give beyond {50,99}
        // and {200,250}, and window rows 0..99 inside.
        if (r.top < first)
            m_beyond.push_back({r.top, std::min(r.bottom, first - 1), r.left, r.right});
        if (r.bottom >= end)
            m_beyond.push_back({std::max(r.top, end), r.bottom, r.left, r.right});
        const std::size_t top = std::max(r.top, first);
        const std::size_t bottom = std::min(r.bottom, end - 1);
        // When the window is empty at 0, end - 1 wraps to the largest size_t; end > first keeps
        // such ranges out of Qt's part.
        if (top <= bottom && end > first)
            inside.append(QItemSelectionRange(m_grid->index(static_cast<int>(top - first), r.left),
                                              m_grid->index(static_cast<int>(bottom - first), r.right)));
    }
    if (!inside.isEmpty())
        QItemSelectionModel::select(inside, Select);
    m_currentBeyond.reset();
    if (current && current->first >= first && current->first < end) {
        const QModelIndex index = m_grid->index(static_cast<int>(current->first - first), current->second);
        // Set with NoUpdate so the selection just placed is left as it is; skipped when it is
        // already current.
        if (index != currentIndex())
            setCurrentIndex(index, NoUpdate);
    } else if (current) {
        // Remembered so that currentCell still reports it, and a later moveWindow that brings its
        // row back makes it current again.
        m_currentBeyond = current;
    }
}
