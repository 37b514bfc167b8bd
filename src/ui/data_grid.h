#pragma once

#include "services/change_marks.h"
#include "services/parsed_table.h"
#include "services/row_keys.h"
#include "ui/grid_export.h"
#include "ui/grid_selection_model.h"
#include "ui/row_order.h"

#include <QWidget>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ColumnChooserDialog;
class QCheckBox;
class ColumnFilterDialog;
class DataGridModel;
class DataGridView;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QFileDialog;
class QProgressBar;
class QScrollBar;

// A sortable, filterable, editable grid over one parsed table. Columns can be frozen to the start
// or the end (they stay in sight while the middle scrolls sideways), hidden, reordered by
// dragging and resized. Everything the user does stays in the grid; the table is never changed.
// A newer table of the same result can take its place (setTable) with the user's view kept.
class DataGrid : public QWidget {
    Q_OBJECT
public:
    enum class Freeze { none, start, end };

    explicit DataGrid(std::shared_ptr<const ParsedTable> table, QWidget *parent = nullptr);
    ~DataGrid() override;

    const std::shared_ptr<const ParsedTable> &table() const;
    // Takes a newer table of the same result (rows republished as a run goes on) in place of the
    // one shown, keeping the view: the column layout by column name (order, frozen panes, hidden
    // columns, widths; a new column shows at the end of the middle pane, a column gone leaves
    // it), the sort and the filters by column name, the find, and, by `key` (services/row_keys.h;
    // by the place in the view without one), the row at the top, the selected rows and the
    // current cell. Edits go with the old table. The new order is computed as a sort's is (on
    // workers for a large table, behind the busy bar, the old table usable meanwhile). As with a
    // sort, a selection of more than 10,000 rows matched by key is dropped.
    // marks: a watch tick's marks for the new table (null: none), shown with it in one go.
    void setTable(std::shared_ptr<const ParsedTable> table, std::optional<RowKey> key = std::nullopt,
                  std::shared_ptr<const ChangeMarks> marks = nullptr);
    // A watch tick's marks for latestTable() (null clears them): changed cells tinted, added rows
    // "+" and removed rows "−" in the row header, removed rows struck through and dimmed. While
    // there are marks, the status line counts them and "Changes only" shows.
    void setChangeMarks(std::shared_ptr<const ChangeMarks> marks);
    const std::shared_ptr<const ChangeMarks> &changeMarks() const;
    // The text the status line gives the marks ("3 added · 2 removed · 14 changed"); empty: the
    // marks' own counts.
    void setChangeStatus(const QString &text);
    // "Changes only": hides the unchanged rows, with the filters and the find; off by default,
    // shown while there are marks.
    QCheckBox *changesOnlyBox() const { return m_changesOnly; }
    // The row key a watch compares ticks by, offered in the column menu ("Use as row key", "Default
    // row key"); none: the menu does not offer it.
    void setRowKeyChoice(std::optional<RowKey> key);
    // The table setTable was last given, shown or not yet; else the one shown.
    const std::shared_ptr<const ParsedTable> &latestTable() const;
    DataGridModel *model() const { return m_model; }
    GridSelectionModel *selectionModel() const { return m_selection; }
    int columnCount() const;

    // The scrolling middle pane, and the frozen panes (null until a column is frozen there).
    DataGridView *mainView() const { return m_main; }
    DataGridView *startView() const { return m_start; }
    DataGridView *endView() const { return m_end; }
    // The grid's one vertical bar, over every view row (the views know a window of them).
    QScrollBar *verticalScrollBar() const { return m_vbar; }
    // The pane a column belongs to.
    DataGridView *viewOf(int column) const;

    void sortByColumn(int column, Qt::SortOrder order, SortKind kind = SortKind::text);

    void freezeColumn(int column, Freeze where);
    Freeze frozen(int column) const { return m_freeze.at(static_cast<std::size_t>(column)); }

    // False when the column is the last one in sight, which stays.
    bool setColumnHidden(int column, bool hidden);
    bool isColumnHidden(int column) const { return m_hidden.at(static_cast<std::size_t>(column)); }
    // Shows exactly these columns; false, changing nothing, for an empty list.
    bool setVisibleColumns(const QList<int> &columns);
    // The columns in sight, left to right: frozen start, middle, frozen end.
    QList<int> visibleColumns() const;

    void fitColumnToContents(int column);
    int columnWidth(int column) const;

    bool setFilter(int column, const ColumnFilter &filter);
    void resetFilter(int column);
    void resetAllFilters();

    // Find (Ctrl+F): the field over the grid keeps the rows where a visible column contains its
    // text, together with the filters; Esc there clears and closes it.
    QLineEdit *findField() const { return m_findField; }
    void showFind();
    void closeFind();

    // "12,345 rows · 1,203 shown · 3 selected", under the grid.
    QLabel *statusLine() const { return m_statusLine; }
    // Text put before the counts ("37 of 200 servers · 2 failed · "); empty by default.
    void setStatusPrefix(const QString &prefix);

