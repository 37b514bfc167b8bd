/*
 * Shows a shared ParsedTable through one DataGridModel in up to three DataGridView panes: the
 * middle one, plus panes made on demand for columns frozen to the start or end. Every pane uses
 * the same model and the same GridSelectionModel, so a selection spans all of them. The grid keeps
 * its own per-column freeze and hidden lists in step with the model's columns, and
 * applyColumnVisibility turns them into each pane's hidden columns. The panes hide their scroll
 * bars and the grid shows one shared pair. Its vertical bar counts every view row, while the model
 * may hold only a window of them that moves as the user nears its edge. When the model replaces
 * its table, keepView and restoreView carry the scroll position, selection, current cell and
 * column layout across.
 */
#include "ui/data_grid.h"

#include "services/value_order.h"

#include "ui/column_chooser_dialog.h"
#include "ui/column_filter_dialog.h"
#include "ui/data_grid_header.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/grid_selection_model.h"
#include "ui/grid_status.h"
#include "ui/notice_bar.h"

#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QShortcut>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>
#include <tuple>
#include <utility>

namespace {

// Beyond this many selected rows a sort or filter drops the selection: the selection model
// would otherwise track every selected row through the reordering.
constexpr std::size_t kKeptSelectionRows = 10000;

// In pixels: the busy bar is laid as a strip this tall along the grid's bottom edge by
// placeBusyBar.
constexpr int kBusyBarHeight = 3;

// A column's starting width comes from its title and this many first rows, and takes at most
// this share of the grid's width.
constexpr int kWidthRows = 200;
// For example, a grid 1000 pixels wide caps each column's starting width at 400.
constexpr double kMaxWidthShare = 0.4;

} // namespace

DataGrid::DataGrid(std::shared_ptr<const ParsedTable> table, QWidget *parent)
    : QWidget(parent), m_model(new DataGridModel(std::move(table), this))
{
    // Both per-column lists start with one entry per model column; the columnsInserted and
    // columnsRemoved handlers below keep them that size.
    const auto columns = static_cast<std::size_t>(m_model->columnCount());
    m_freeze.assign(columns, Freeze::none);
    m_hidden.assign(columns, false);

    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_findField = new QLineEdit(this);
    m_statusLine = new QLabel(this);
    m_changesOnly = new QCheckBox(tr("Changes only"), this);
    outer->addWidget(m_findField);
    outer->addWidget(frame, 1);
    auto *statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->addWidget(m_statusLine, 1);
    statusRow->addWidget(m_changesOnly);
    outer->addLayout(statusRow);
    // Frame layout: column 0 holds the start pane, 1 the middle, 2 the end pane and 3 the vertical
    // bar; row 1 holds the horizontal bar under the middle pane.
    m_layout = new QGridLayout(frame);
    // Margins equal the frame's width, so the panes sit inside the styled border rather than over
    // it.
    m_layout->setContentsMargins(frame->frameWidth(), frame->frameWidth(), frame->frameWidth(), frame->frameWidth());
    m_layout->setSpacing(0);
    m_vbar = new QScrollBar(Qt::Vertical, frame);
    m_hbar = new QScrollBar(Qt::Horizontal, frame);
    m_vbar->hide();
    m_hbar->hide();

    // The middle pane is made first; its makeView call also creates the shared selection model,
    // which the status-line connections further down need.
    m_main = makeView(Freeze::none);
    m_layout->addWidget(m_main, 0, 1);
    m_layout->addWidget(m_vbar, 0, 3);
    m_layout->addWidget(m_hbar, 1, 1);
    m_layout->setColumnStretch(1, 1);
    m_layout->setRowStretch(0, 1);
    // Focus given to the grid goes to the middle pane.
    setFocusProxy(m_main);

    // The panes hide their own scroll bars; the grid shows one pair for all of them. Its vertical
    // bar spans every view row, those beyond the views' window too.
    connect(m_main, &DataGridView::geometriesUpdated, this, &DataGrid::syncScrollBars);
    connect(m_vbar, &QScrollBar::valueChanged, this, [this](int value) {
        // m_settingBar is set while the grid moves its own bar (syncScrollBars, the handler
        // below), so that change does not scroll the panes a second time.
        if (!m_settingBar)
            scrollToViewRow(static_cast<std::size_t>(value));
    });
    // The two horizontal bars follow each other; setting a bar to the value it already has emits
    // nothing, so the pair does not loop.
    connect(m_hbar, &QScrollBar::valueChanged, m_main->horizontalScrollBar(), &QScrollBar::setValue);
    connect(m_main->horizontalScrollBar(), &QScrollBar::valueChanged, m_hbar, &QScrollBar::setValue);
    connect(m_main->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // keepInWindow may move the model's window and return the main bar's value after the move;
        // the frozen panes and the grid's bar then take that value.
        value = keepInWindow(value);
        for (DataGridView *pane : {m_start, m_end}) {
            if (pane)
                pane->verticalScrollBar()->setValue(value);
        }
        m_settingBar = true;
        // The grid's bar shows the absolute view row: for a window starting at 5000 and a main bar
        // at 20, it is set to 5020.
        m_vbar->setValue(static_cast<int>(m_model->windowStart()) + value);
        m_settingBar = false;
    });
    connect(m_model, &QAbstractItemModel::headerDataChanged, this, &DataGrid::updateHeaderMarks);
    // A new table's columns: the grid's own column lists follow the model's columns.
    connect(m_model, &QAbstractItemModel::columnsRemoved, this, [this](const QModelIndex &, int first, int last) {
        // Erasing the same span from both lists keeps their indices aligned with the model's
        // columns.
        m_freeze.erase(m_freeze.begin() + first, m_freeze.begin() + last + 1);
        m_hidden.erase(m_hidden.begin() + first, m_hidden.begin() + last + 1);
    });
    connect(m_model, &QAbstractItemModel::columnsInserted, this, [this](const QModelIndex &, int first, int last) {
        m_freeze.insert(m_freeze.begin() + first, static_cast<std::size_t>(last - first + 1), Freeze::none);
        m_hidden.insert(m_hidden.begin() + first, static_cast<std::size_t>(last - first + 1), false);
        // The new columns are noted so restoreView can give them starting widths.
        for (int c = first; c <= last; ++c)
            m_newColumns.append(c);
    });
    // keepView runs before the model swaps its table and restoreView after, so the view is read
    // from the old table and applied to the new one.
    connect(m_model, &DataGridModel::tableAboutToBeReplaced, this, &DataGrid::keepView);
    connect(m_model, &DataGridModel::tableReplaced, this, &DataGrid::restoreView);

    // Over the frame's bottom edge rather than in the layout, so the rows do not jump when it shows.
    m_busyBar = new QProgressBar(this);
    m_busyBar->setObjectName(QStringLiteral("busyBar"));
    // A range of 0 to 0 makes the bar indeterminate, a moving busy mark with no progress value.
    m_busyBar->setRange(0, 0);
    m_busyBar->setTextVisible(false);
    m_busyBar->setFocusPolicy(Qt::NoFocus);
    // Clicks pass through the bar to the rows under it.
    m_busyBar->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_busyBar->hide();
    connect(m_model, &DataGridModel::busyChanged, this, [this](bool busy) {
        if (busy) {
            // The bar is placed and raised each time it shows, so it matches the grid's current
            // size and lies above any pane made since it was created.
            placeBusyBar();
            m_busyBar->raise();
        }
        m_busyBar->setVisible(busy);
    });

    auto *exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
    // As a window shortcut, Ctrl+Shift+S exports from anywhere in the window.
    exportKey->setContext(Qt::WindowShortcut);
    connect(exportKey, &QShortcut::activated, this, &DataGrid::openExportDialog);

    m_findField->setObjectName(QStringLiteral("findField"));
    m_findField->setPlaceholderText(tr("Find in the visible columns"));
    m_findField->setAccessibleName(tr("Find"));
    m_findField->setClearButtonEnabled(true);
    m_findField->hide();
    connect(m_findField, &QLineEdit::textChanged, this, &DataGrid::updateFind);
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setContext(Qt::WindowShortcut); // the main screen's one grid, wherever the focus is
    connect(find, &QShortcut::activated, this, &DataGrid::showFind);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_findField);
    // Escape closes the find field only while that field has the focus.
    escape->setContext(Qt::WidgetShortcut);
    connect(escape, &QShortcut::activated, this, &DataGrid::closeFind);

    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    // The status text can be selected with the mouse to copy it.
    m_statusLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &DataGrid::updateStatusLine);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DataGrid::updateStatusLine);
    // The status line counts selected rows, so it follows selection changes, those beyond the
    // model's window too.
    connect(m_selection, &QItemSelectionModel::selectionChanged, this, &DataGrid::updateStatusLine);
    connect(m_selection, &GridSelectionModel::beyondWindowChanged, this, &DataGrid::updateStatusLine);

    m_changesOnly->setObjectName(QStringLiteral("changesOnly"));
    m_changesOnly->setToolTip(tr("Show only the rows added, removed or changed since the tick before"));
    m_changesOnly->hide();
    connect(m_changesOnly, &QCheckBox::toggled, this, [this](bool on) {
        // A large selection is dropped before the model changes which rows are shown.
        dropLargeSelection();
        m_model->setChangesOnly(on);
    });
    connect(m_model, &DataGridModel::changeMarksChanged, this, [this] {
        // The box is offered only while the model has change marks to filter by.
        m_changesOnly->setVisible(m_model->changeMarks() != nullptr);
        updateStatusLine();
    });
    updateStatusLine();
}

