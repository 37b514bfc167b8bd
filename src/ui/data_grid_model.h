#pragma once

#include "services/change_marks.h"
#include "services/parsed_table.h"
#include "services/row_keys.h"
#include "ui/row_order.h"

#include <QAbstractTableModel>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// The grid's item model over a shared, read-only parsed table: the cells stay in the table's
// compact buffer and become QStrings only when a view asks. Sorting and filtering reorder a
// permutation of row numbers; edits live in an overlay and never reach the table.
// An edit does not move its row: sorts and filters apply to the texts at the moment they are set.
// On a large table the new order is computed on worker threads and applied in one layout change
// when it arrives; a newer sort or filter supersedes one under way.
// A newer table of the same result can take the table's place (setTable): the model's columns
// are the columns by name, so a column keeps its place, and views their layout, across tables.
class DataGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Below this many rows the order is computed at once on the calling thread: it takes a few
    // milliseconds there, less than handing it over and showing a busy state would be worth.
    static constexpr std::size_t kDefaultBackgroundRows = 100'000;
    // Views learn of a larger table's rows this many at a time, one step per turn of the event
    // loop: a view's bookkeeping per row (its header keeps an item per row) would otherwise freeze
    // the window for a quarter of a second per five million rows.
    static constexpr std::size_t kRevealRows = std::size_t{1} << 18;
    static constexpr int kFirstRevealDelayMs = 16;
    // Views know at most this many consecutive view rows, a window that the grid moves with the
    // scroll position. Qt's header walks every row it knows at each change of their count or
    // order, a few nanoseconds a row: 30 million rows froze the window for a fifth of a second.
    static constexpr std::size_t kWindowRows = std::size_t{1} << 20;

    explicit DataGridModel(std::shared_ptr<const ParsedTable> table, QObject *parent = nullptr);
    ~DataGridModel() override;

    const std::shared_ptr<const ParsedTable> &table() const { return m_table; }
    // The table's column that a model column shows.
    std::size_t tableColumn(int column) const { return m_columns[static_cast<std::size_t>(column)]; }

    // Takes a newer table of the same result in place of this one. The sort, the filters and the
    // find carry over by column name (those of columns it lacks go, and so do the edits); the
    // order is computed as for a sort, on workers for a large table, while the old table still
    // shows; a newer table, sort or filter supersedes the request. When it is applied, views see
    // the columns it lacks removed, one layout change for the rows, then its new columns
    // inserted at the end; persistent indexes follow their rows by `key` (services/row_keys.h;
    // by their place in the view without one, or when a table lacks one of its columns).
    // marks: a watch tick's marks for the new table (ChangeMarks; null: none), applied with it.
    void setTable(std::shared_ptr<const ParsedTable> table, std::optional<RowKey> key = std::nullopt,
                  std::shared_ptr<const ChangeMarks> marks = nullptr);
    // The table setTable was last given while it is not applied yet, else the table.
    const std::shared_ptr<const ParsedTable> &latestTable() const;
    // Between tableAboutToBeReplaced and the end of tableReplaced: whether rows are matched by
    // key (otherwise by their place); the view row in the new order of each view row of the old
    // one, none where the row is gone; the model column that an old model column became, -1
    // when it is gone.
    bool isCarryingByKey() const;
    std::vector<std::optional<std::size_t>> carriedRows(const std::vector<std::size_t> &oldViewRows) const;
    int carriedColumn(int oldColumn) const;

    // A watch tick's marks for latestTable() (null clears them): changed cells get a tint (the
    // background role), removed rows are struck through and dimmed (font and foreground), and the
    // row header shows "+" for an added row, "−" for a removed one and "~" for a changed one.
    // Marks are by table row, so they follow rows through sorts and filters. Marks for another
    // number of rows than the table's are not shown.
    void setChangeMarks(std::shared_ptr<const ChangeMarks> marks);
    // The marks of the table that shows.
    const std::shared_ptr<const ChangeMarks> &changeMarks() const { return m_marks; }
    // Hides the unchanged rows while there are marks, together with the filters and the find.
    void setChangesOnly(bool on);
    bool changesOnly() const { return m_changesOnly; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // column -1 restores the table's own order. The two-argument form, which views call, sorts as
    // text, except that the column and direction already in force keep their kind.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void sort(int column, Qt::SortOrder order, SortKind kind);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    SortKind sortKind() const { return m_sortKind; }

    // False, and nothing changes, for an invalid regular expression.
    bool setFilter(int column, const ColumnFilter &filter);
    void resetFilter(int column);
    void resetAllFilters();
    std::optional<ColumnFilter> filter(int column) const;
    bool hasFilters() const { return !m_filters.empty(); }

    // Keeps the rows where one of columns contains text (see BoundFind), together with the
    // filters; an empty text finds every row.
    void setFind(const QString &text, const QList<int> &columns);
    const QString &findText() const { return m_findText; }

    // Rows of the model (what views and indexes count) are view rows from windowStart() on.
    // The current text of a cell at a model row, as UTF-8.
    std::string_view text(int row, int column) const { return viewText(windowStart() + static_cast<std::size_t>(row), column); }
    std::uint32_t sourceRow(int row) const { return viewSource(windowStart() + static_cast<std::size_t>(row)); }
    // The same at a view row: the row's place in the whole sorted, filtered order.
    std::string_view viewText(std::size_t viewRow, int column) const;
    std::uint32_t viewSource(std::size_t viewRow) const
    {
        return m_identity ? static_cast<std::uint32_t>(viewRow) : m_rows[viewRow];
    }
    // The table rows in view order, all of them even while they are being revealed, and a
    // column's edits: what the view shows.
    std::vector<std::uint32_t> viewRows() const;
    // The rows in view order. The views know windowRowCount() of them from windowStart() on;
    // rowCount() is how many of those they know so far.
    std::size_t viewRowCount() const { return m_identity ? m_table->rowCount() : m_rows.size(); }
    std::size_t windowRowCount() const { return std::min(viewRowCount(), m_windowRows); }
    std::size_t windowStart() const { return m_windowStart; }
    // True when the view rows do not all fit in the window.
    bool isWindowed() const { return viewRowCount() > m_windowRows; }
    bool isRevealing() const { return static_cast<std::size_t>(m_shown) < windowRowCount(); }
    // Tells the views of every row of the window now (select all wants them).
    void revealAll();
    // Tells the views of the window's first `rows` rows now.
    void revealTo(std::size_t rows);
    // Moves the window to start at this view row, as near as the rows allow. Persistent indexes
    // follow their rows; those whose rows leave the window become invalid.
    void setWindowStart(std::size_t start);
    // Where the window starts when asked to start at this view row.
    std::size_t windowStartFor(std::size_t start) const { return std::min(start, viewRowCount() - windowRowCount()); }
    void setWindowRows(std::size_t rows);
    const ColumnEdits &edits(int column) const { return m_edits[static_cast<std::size_t>(column)]; }
    std::size_t totalRowCount() const { return m_table->rowCount(); }
    std::size_t memoryBytes() const;

    // True while a sort or filter is being computed off this thread; the rows shown are still
    // the previous order.
    bool isBusy() const { return m_job != nullptr; }
    void setBackgroundRows(std::size_t rows) { m_backgroundRows = rows; }

signals:
    void busyChanged(bool busy);
    // Around the application of setTable: before, the old table still shows; after, the new one
    // does, with its order, and its columns are in place.
    void tableAboutToBeReplaced();
    void tableReplaced();
    // The marks that show changed (with a new table, after tableReplaced).
    void changeMarksChanged();

private:
    struct Job;
    struct Swap;
    struct Carry;

    ColumnText columnText(int column) const;
    void updateRows();
    void cancelJob();
    void finishJob(const std::shared_ptr<Job> &job);
    void applyRows(std::vector<std::uint32_t> rows);
    void revealStep();
    void startReveal();
    void applySwap(const std::shared_ptr<Job> &job);
    void dropColumns(int first, int last);
    void repaintMarks();
    std::vector<std::optional<std::size_t>> mapRows(const Carry &carry, const std::vector<std::size_t> &oldViewRows) const;

    std::shared_ptr<const ParsedTable> m_table;
    std::vector<std::size_t> m_columns;        // the table's column of each model column
    std::vector<ColumnEdits> m_edits;          // one overlay per column
    std::shared_ptr<const std::vector<std::uint32_t>> m_sorted; // all rows in sort order; null when unsorted
    std::vector<std::uint32_t> m_rows;         // the view's rows: sorted, then filtered
    bool m_identity = true;                    // the table's own order, all rows: m_rows is not made
    int m_shown = 0;                           // the rows the views know: a prefix of the window
    std::size_t m_windowStart = 0;             // the view row of the window's first row
    std::size_t m_windowRows = kWindowRows;
    QTimer *m_revealTimer = nullptr;
    std::map<int, ColumnFilter> m_filters;
    int m_sortColumn = -1;                     // as asked for; m_sorted may still be of another
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    SortKind m_sortKind = SortKind::text;
    int m_sortedColumn = -1;                   // what m_sorted holds
    Qt::SortOrder m_sortedOrder = Qt::AscendingOrder;
    SortKind m_sortedKind = SortKind::text;
    QString m_findText;
    QList<int> m_findColumns;
    bool m_sortStale = false;                   // an edit touched the sorted column
    std::size_t m_backgroundRows = kDefaultBackgroundRows;
    std::shared_ptr<Job> m_job;                 // the order being computed, if any
    std::shared_ptr<const Swap> m_swap;         // the table setTable was given, until applied
    const Carry *m_carry = nullptr;             // while a new table is being applied
    std::shared_ptr<const ChangeMarks> m_marks;     // of m_table
    std::shared_ptr<const ChangeMarks> m_swapMarks; // of the table setTable was given, until applied
    bool m_changesOnly = false;
};