    // The selected cells as tab-separated lines, in view order; within the selected rows and
    // columns, cells outside the selection are empty. withHeader puts the titles of those
    // columns first.
    QString selectedText(bool withHeader = false) const;
    void copySelection(bool withHeader = false) const;

    // The shown rows in view order and the visible columns, as they are now.
    std::shared_ptr<const GridSnapshot> snapshot() const;
    // Writes the shown rows to a file off the user-interface thread; the error text on failure.
    QCoro::Task<std::optional<QString>> exportTo(QString path, OutputFormat format) const;
    // Asks for a file (its format from the chosen filter, or from the name's extension), then
    // exports and tells the outcome in a notice.
    QFileDialog *openExportDialog();

    // The menu of a column's title; the caller owns it.
    QMenu *createColumnMenu(int column, QWidget *parent = nullptr);

    // A cell of the table shown, by its row and column in that table.
    struct TableCell {
        std::uint32_t row;
        std::size_t column;
        friend bool operator==(const TableCell &, const TableCell &) = default;
    };
    // What the cell menu's "Plot over time" (a new chart) and "Add to chart" do, set by the screen
    // that keeps a watch's ticks: plot gets the table shown and its cells holding a quantity;
    // "Add to chart" is offered while chartOpen() is true. Without a handler neither is offered.
    struct PlotHandler {
        std::function<void(const std::shared_ptr<const ParsedTable> &table, const std::vector<TableCell> &cells,
                           bool addToChart)>
            plot;
        std::function<bool()> chartOpen;
    };
    void setPlotHandler(PlotHandler handler);
    // Cells one "Plot over time" plots at most; further selected ones are left out.
    static constexpr std::size_t kMaxPlotCells = 16;
    // The cells a menu on this cell (a view row, a column) would plot: the selected cells that
    // hold a quantity when the cell is selected, else the cell alone if it holds one.
    std::vector<TableCell> plotCells(std::size_t viewRow, int column) const;
    // The menu of a cell (a view row, a column; none for the space beside the rows) opened on a
    // pane (its Select All acts there; the middle pane when none is given); the caller owns it.
    QMenu *createCellMenu(std::optional<GridSelectionModel::Cell> cell, QWidget *parent = nullptr,
                          DataGridView *view = nullptr);
    ColumnFilterDialog *openFilterDialog(int column);
    ColumnChooserDialog *openColumnChooser();

    std::size_t memoryBytes() const;

    // True while a sort or filter of a large table is computed; a thin bar along the bottom edge
    // shows it, and the grid stays usable with the previous order meanwhile.
    bool isBusy() const;
    QProgressBar *busyBar() const { return m_busyBar; }

signals:
    // The columns chosen as the row key in the column menu; empty for the default key.
    void rowKeyColumnsRequested(const QStringList &columns);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeBusyBar();
    DataGridView *makeView(Freeze pane);
    DataGridView *paneView(Freeze pane) const;
    DataGridView *ensurePane(Freeze pane);
    QList<int> paneOrder(Freeze pane, bool includeHidden) const;
    void applyColumnVisibility();
    void updatePaneWidths();
    void syncScrollBars();
    void scrollToViewRow(std::size_t row);
    int keepInWindow(int value);
    void centreWindowOn(std::size_t row);
    void onSortIndicatorChanged(DataGridView *source, int column, Qt::SortOrder order);
    void updateHeaderMarks();
    void dropLargeSelection();
    void showColumnMenu(int column, const QPoint &globalPos);
    void showCellMenu(DataGridView *view, const QPoint &pos);
    QCoro::Task<> exportAndTell(QString path, OutputFormat format);
    void passFocusOn(bool next);
    void applyStartingWidths();
    void applyStartingWidth(int column);
    void keepView();
    void restoreView();
    void crossPane(DataGridView *from, int direction, int row);
    void updateFind();
    void updateStatusLine();

    DataGridModel *m_model;
    GridSelectionModel *m_selection = nullptr;
    DataGridView *m_main = nullptr;
    DataGridView *m_start = nullptr;
    DataGridView *m_end = nullptr;
    QGridLayout *m_layout;
    QScrollBar *m_vbar;
    QScrollBar *m_hbar;
    QProgressBar *m_busyBar;
    QLineEdit *m_findField;
    QLabel *m_statusLine;
    QCheckBox *m_changesOnly;
    QString m_changeStatus;
    std::optional<RowKey> m_rowKeyChoice;
    std::vector<Freeze> m_freeze;
    std::vector<bool> m_hidden;
    bool m_settingBar = false;   // the grid's own bar follows the views
    bool m_movingWindow = false;
    bool m_widthsSet = false;
    QString m_statusPrefix;
    // What setTable keeps of the view while the model applies a new table: rows in the old
    // table's view rows, columns in its model columns.
    struct KeptView {
        std::size_t top = 0;
        std::size_t sight = 1;   // rows in sight from the top
        std::vector<GridSelectionModel::Range> selection;
        std::optional<GridSelectionModel::Cell> current;
        int sideways = 0;        // the horizontal scroll position
    };
    std::optional<KeptView> m_kept;
    QList<int> m_newColumns;     // inserted by the table being applied
    PlotHandler m_plotHandler;
};