void DataGrid::showFind()
{
    m_findField->show();
    m_findField->setFocus(Qt::ShortcutFocusReason);
    // Selecting all lets typing replace the previous search.
    m_findField->selectAll();
}

void DataGrid::closeFind()
{
    // Focus is read before hiding, because hiding a focused field moves the focus elsewhere; the
    // middle pane takes it back only if the field had it.
    const bool hadFocus = m_findField->hasFocus();
    m_findField->clear();
    m_findField->hide();
    if (hadFocus)
        m_main->setFocus(Qt::OtherFocusReason);
}

void DataGrid::updateFind()
{
    // As a set: freezing or moving a column changes nothing to find.
    QList<int> columns = visibleColumns();
    // The visible columns in ascending order: the model is given the columns as a set.
    std::sort(columns.begin(), columns.end());
    dropLargeSelection();
    m_model->setFind(m_findField->text(), columns);
}

void DataGrid::setStatusPrefix(const QString &prefix)
{
    // An unchanged prefix skips the rebuild of the status text.
    if (prefix == m_statusPrefix)
        return;
    m_statusPrefix = prefix;
    updateStatusLine();
}

void DataGrid::updateStatusLine()
{
    // The status is the prefix, then gridStatusText from the total rows, the rows in view and the
    // selected rows.
    QString text = m_statusPrefix + gridStatusText(m_model->totalRowCount(), m_model->viewRowCount(),
                                                   m_selection->selectedRowCount());
    // With change marks, " · " and the text set through setChangeStatus follow, or the marks' own
    // summary when that text is empty.
    if (const std::shared_ptr<const ChangeMarks> &marks = m_model->changeMarks()) {
        text += QStringLiteral(" · ")
            + (m_changeStatus.isEmpty() ? QString::fromStdString(marks->summary()) : m_changeStatus);
    }
    m_statusLine->setText(text);
}

bool DataGrid::isBusy() const
{
    return m_model->isBusy();
}

void DataGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The busy bar keeps to the grid's bottom edge at every size.
    placeBusyBar();
    // Starting widths wait for a nonzero width, because each one's cap is a share of it.
    if (!m_widthsSet && width() > 0)
        applyStartingWidths();
}

void DataGrid::applyStartingWidths()
{
    // Once, at the first real size: afterwards only the user changes widths (and a new table's
    // new columns start the same way).
    m_widthsSet = true;
    for (int c = 0; c < columnCount(); ++c)
        applyStartingWidth(c);
}

void DataGrid::applyStartingWidth(int column)
{
    // The cap is at least 1 pixel; a grid 800 pixels wide gives 320.
    const int cap = std::max(1, static_cast<int>(width() * kMaxWidthShare));
    QHeaderView *header = m_main->horizontalHeader();
    // The wanted width is the larger of what the title needs and what the first kWidthRows rows
    // need.
    const int wanted = std::max(header->sectionSizeHint(column), m_main->widthOfFirstRows(column, kWidthRows));
    // The upper bound is raised to the minimum section size when the cap is smaller, so the
    // clamp's bounds stay in order. With wanted 500, cap 320 and minimum 30, the column gets 320.
    header->resizeSection(column, std::clamp(wanted, header->minimumSectionSize(), std::max(cap, header->minimumSectionSize())));
}

void DataGrid::placeBusyBar()
{
    m_busyBar->setGeometry(0, height() - kBusyBarHeight, width(), kBusyBarHeight);
}

