/*
 * A QTableView for the grid with equal fixed row heights, no scroll bars of its own and a custom
 * context menu. Column widths come from a sample of rows rather than from every row. Keys that
 * reach past the grid (Ctrl+Home/End, Left/Right at a pane's edge, Tab) become signals for
 * whatever arranges the panes, and so do the copy keys. selectAll and Ctrl+End first have the
 * DataGridModel reveal its rows, so they act on rows the view may not know yet.
 */
#include "ui/data_grid_view.h"

#include "ui/data_grid_model.h"
#include "ui/grid_selection_model.h"

#include <QHeaderView>
#include <QKeyEvent>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

namespace {
// Sets the sampling step in sizeHintForColumn: about this many rows spread evenly over the model,
// so 5,000,000 rows gives a step of 5,000.
constexpr int kSampleRows = 1000;
// The first and last this many rows are always measured.
constexpr int kEndRows = 50;
}

DataGridView::DataGridView(QWidget *parent) : QTableView(parent)
{
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Equal, fixed row heights keep the panes aligned and spare per-row size queries.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setTabKeyNavigation(false);
}

int DataGridView::sizeHintForColumn(int column) const
{
    if (!model() || column < 0 || column >= model()->columnCount())
        return -1;
    const int rows = model()->rowCount();
    std::set<int> sample;
    // rowAt gives -1 where no row lies, so top falls back to 0. When the rows end above the
    // viewport's bottom, bottom is -1 and at most 101 rows from top are taken instead.
    const int top = std::max(0, rowAt(0));
    const int bottom = rowAt(viewport()->height() - 1);
    for (int r = top; r <= (bottom < 0 ? std::min(rows - 1, top + 100) : bottom); ++r)
        sample.insert(r);
    // With fewer than 50 rows the two ends overlap; the set keeps each row once.
    for (int r = 0; r < std::min(rows, kEndRows); ++r) {
        sample.insert(r);
        sample.insert(rows - 1 - r);
    }
    const int step = std::max(1, rows / kSampleRows);
    for (int r = 0; r < rows; r += step)
        sample.insert(r);

    // The set yields each sampled row once, in ascending order.
    return widthOf(sample.begin(), sample.end(), column);
}

template <typename RowIt>
int DataGridView::widthOf(RowIt first, RowIt last, int column) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    int width = 0;
    for (; first != last; ++first) {
        const QModelIndex index = model()->index(*first, column);
        width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    // The extra pixel leaves room for the grid line.
    return width + (showGrid() ? 1 : 0);
}

int DataGridView::widthOfFirstRows(int column, int rows) const
{
    if (!model() || column < 0 || column >= model()->columnCount())
        return 0;
    // The clamp keeps the vector's size non-negative and no larger than the model's row count.
    std::vector<int> first(static_cast<std::size_t>(std::clamp(model()->rowCount(), 0, rows)));
    std::iota(first.begin(), first.end(), 0);
    return widthOf(first.begin(), first.end(), column);
}

void DataGridView::selectAll()
{
    // Revealing first lets QTableView::selectAll cover every row of the window, not just those the
    // view knows so far.
    if (auto *grid = qobject_cast<DataGridModel *>(model()))
        grid->revealAll();
    QTableView::selectAll();
    if (auto *selection = qobject_cast<GridSelectionModel *>(selectionModel()))
        selection->selectBeyondWindow();
}

QModelIndex DataGridView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    if (action == MoveEnd) { // Ctrl+End goes to the last row, which may not be revealed yet
        if (auto *grid = qobject_cast<DataGridModel *>(model()))
            grid->revealAll();
    }
    if ((action == MoveHome || action == MoveEnd) && (modifiers & Qt::ControlModifier))
        emit outerRowWanted(action == MoveEnd);
    const QModelIndex current = currentIndex();
    const QModelIndex next = QTableView::moveCursor(action, modifiers);
    // The cursor stayed put or fell off the grid sideways, so the neighbouring pane is asked to
    // take it at the same row.
    if ((action == MoveLeft || action == MoveRight) && current.isValid() && (next == current || !next.isValid())) {
        emit paneEdgeReached(action == MoveRight ? 1 : -1, current.row());
        return currentIndex(); // where the neighbouring pane put it, so the key press leaves it there
    }
    return next;
}

void DataGridView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        emit copyRequested(false);
        event->accept();
        return;
    }
    const QKeyCombination key = event->keyCombination();
    if (key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C)) {
        emit copyRequested(true);
        event->accept();
        return;
    }
    if (key == QKeyCombination(Qt::ControlModifier, Qt::Key_Tab)
        || key == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backtab)) {
        // Ctrl+Tab steps cell by cell as Tab would elsewhere, because plain Tab leaves the grid.
        const QModelIndex next = moveCursor(key.key() == Qt::Key_Tab ? MoveNext : MovePrevious, Qt::NoModifier);
        if (next.isValid())
            setCurrentIndex(next);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool DataGridView::focusNextPrevChild(bool next)
{
    // Tab leaves the grid as a whole: neither to the next cell nor to a frozen pane beside this one.
    emit focusLeaving(next);
    // Returning true tells Qt the focus change is handled, so it moves focus nowhere itself.
    return true;
}

void DataGridView::updateGeometries()
{
    QTableView::updateGeometries();
    // Emitted after the base class has laid out headers and viewport.
    emit geometriesUpdated();
}