DataGrid::~DataGrid()
{
    // The panes die after this object's own part: keep them from calling back into it.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

const std::shared_ptr<const ParsedTable> &DataGrid::table() const
{
    return m_model->table();
}

const std::shared_ptr<const ParsedTable> &DataGrid::latestTable() const
{
    return m_model->latestTable();
}

void DataGrid::setTable(std::shared_ptr<const ParsedTable> table, std::optional<RowKey> key,
                        std::shared_ptr<const ChangeMarks> marks)
{
    m_model->setTable(std::move(table), std::move(key), std::move(marks));
}

void DataGrid::setChangeMarks(std::shared_ptr<const ChangeMarks> marks)
{
    m_model->setChangeMarks(std::move(marks));
}

const std::shared_ptr<const ChangeMarks> &DataGrid::changeMarks() const
{
    return m_model->changeMarks();
}

void DataGrid::setChangeStatus(const QString &text)
{
    if (text == m_changeStatus)
        return;
    m_changeStatus = text;
    updateStatusLine();
}

void DataGrid::setRowKeyChoice(std::optional<RowKey> key)
{
    m_rowKeyChoice = std::move(key);
}

void DataGrid::keepView()
{
    KeptView kept;
    const QScrollBar *rows = m_main->verticalScrollBar();
    // top is the absolute view row at the top of the middle pane: the window's start plus the
    // bar's value, a negative value taken as 0.
    kept.top = m_model->windowStart() + static_cast<std::size_t>(std::max(rows->value(), 0));
    // sight is the page step, the number of rows in view, at least 1.
    kept.sight = static_cast<std::size_t>(std::max(rows->pageStep(), 1));
    kept.selection = m_selection->ranges();
    if (m_model->isCarryingByKey()) {
        // Each selected row is looked up in the new table, so a large selection goes, as for a sort.
        std::size_t selected = 0;
        for (const GridSelectionModel::Range &range : kept.selection)
            selected += range.bottom - range.top + 1;
        if (selected > kKeptSelectionRows)
            kept.selection.clear();
    }
    // The current cell is kept as view row and column. m_newColumns is emptied so only columns
    // inserted during this replacement get starting widths.
    kept.current = m_selection->currentCell();
    kept.sideways = m_main->horizontalScrollBar()->value();
    m_kept = std::move(kept);
    m_newColumns.clear();
}

void DataGrid::restoreView()
{
    // Without a kept view this does nothing. The kept view is used once: taking it empties m_kept.
    if (!m_kept)
        return;
    const KeptView kept = *std::exchange(m_kept, std::nullopt);
    using Range = GridSelectionModel::Range;

    // Columns: the model kept them by name, and the headers their order, widths and hidden marks.
    // Hidden columns stay hidden, unless no column is left in sight.
    if (std::all_of(m_hidden.begin(), m_hidden.end(), [](bool hidden) { return hidden; }))
        std::fill(m_hidden.begin(), m_hidden.end(), false);
    applyColumnVisibility();
    // New columns get starting widths only once the grid has set widths; before that,
    // applyStartingWidths sizes every column at the first real size.
    if (m_widthsSet) {
        for (const int column : std::exchange(m_newColumns, {}))
            applyStartingWidth(column);
    }
    // Cleared in both cases, so columns from this replacement are not sized by a later one.
    m_newColumns.clear();
    for (DataGridView *pane : {m_start, m_main, m_end}) {
        if (pane) {
            // Blocked so setting the indicator does not fire sortIndicatorChanged, which would
            // make the view sort the model again.
            const QSignalBlocker block(pane->horizontalHeader());
            pane->horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
            pane->horizontalHeader()->viewport()->update();
        }
    }
    updateHeaderMarks();
    // A span of old columns is a span of new ones: columns only go from it.
    const auto columnSpan = [this](int left, int right) -> std::optional<std::pair<int, int>> {
        int first = -1, last = -1;
        for (int c = left; c <= right; ++c) {
            const int now = m_model->carriedColumn(c);
            if (now >= 0) {
                first = first < 0 ? now : first;
                last = now;
            }
        }
        return first < 0 ? std::nullopt : std::optional(std::pair{first, last});
    };

    // Rows: those in sight from the top, the current one, and the selected ones when each is
    // looked up by key (by their place they keep their ranges).
    const bool byKey = m_model->isCarryingByKey();
    // asked holds three parts: the rows in sight, the current row at currentAt, and the selected
    // rows from selectionAt. carriedRows answers in the same order.
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < kept.sight; ++i)
        asked.push_back(kept.top + i);
    const std::size_t currentAt = asked.size();
    if (kept.current)
        asked.push_back(kept.current->first);
    const std::size_t selectionAt = asked.size();
    if (byKey) {
        for (const Range &range : kept.selection) {
            for (std::size_t row = range.top; row <= range.bottom; ++row)
                asked.push_back(row);
        }
    }
    // For each asked old view row, the row it has in the new order, or none when it is gone.
    const std::vector<std::optional<std::size_t>> carried = m_model->carriedRows(asked);
    const std::size_t count = m_model->viewRowCount();

    std::vector<Range> selection;
    if (byKey) {
        std::vector<Range> cells;
        std::size_t at = selectionAt;
        for (const Range &range : kept.selection) {
            const auto span = columnSpan(range.left, range.right);
            // at advances once per row in the same order the rows were pushed, so it pairs each
            // row with its answer.
            for (std::size_t row = range.top; row <= range.bottom; ++row, ++at) {
                if (span && carried[at])
                    cells.push_back({*carried[at], *carried[at], span->first, span->second});
            }
        }
        // Rows next to each other in one span of columns make one range.
        std::sort(cells.begin(), cells.end(), [](const Range &a, const Range &b) {
            return std::tie(a.left, a.right, a.top) < std::tie(b.left, b.right, b.top);
        });
        for (const Range &cell : cells) {
            // A cell joins the last range when it has the same span and starts no more than one
            // row below its end. Rows 4, 5 and 6 in span (0, 2) become one range 4 to 6.
            if (!selection.empty() && selection.back().left == cell.left && selection.back().right == cell.right
                && selection.back().bottom + 1 >= cell.top)
                selection.back().bottom = std::max(selection.back().bottom, cell.bottom);
            else
                selection.push_back(cell);
        }
    } else {
        // By place, a range keeps its rows, its bottom clipped to the new row count, and is
        // dropped when its top is past the end. With 10 rows, range 8 to 15 becomes 8 to 9.
        for (const Range &range : kept.selection) {
            const auto span = columnSpan(range.left, range.right);
            if (span && range.top < count)
                selection.push_back({range.top, std::min(range.bottom, count - 1), span->first, span->second});
        }
    }
    std::optional<GridSelectionModel::Cell> current;
    if (kept.current && carried[currentAt]) {
        // The current cell's column is carried by name; when it is gone, the first visible column
        // takes its place.
        int column = m_model->carriedColumn(kept.current->second);
        if (column < 0 && !visibleColumns().isEmpty())
            column = visibleColumns().front();
        if (column >= 0)
            current = GridSelectionModel::Cell{*carried[currentAt], column};
    }
    m_selection->restore(selection, current);

    // The top row stays at the top; when it is gone, the nearest row in sight that is not stays
    // where it was; when none is left, the view keeps its place.
    std::size_t top = std::min(kept.top, count > 0 ? count - 1 : 0);
    for (std::size_t i = 0; i < kept.sight; ++i) {
        if (carried[i]) {
            // The first surviving row in sight, at offset i, keeps its screen line: new row 50 at
            // i = 2 gives top 48. A new row smaller than i gives 0.
            top = *carried[i] >= i ? *carried[i] - i : 0;
            break;
        }
    }
    if (count > 0) {
        if (top >= m_model->windowStart())
            m_model->revealTo(top - m_model->windowStart() + kept.sight + 1);
        for (DataGridView *pane : {m_start, m_main, m_end}) {
            if (pane)
                pane->doItemsLayout();
        }
        scrollToViewRow(top);
    }
    // The sideways position is restored last, after visibility and widths have changed the header
    // lengths.
    m_main->horizontalScrollBar()->setValue(kept.sideways);
}

int DataGrid::columnCount() const
{
    return m_model->columnCount();
}

DataGridView *DataGrid::makeView(Freeze pane)
{
    // Every pane is parented to the frame that holds the layout.
    auto *view = new DataGridView(m_layout->parentWidget());
    view->setAccessibleName(pane == Freeze::start ? tr("Rows, columns frozen to the start")
                            : pane == Freeze::end ? tr("Rows, columns frozen to the end")
                                                  : tr("Rows"));
    auto *header = new DataGridHeader(view);
    view->setHorizontalHeader(header);
    view->setModel(m_model);
    if (!m_selection)
        m_selection = new GridSelectionModel(m_model, this);
    QItemSelectionModel *own = view->selectionModel();
    view->setSelectionModel(m_selection);
    // The view's own selection model is replaced and deleted here; setSelectionModel leaves the
    // old one in place.
    delete own;
    // Before sorting is enabled: this runs ahead of the view's own sort call.
    header->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this, view](int column, Qt::SortOrder order) { onSortIndicatorChanged(view, column, order); });
    view->setSortingEnabled(true);

    connect(header, &DataGridHeader::menuRequested, this, &DataGrid::showColumnMenu);
    connect(view, &DataGridView::copyRequested, this, &DataGrid::copySelection);
    connect(view, &DataGridView::focusLeaving, this, &DataGrid::passFocusOn);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint &pos) { showCellMenu(view, pos); });
    connect(view, &DataGridView::paneEdgeReached, this,
            [this, view](int direction, int row) { crossPane(view, direction, row); });
    connect(view, &DataGridView::outerRowWanted, this, [this](bool last) {
        const int column = std::max(m_selection->currentIndex().column(), 0);
        // Ctrl+Home or Ctrl+End past the window moves it to the first or last view row, keeping
        // the current column.
        m_selection->moveWindow(last ? m_model->viewRowCount() : 0);
        // The view moves on from its current cell, which may have been left behind.
        if (!m_selection->currentIndex().isValid() && m_model->rowCount() > 0)
            m_selection->setCurrentIndex(m_model->index(last ? m_model->rowCount() - 1 : 0, column), QItemSelectionModel::NoUpdate);
    });

    if (pane != Freeze::none) {
        // A frozen pane has a fixed width, which updatePaneWidths sets from its columns.
        view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // A new frozen pane starts with every column hidden; applyColumnVisibility then shows only
        // the columns frozen to it.
        for (int c = 0; c < m_model->columnCount(); ++c)
            view->setColumnHidden(c, true);
        connect(header, &QHeaderView::sectionResized, this, &DataGrid::updatePaneWidths);
        connect(view->verticalHeader(), &QHeaderView::geometriesChanged, this, &DataGrid::updatePaneWidths);
        // The pane's rows follow the middle pane's: its bar drives the main bar here, the main bar
        // drives it through the handler in the constructor, and each relayout copies the main
        // bar's value again.
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, m_main->verticalScrollBar(), &QScrollBar::setValue);
        connect(view, &DataGridView::geometriesUpdated, this,
                [this, view] { view->verticalScrollBar()->setValue(m_main->verticalScrollBar()->value()); });
        view->verticalScrollBar()->setValue(m_main->verticalScrollBar()->value());
    }
    return view;
}

DataGridView *DataGrid::paneView(Freeze pane) const
{
    switch (pane) {
    case Freeze::start:
        return m_start;
    case Freeze::end:
        return m_end;
    case Freeze::none:
        break;
    }
    return m_main;
}

DataGridView *DataGrid::ensurePane(Freeze pane)
{
    // The start and end panes are made on first need, at layout columns 0 and 2; for the middle
    // pane this returns m_main.
    if (pane == Freeze::start && !m_start) {
        m_start = makeView(pane);
        m_layout->addWidget(m_start, 0, 0);
    } else if (pane == Freeze::end && !m_end) {
        m_end = makeView(pane);
        m_layout->addWidget(m_end, 0, 2);
    }
    return paneView(pane);
}

DataGridView *DataGrid::viewOf(int column) const
{
    return paneView(frozen(column));
}

// Each pane's header orders every model column its own way, so the order is read from the pane's
// own header and filtered to the columns frozen to it.
QList<int> DataGrid::paneOrder(Freeze pane, bool includeHidden) const
{
    QList<int> order;
    const DataGridView *view = paneView(pane);
    if (!view)
        return order;
    const QHeaderView *header = view->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int column = header->logicalIndex(visual);
        if (frozen(column) == pane && (includeHidden || !isColumnHidden(column)))
            order.append(column);
    }
    return order;
}

QList<int> DataGrid::visibleColumns() const
{
    // The three panes' columns, left to right as they show on screen.
    return paneOrder(Freeze::start, false) + paneOrder(Freeze::none, false) + paneOrder(Freeze::end, false);
}

void DataGrid::applyColumnVisibility()
{
    for (Freeze pane : {Freeze::start, Freeze::none, Freeze::end}) {
        DataGridView *view = paneView(pane);
        if (!view)
            continue;
        bool any = false;
        for (int c = 0; c < columnCount(); ++c) {
            const bool shown = frozen(c) == pane && !isColumnHidden(c);
            any = any || shown;
            // Only columns whose state differs are changed, which spares the views needless
            // relayouts.
            if (view->isColumnHidden(c) == shown)
                view->setColumnHidden(c, !shown);
        }
        if (pane != Freeze::none)
            view->setVisible(any);
    }
    // Row numbers sit at the left edge, on whichever pane is leftmost.
    const bool startShown = m_start && !m_start->isHidden();
    m_main->verticalHeader()->setVisible(!startShown);
    if (m_start)
        m_start->verticalHeader()->setVisible(startShown);
    if (m_end)
        m_end->verticalHeader()->setVisible(false);
    updatePaneWidths();
    // A running search is renewed, since it searches the visible columns.
    if (!m_findField->text().isEmpty())
        updateFind();
}

void DataGrid::updatePaneWidths()
{
    for (DataGridView *pane : {m_start, m_end}) {
        if (!pane || pane->isHidden())
            continue;
        int width = pane->horizontalHeader()->length();
        const QHeaderView *rows = pane->verticalHeader();
        if (!rows->isHidden())
            width += std::min(std::max(rows->minimumWidth(), rows->sizeHint().width()), rows->maximumWidth());
        // With the frozen panes at fixed widths, the middle pane takes the rest of the row.
        pane->setFixedWidth(width);
    }
}

void DataGrid::syncScrollBars()
{
    const auto copy = [this](const QScrollBar *from, QScrollBar *to, std::size_t beyond, std::size_t before) {
        // Counts are capped at INT_MAX / 2 so adding them to a bar's int values cannot overflow.
        const auto reach = [](std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX / 2)); };
        m_settingBar = true;
        to->setRange(from->minimum(), from->maximum() + reach(beyond));
        to->setPageStep(from->pageStep());
        to->setSingleStep(from->singleStep());
        to->setValue(from->value() + reach(before));
        // A bar is hidden when its range leaves nothing to scroll.
        to->setVisible(to->maximum() > to->minimum());
        m_settingBar = false;
    };
    // Rows the views do not know yet while a window is revealed count too: the bar's length
    // stays that of the whole order.
    const std::size_t beyond = m_model->isWindowed() ? m_model->viewRowCount() - static_cast<std::size_t>(m_model->rowCount()) : 0;
    copy(m_main->verticalScrollBar(), m_vbar, beyond, m_model->windowStart());
    copy(m_main->horizontalScrollBar(), m_hbar, 0, 0);
}

void DataGrid::centreWindowOn(std::size_t row)
{
    const std::size_t half = m_model->windowRowCount() / 2;
    m_movingWindow = true;
    // The window is moved so the row sits in its middle: a window of 5000 rows and row 20000 give
    // a start of 17500; rows in the first half give 0. m_movingWindow keeps keepInWindow from
    // moving it again meanwhile.
    m_selection->moveWindow(row > half ? row - half : 0);
    m_movingWindow = false;
}

void DataGrid::scrollToViewRow(std::size_t row)
{
    const std::size_t first = m_model->windowStart();
    // A row before the window, or past what the middle pane can scroll to, moves the window first;
    // the bar is then set relative to the new start.
    if (m_model->isWindowed() && (row < first || row - first > static_cast<std::size_t>(m_main->verticalScrollBar()->maximum())))
        centreWindowOn(row);
    m_main->verticalScrollBar()->setValue(static_cast<int>(row - m_model->windowStart()));
}

int DataGrid::keepInWindow(int value)
{
    // The window moves before the views reach its edge: a quarter of it ahead is kept in reach of
    // the keys and the wheel.
    if (!m_model->isWindowed() || m_movingWindow)
        return value;
    const std::size_t first = m_model->windowStart();
    const auto rows = static_cast<std::size_t>(m_model->rowCount());
    // margin is a quarter of the window's rows. Near the top counts only when the window does not
    // start at row 0, near the end only when rows follow it.
    const std::size_t margin = rows / 4;
    const auto at = static_cast<std::size_t>(std::max(value, 0));
    const bool nearTop = first > 0 && at < margin;
    const bool nearEnd = first + rows < m_model->viewRowCount() && at + margin > rows;
    if (!nearTop && !nearEnd)
        return value;
    // For example, a window of 4000 rows starting at 8000 with the bar at 3500 is near its end
    // (3500 + 1000 > 4000): the window is centred on row 11500, starts at 9500, and the bar goes
    // to 2000.
    centreWindowOn(first + at);
    const int moved = static_cast<int>(first + at - m_model->windowStart());
    // The guard lets the nested valueChanged from this setValue pass through unchanged.
    m_movingWindow = true;
    m_main->verticalScrollBar()->setValue(moved);
    m_movingWindow = false;
    return moved;
}

void DataGrid::dropLargeSelection()
{
    std::size_t rows = 0;
    for (const GridSelectionModel::Range &range : m_selection->ranges())
        rows += range.bottom - range.top + 1;
    // Sorts, filters and find call this first, so a selection over kKeptSelectionRows rows is
    // cleared rather than tracked through the reordering.
    if (rows > kKeptSelectionRows)
        m_selection->clearSelection();
}

void DataGrid::onSortIndicatorChanged(DataGridView *source, int column, Qt::SortOrder order)
{
    dropLargeSelection();
    // The source pane sorts the model through Qt's sort-on-indicator; the other panes only show
    // the same indicator, with signals blocked so they do not sort again.
    for (DataGridView *pane : {m_start, m_main, m_end}) {
        if (pane && pane != source) {
            const QSignalBlocker block(pane->horizontalHeader());
            pane->horizontalHeader()->setSortIndicator(column, order);
            pane->horizontalHeader()->viewport()->update();
        }
    }
}

void DataGrid::sortByColumn(int column, Qt::SortOrder order, SortKind kind)
{
    // Column -1 clears the sort, shown as an ascending indicator on no column; other columns out
    // of range are ignored.
    if (column < -1 || column >= columnCount())
        return;
    dropLargeSelection();
    for (DataGridView *pane : {m_start, m_main, m_end}) {
        if (pane) {
            const QSignalBlocker block(pane->horizontalHeader());
            pane->horizontalHeader()->setSortIndicator(column, column < 0 ? Qt::AscendingOrder : order);
            pane->horizontalHeader()->viewport()->update();
        }
    }
    // The model sorts once, with the chosen kind, while every header's indicator was set with its
    // signals blocked.
    m_model->sort(column, order, kind);
}

void DataGrid::freezeColumn(int column, Freeze where)
{
    if (column < 0 || column >= columnCount() || frozen(column) == where)
        return;
    const QHeaderView *from = viewOf(column)->horizontalHeader();
    // The width is read from the pane that holds the column now; a zero width, as for a hidden
    // column, falls back to the default section size.
    int width = from->sectionSize(column);
    if (width <= 0)
        width = from->defaultSectionSize();
    m_freeze[static_cast<std::size_t>(column)] = where;
    DataGridView *to = ensurePane(where);
    if (where != Freeze::none) {
        // Joins its pane at the right end; back in the middle it takes its old place.
        QHeaderView *header = to->horizontalHeader();
        // The column is moved to the last place of the target pane's header. The middle header's
        // order is never changed here, so a column coming back takes its old place there.
        header->moveSection(header->visualIndex(column), header->count() - 1);
    }
    applyColumnVisibility();
    // The old width goes with the column, unless it is hidden.
    if (!isColumnHidden(column))
        to->horizontalHeader()->resizeSection(column, width);
    updatePaneWidths();
}

bool DataGrid::setColumnHidden(int column, bool hidden)
{
    if (column < 0 || column >= columnCount())
        return false;
    if (hidden) {
        const QList<int> visible = visibleColumns();
        // Hiding the last visible column is refused and reports false.
        if (visible.size() == 1 && visible.front() == column)
            return false;
    }
    m_hidden[static_cast<std::size_t>(column)] = hidden;
    applyColumnVisibility();
    return true;
}

bool DataGrid::setVisibleColumns(const QList<int> &columns)
{
    // At least one valid column must be listed, or nothing changes and false is returned; listed
    // indices out of range are ignored and unlisted columns are hidden.
    const bool any = std::any_of(columns.begin(), columns.end(), [this](int c) { return c >= 0 && c < columnCount(); });
    if (!any)
        return false;
    for (int c = 0; c < columnCount(); ++c)
        m_hidden[static_cast<std::size_t>(c)] = !columns.contains(c);
    applyColumnVisibility();
    return true;
}

void DataGrid::fitColumnToContents(int column)
{
    // The column is checked here, while columnWidth trusts its caller.
    if (column >= 0 && column < columnCount())
        viewOf(column)->resizeColumnToContents(column);
}

int DataGrid::columnWidth(int column) const
{
    return viewOf(column)->columnWidth(column);
}

bool DataGrid::setFilter(int column, const ColumnFilter &filter)
{
    dropLargeSelection();
    // The model's answer is returned as is.
    return m_model->setFilter(column, filter);
}

void DataGrid::resetFilter(int column)
{
    dropLargeSelection();
    m_model->resetFilter(column);
}

void DataGrid::resetAllFilters()
{
    dropLargeSelection();
    m_model->resetAllFilters();
}

void DataGrid::updateHeaderMarks()
{
    // Every pane's header gets the same list of filtered columns to mark them.
    QList<int> filtered;
    for (int c = 0; c < columnCount(); ++c) {
        if (m_model->filter(c))
            filtered.append(c);
    }
    for (DataGridView *pane : {m_start, m_main, m_end}) {
        if (pane)
            static_cast<DataGridHeader *>(pane->horizontalHeader())->setFilteredColumns(filtered);
    }
}

QString DataGrid::selectedText(bool withHeader) const
{
    using Range = GridSelectionModel::Range;
    std::vector<Range> ranges = m_selection->ranges();
    if (ranges.empty())
        return {};
    std::vector<int> columns;
    // The copied columns are the visible ones that any range covers, in their on-screen order.
    for (int c : visibleColumns()) {
        if (std::any_of(ranges.begin(), ranges.end(), [c](const Range &r) { return r.left <= c && c <= r.right; }))
            columns.push_back(c);
    }
    if (columns.empty())
        return {};
    // Ranges are sorted by top so the sweep below can start them one after another.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.top < b.top; });

    // Rows from top to bottom; the ranges covering a row decide which of its cells are copied.
    std::string out;
    std::vector<const Range *> active;
    std::vector<char> selected(static_cast<std::size_t>(columnCount()));
    std::size_t next = 0;
    bool firstLine = true;
    // The header line uses the table's own column names for the copied columns.
    if (withHeader) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += '\t';
            out += table()->columnName(m_model->tableColumn(columns[i]));
        }
        firstLine = false;
    }
    std::size_t row = ranges.front().top;
    while (true) {
        // When no range covers the row, the sweep jumps to the next range's top, so the rows
        // between ranges are not copied.
        if (active.empty() && next < ranges.size())
            row = std::max(row, ranges[next].top);
        bool changed = false;
        while (next < ranges.size() && ranges[next].top <= row) {
            active.push_back(&ranges[next++]);
            changed = true;
        }
        // Ranges ending above the row drop out.
        const auto expired = std::remove_if(active.begin(), active.end(), [row](const Range *r) { return r->bottom < row; });
        changed = changed || expired != active.end();
        active.erase(expired, active.end());
        if (active.empty()) {
            if (next >= ranges.size())
                break;
            continue;
        }
        // The per-column flags are rebuilt only when the set of covering ranges changed. For
        // ranges rows 0–1 over column 0 and row 5 over column 1, rows 0 and 1 copy column 0 and
        // leave column 1 empty, and row 5 the opposite, so every line has the same tab-separated
        // fields.
        if (changed) {
            std::fill(selected.begin(), selected.end(), 0);
            for (const Range *r : active)
                std::fill(selected.begin() + r->left, selected.begin() + r->right + 1, 1);
        }
        if (!firstLine)
            out += '\n';
        firstLine = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += '\t';
            if (selected[static_cast<std::size_t>(columns[i])])
                out += m_model->viewText(row, columns[i]);
        }
        ++row;
    }
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}

void DataGrid::copySelection(bool withHeader) const
{
    const QString text = selectedText(withHeader);
    // An empty selection leaves the clipboard untouched.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

std::shared_ptr<const GridSnapshot> DataGrid::snapshot() const
{
    // The snapshot holds the shared table, the view's row order, and the visible columns mapped to
    // table columns with their edits, taken when it is made.
    auto shot = std::make_shared<GridSnapshot>();
    shot->table = table();
    shot->rows = m_model->viewRows();
    for (int c : visibleColumns()) {
        shot->columns.push_back(m_model->tableColumn(c));
        shot->edits.push_back(m_model->edits(c));
    }
    return shot;
}

QCoro::Task<std::optional<QString>> DataGrid::exportTo(QString path, OutputFormat format) const
{
    return writeExport(snapshot(), format, std::move(path));
}

QFileDialog *DataGrid::openExportDialog()
{
    struct Filter {
        QString text;
        OutputFormat format;
    };
    // The filters and names share one order, so the chosen name's index gives its format.
    const Filter filters[] = {{tr("CSV (*.csv)"), OutputFormat::csv},
                              {tr("TSV, tab-separated (*.tsv)"), OutputFormat::tsv},
                              {tr("JSON (*.json)"), OutputFormat::json}};
    QStringList names;
    for (const Filter &f : filters)
        names.append(f.text);
    auto *dialog = new QFileDialog(this, tr("Export Rows"), QDir::homePath());
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(names);
    dialog->selectFile(QStringLiteral("rows.csv"));
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, names, filters](QString path) {
        // The name's own extension decides; a name without one gets the chosen filter's.
        const qsizetype chosen = std::max<qsizetype>(0, names.indexOf(dialog->selectedNameFilter()));
        const OutputFormat byFilter = filters[chosen].format;
        // When exportFormatOf finds no format in the name, the filter's format is used, and a name
        // without a suffix gets that format's: "rows" under the TSV filter is written as
        // "rows.tsv".
        std::optional<OutputFormat> format = exportFormatOf(path);
        if (!format) {
            if (QFileInfo(path).suffix().isEmpty())
                path += QLatin1Char('.') + exportSuffix(byFilter);
            format = byFilter;
        }
        exportAndTell(path, *format);
    });
    dialog->open();
    return dialog;
}

QCoro::Task<> DataGrid::exportAndTell(QString path, OutputFormat format)
{
    // The grid may be replaced by the next run's while the file is written: tell it on the window.
    QPointer<QWidget> host = NoticeBar::hostOf(this);
    // The row count is read before the await, so the message counts the rows exported and not the
    // grid's rows after later changes.
    const std::size_t rows = m_model->viewRowCount();
    const std::optional<QString> error = co_await exportTo(path, format);
    if (!host)
        co_return;
    if (error)
        NoticeBar::show(host, tr("Not exported: %1").arg(*error));
    else
        NoticeBar::show(host, tr("Exported %1 rows to %2").arg(groupedNumber(rows), QFileInfo(path).fileName()));
}

void DataGrid::passFocusOn(bool next)
{
    // The first widget beyond the grid in the window's tab order, as Tab would find it were the
    // grid one widget. The walk starts at the middle pane, which stands for the grid there: panes
    // made later sit at the end of the chain, behind widgets that follow the grid.
    QWidget *from = m_main;
    for (QWidget *w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        // The grid itself, its panes and other children, and widgets of other windows are skipped.
        if (w == this || isAncestorOf(w) || w->window() != window())
            continue;
        // The first widget that takes Tab focus, is enabled, shows in the window and passes focus
        // to no proxy gets it.
        if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->isEnabled() && w->isVisibleTo(window())
            && !w->focusProxy()) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

QMenu *DataGrid::createColumnMenu(int column, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // Each entry gets an object name and enabled state, and its slot runs with the menu as
    // context, so it is disconnected when the menu is deleted.
    const auto add = [menu](const QString &text, const char *name, bool enabled, auto &&slot) {
        QAction *action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, menu, slot);
        return action;
    };
    // The entry for the sort already in force is disabled.
    const auto sortedAs = [this, column](Qt::SortOrder order, SortKind kind) {
        return m_model->sortColumn() == column && m_model->sortOrder() == order && m_model->sortKind() == kind;
    };
    add(tr("Sort Ascending"), "sortAscending", !sortedAs(Qt::AscendingOrder, SortKind::text),
        [this, column] { sortByColumn(column, Qt::AscendingOrder); });
    add(tr("Sort Descending"), "sortDescending", !sortedAs(Qt::DescendingOrder, SortKind::text),
        [this, column] { sortByColumn(column, Qt::DescendingOrder); });
    // Numbers, sizes, percentages and durations by magnitude, then addresses, then text.
    for (const auto order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        const bool up = order == Qt::AscendingOrder;
        add(up ? tr("Sort by value ▲") : tr("Sort by value ▼"), up ? "sortValueAscending" : "sortValueDescending",
            !sortedAs(order, SortKind::value), [this, column, order] { sortByColumn(column, order, SortKind::value); });
    }
    // Clear Sort is enabled only while a column is sorted.
    add(tr("Clear Sort"), "clearSort", m_model->sortColumn() >= 0, [this] { sortByColumn(-1, Qt::AscendingOrder); });
    menu->addSeparator();
    // Unchecking a freeze entry sends the column back to the middle pane.
    QAction *start = add(tr("Freeze to Start"), "freezeStart", true, [this, column](bool on) {
        freezeColumn(column, on ? Freeze::start : Freeze::none);
    });
    start->setCheckable(true);
    start->setChecked(frozen(column) == Freeze::start);
    QAction *end = add(tr("Freeze to End"), "freezeEnd", true, [this, column](bool on) {
        freezeColumn(column, on ? Freeze::end : Freeze::none);
    });
    end->setCheckable(true);
    end->setChecked(frozen(column) == Freeze::end);
    add(tr("Unfreeze"), "unfreeze", frozen(column) != Freeze::none, [this, column] { freezeColumn(column, Freeze::none); });
    add(tr("Fit Width to Contents"), "fitWidth", true, [this, column] { fitColumnToContents(column); });
    menu->addSeparator();
    // Hiding is offered only while more than one column is visible.
    add(tr("Hide Column"), "hideColumn", visibleColumns().size() > 1, [this, column] { setColumnHidden(column, true); });
    add(tr("Choose Columns…"), "chooseColumns", true, [this] { openColumnChooser(); });
    menu->addSeparator();
    add(tr("Filter…"), "filter", true, [this, column] { openFilterDialog(column); });
    add(tr("Reset Filter"), "resetFilter", m_model->filter(column).has_value(), [this, column] { resetFilter(column); });
    add(tr("Reset All Filters"), "resetAllFilters", m_model->hasFilters(), [this] { resetAllFilters(); });
    if (m_rowKeyChoice) {
        // The key grows or shrinks by this column; none left is the command's own key.
        menu->addSeparator();
        const QString name = m_model->headerData(column, Qt::Horizontal).toString();
        QStringList columns;
        for (const std::string &c : m_rowKeyChoice->columns)
            columns.append(QString::fromStdString(c));
        const bool inKey = columns.contains(name);
        // The column's name is removed from the key if it is in it and appended if not, and the
        // new list is asked for; Default row key asks with an empty list.
        QAction *useAsKey = add(tr("Use as row key"), "useAsRowKey", true, [this, columns, name, inKey] {
            QStringList chosen = columns;
            if (inKey)
                chosen.removeAll(name);
            else
                chosen.append(name);
            emit rowKeyColumnsRequested(chosen);
        });
        useAsKey->setCheckable(true);
        useAsKey->setChecked(inKey);
        add(tr("Default row key"), "defaultRowKey", true, [this] { emit rowKeyColumnsRequested({}); });
    }
    menu->addSeparator();
    // The entry shows the same keys as the window-wide export shortcut from the constructor.
    add(tr("Export…"), "export", true, [this] { openExportDialog(); })->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    return menu;
}

void DataGrid::showColumnMenu(int column, const QPoint &globalPos)
{
    QMenu *menu = createColumnMenu(column, this);
    // The menu deletes itself when it closes.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(globalPos);
}

void DataGrid::crossPane(DataGridView *from, int direction, int row)
{
    // The panes in sight, left to right, with their columns in sight.
    std::vector<std::pair<DataGridView *, QList<int>>> panes;
    for (Freeze pane : {Freeze::start, Freeze::none, Freeze::end}) {
        QList<int> columns = paneOrder(pane, false);
        if (!columns.isEmpty())
            panes.emplace_back(paneView(pane), std::move(columns));
    }
    // direction is -1 for the pane to the left and +1 for the one to the right; panes with no
    // columns in sight are passed over, and at the outer pane nothing happens.
    const auto at = std::find_if(panes.begin(), panes.end(), [from](const auto &p) { return p.first == from; });
    if (at == panes.end())
        return;
    const auto index = (at - panes.begin()) + direction;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(panes.size()))
        return;
    const auto &[view, columns] = panes[static_cast<std::size_t>(index)];
    // Entering from the left lands on the pane's first column, entering from the right on its
    // last; the row stays.
    const QModelIndex target = m_model->index(row, direction > 0 ? columns.front() : columns.back());
    view->setFocus(Qt::TabFocusReason);
    view->setCurrentIndex(target);
    view->scrollTo(target);
}

void DataGrid::showCellMenu(DataGridView *view, const QPoint &pos)
{
    std::optional<GridSelectionModel::Cell> cell;
    if (const QModelIndex index = view->indexAt(pos); index.isValid())
        cell = GridSelectionModel::Cell{m_model->windowStart() + static_cast<std::size_t>(index.row()), index.column()};
    QMenu *menu = createCellMenu(cell, this, view);
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(view->viewport()->mapToGlobal(pos));
}

QMenu *DataGrid::createCellMenu(std::optional<GridSelectionModel::Cell> cell, QWidget *parent, DataGridView *view)
{
    // Without a view, Select All acts on the middle pane.
    if (!view)
        view = m_main;
    auto *menu = new QMenu(parent);
    QAction *copy = menu->addAction(tr("Copy"), this, &DataGrid::copySelection);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(m_selection->hasAnySelection());
    QAction *copyWithHeader = menu->addAction(tr("Copy with Header"), this, [this] { copySelection(true); });
    copyWithHeader->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    copyWithHeader->setEnabled(m_selection->hasAnySelection());
    QAction *all = menu->addAction(tr("Select All"), view, &QAbstractItemView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);

    // Plot entries are offered only with a handler, a cell under the pointer, and at least one
    // quantity among the cells.
    if (m_plotHandler.plot && cell) {
        std::vector<TableCell> cells = plotCells(cell->first, cell->second);
        if (!cells.empty()) {
            menu->addSeparator();
            // The table shown when the menu opened is captured, so the plot uses it even if the
            // grid changes tables before the click.
            const auto plot = [this, table = table(), cells](bool addToChart) {
                // The handler is checked again at the click, since setPlotHandler can replace it
                // meanwhile.
                if (m_plotHandler.plot)
                    m_plotHandler.plot(table, cells, addToChart);
            };
            menu->addAction(tr("Plot over time"), this, [plot] { plot(false); })->setObjectName(QStringLiteral("plotOverTime"));
            // Add to chart appears only when chartOpen reports an open chart.
            if (m_plotHandler.chartOpen && m_plotHandler.chartOpen())
                menu->addAction(tr("Add to chart"), this, [plot] { plot(true); })->setObjectName(QStringLiteral("addToChart"));
        }
    }
    return menu;
}

void DataGrid::setPlotHandler(PlotHandler handler)
{
    m_plotHandler = std::move(handler);
}

std::vector<DataGrid::TableCell> DataGrid::plotCells(std::size_t viewRow, int column) const
{
    const ParsedTable &shown = *table();
    std::vector<TableCell> cells;
    const auto take = [&](std::size_t row, int c) {
        // A view row and grid column are mapped to the table's row and column; only cells whose
        // text quantityOf reads as a quantity are kept.
        const TableCell cell{m_model->viewSource(row), m_model->tableColumn(c)};
        if (quantityOf(shown.cell(cell.row, cell.column)))
            cells.push_back(cell);
    };
    // A cell outside the view's rows or columns gives no cells.
    if (viewRow >= m_model->viewRowCount() || column < 0 || column >= columnCount())
        return cells;
    std::vector<GridSelectionModel::Range> ranges = m_selection->ranges();
    const bool inSelection = std::any_of(ranges.begin(), ranges.end(), [&](const GridSelectionModel::Range &r) {
        return r.top <= viewRow && viewRow <= r.bottom && r.left <= column && column <= r.right;
    });
    if (!inSelection) {
        // A click outside the selection plots just the cell under the pointer.
        take(viewRow, column);
        return cells;
    }
    // The selected cells in view order, row by row, the columns as they are in sight; a large
    // selection is read only until enough quantities are found (or a bounded number of cells).
    std::sort(ranges.begin(), ranges.end(), [](const auto &a, const auto &b) { return a.top < b.top; });
    const QList<int> columns = visibleColumns();
    constexpr std::size_t kMaxCellsRead = 4096;
    std::size_t read = 0;
    std::size_t top = ranges.front().top, bottom = 0;
    for (const auto &r : ranges)
        bottom = std::max(bottom, r.bottom);
    // The sweep runs from the smallest top to the largest bottom and stops at kMaxPlotCells cells
    // found or kMaxCellsRead cells read, whichever comes first.
    for (std::size_t row = top; row <= bottom && cells.size() < kMaxPlotCells && read < kMaxCellsRead; ++row) {
        for (int c : columns) {
            const bool selected = std::any_of(ranges.begin(), ranges.end(), [&](const GridSelectionModel::Range &r) {
                return r.top <= row && row <= r.bottom && r.left <= c && c <= r.right;
            });
            if (!selected)
                continue;
            take(row, c);
            if (++read == kMaxCellsRead || cells.size() == kMaxPlotCells)
                break;
        }
    }
    return cells;
}

ColumnFilterDialog *DataGrid::openFilterDialog(int column)
{
    const QString title = m_model->headerData(column, Qt::Horizontal).toString();
    // The dialog opens with the column's current filter; accepting sets its result and the reset
    // request clears the column's filter.
    auto *dialog = new ColumnFilterDialog(title, m_model->filter(column), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, column] { setFilter(column, dialog->filter()); });
    connect(dialog, &ColumnFilterDialog::resetRequested, this, [this, column] { resetFilter(column); });
    dialog->open();
    return dialog;
}

ColumnChooserDialog *DataGrid::openColumnChooser()
{
    QList<ColumnChooserDialog::Column> columns;
    for (Freeze pane : {Freeze::start, Freeze::none, Freeze::end}) {
        // The chooser lists every column, hidden ones too, pane by pane in on-screen order, each
        // with whether it shows.
        for (int c : paneOrder(pane, true))
            columns.append({c, m_model->headerData(c, Qt::Horizontal).toString(), !isColumnHidden(c)});
    }
    auto *dialog = new ColumnChooserDialog(columns, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { setVisibleColumns(dialog->visibleColumns()); });
    dialog->open();
    return dialog;
}

std::size_t DataGrid::memoryBytes() const
{
    // The figure is the model's own estimate.
    return m_model->memoryBytes();
}
