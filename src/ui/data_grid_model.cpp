/*
 * Presents a shared, read-only ParsedTable as an editable Qt table model whose columns map through
 * m_columns to table columns. Cell edits live in m_edits, keyed by table row. Sort, filters, find
 * text and a changes-only switch all funnel into updateRows, which builds a Job that yields the
 * view order: inline for small tables, on the work pool otherwise. The newest result is applied in
 * finishJob. Views see only a window of that order, starting at m_windowStart, and within it only
 * the first m_shown rows, which a timer raises in steps. setTable records a Swap, and its job's
 * result goes to applySwap. applySwap drops missing columns, moves persistent indexes by row key
 * or by position, and appends new columns. During its signals, m_carry lets listeners map old rows
 * and columns.
 */
#include "ui/data_grid_model.h"

#include "ui/theme.h"
#include "utils/on_work_pool.h"

#include <QFont>
#include <QFutureWatcher>

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

namespace {

// Gives the operator shown in a filter tooltip: a symbol for comparisons and a translated word for
// text matches.
QString kindText(const FilterKind &kind)
{
    if (const auto *comparison = std::get_if<Comparison>(&kind)) {
        switch (*comparison) {
        case Comparison::equal:
            return QStringLiteral("=");
        case Comparison::notEqual:
            return QStringLiteral("≠");
        case Comparison::less:
            return QStringLiteral("<");
        case Comparison::lessEqual:
            return QStringLiteral("≤");
        case Comparison::greater:
            return QStringLiteral(">");
        case Comparison::greaterEqual:
            return QStringLiteral("≥");
        case Comparison::between:
            return DataGridModel::tr("between");
        }
        // Reached only for a value outside the listed cases.
        return {};
    }
    // Not a Comparison, so the kind is read as a TextMatch; std::get throws bad_variant_access if
    // it holds anything else.
    switch (std::get<TextMatch>(kind)) {
    case TextMatch::contains:
        return DataGridModel::tr("contains");
    case TextMatch::equals:
        return DataGridModel::tr("equals");
    case TextMatch::startsWith:
        return DataGridModel::tr("starts with");
    case TextMatch::endsWith:
        return DataGridModel::tr("ends with");
    case TextMatch::regularExpression:
        return DataGridModel::tr("matches");
    case TextMatch::notContains:
        return DataGridModel::tr("does not contain");
    }
    return {};
}

QString toQString(std::string_view s)
{
    // The explicit length means the view need not be null-terminated.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::vector<std::uint32_t> allRows(std::size_t count)
{
    std::vector<std::uint32_t> rows(count);
    // The identity order, for example {0, 1, 2} for count 3. It is the view order before any sort
    // or filter.
    std::iota(rows.begin(), rows.end(), std::uint32_t{0});
    return rows;
}

// Marks that belong to a table of this many rows, else none.
std::shared_ptr<const ChangeMarks> fitting(std::shared_ptr<const ChangeMarks> marks, const ParsedTable &table)
{
    // Marks built for a table with a different row count are dropped, so row lookups in them stay
    // within the rows they were built for.
    return marks && marks->rowCount() == table.rowCount() ? std::move(marks) : nullptr;
}

QString markText(ChangeMarks::Row row)
{
    switch (row) {
    case ChangeMarks::Row::added:
        return QStringLiteral("+");
    case ChangeMarks::Row::removed:
        return QStringLiteral("−");
    case ChangeMarks::Row::changed:
        return QStringLiteral("~");
    case ChangeMarks::Row::unchanged:
        // Unchanged rows have no mark; headerData pads them instead.
        break;
    }
    return {};
}

std::vector<std::size_t> allColumns(std::size_t count)
{
    std::vector<std::size_t> columns(count);
    // The starting column map shows every table column in table order.
    std::iota(columns.begin(), columns.end(), std::size_t{0});
    return columns;
}

} // namespace

// A newer table asked for by setTable: which of its columns each model column shows, and its
// columns no model column shows yet.
struct DataGridModel::Swap {
    std::shared_ptr<const ParsedTable> table;
    // Set only when both tables have every key column; otherwise rows carry over by place.
    std::optional<RowKey> key;
    std::vector<std::optional<std::size_t>> carried; // by model column; none: the new table lacks it
    // New-table columns that no model column matched by name. They are appended after the swap.
    std::vector<std::size_t> added;
};

// What a new table's application carries from the old one to the new one.
struct DataGridModel::Carry {
    std::shared_ptr<const ParsedTable> oldTable;
    std::vector<std::uint32_t> oldRows;
    // When true, old view row i was table row i and oldRows is not read.
    bool oldIdentity = true;
    std::size_t oldViewRowCount = 0;
    std::shared_ptr<const KeyedRows> oldKeys; // both null: rows are carried by their place
    std::shared_ptr<const KeyedRows> newKeys;
    std::vector<int> columnAfter;               // by old model column; -1: gone

    std::uint32_t oldSource(std::size_t viewRow) const
    {
        // Maps an old view row to its row in the old table.
        return oldIdentity ? static_cast<std::uint32_t>(viewRow) : oldRows[viewRow];
    }
};

// One computation of the view's rows. It owns copies of everything it reads but the shared,
// read-only tables, so it may run on a worker while the user edits cells or the grid goes away.
// Columns here are the table's.
struct DataGridModel::Job {
    std::shared_ptr<const ParsedTable> table;
    // True computes the sort afresh on this job's table; false filters the order already in
    // sorted.
    bool resort = false;
    // A table column, or -1 for table order.
    int sortColumn = -1;
    int modelSortColumn = -1; // the same as the model counts it
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    SortKind sortKind = SortKind::text;
    // A copy of the sort column's edits, so edited cells sort by their new text.
    ColumnEdits sortEdits;
    std::shared_ptr<const std::vector<std::uint32_t>> sorted; // the order to filter when not resorting
    struct Filter {
        ColumnFilter filter;
        // A table column in this job's table.
        std::size_t column;
        ColumnEdits edits;
    };
    std::vector<Filter> filters;
    QString findText;
    std::vector<std::pair<std::size_t, ColumnEdits>> findColumns;
    // For a new table: the request, and the rows' keys in the old and the new table.
    std::shared_ptr<const Swap> swap;
    std::shared_ptr<const ParsedTable> oldTable;
    std::optional<RowKey> key;
    std::shared_ptr<const KeyedRows> oldKeys;
    std::shared_ptr<const KeyedRows> newKeys;
    std::shared_ptr<const ChangeMarks> onlyChanged; // keep only the rows these marks mark
    // Passed to the sort and filter calls and set from the UI thread by cancelJob.
    std::atomic_bool cancelled{false};

    // The result: table rows in view order.
    std::vector<std::uint32_t> rows;

    void run()
    {
        if (swap && key) {
            // The key maps cover whole tables, so they are built here, off the UI thread when the
            // job runs on the pool.
            oldKeys = std::make_shared<const KeyedRows>(*oldTable, *key);
            newKeys = std::make_shared<const KeyedRows>(*table, *key);
        }
        if (resort) {
            const auto sort = sortKind == SortKind::value ? sortRowsByValue : sortRows;
            // With no sort column, sorted is null and the branch below starts from the identity
            // order.
            sorted = sortColumn < 0 ? nullptr
                                    : std::make_shared<const std::vector<std::uint32_t>>(sort(
                                          allRows(table->rowCount()), ColumnText(*table, static_cast<std::size_t>(sortColumn), sortEdits),
                                          sortOrder == Qt::DescendingOrder, &cancelled));
        }
        std::vector<BoundFilter> bound;
        for (const Filter &f : filters)
            bound.push_back({f.filter, ColumnText(*table, f.column, f.edits)});
        BoundFind find{findText, {}};
        for (const auto &[column, edits] : findColumns)
            find.columns.emplace_back(*table, column, edits);
        if (sorted) {
            rows = filterRows(*sorted, bound, &cancelled, &find);
        } else {
            rows = allRows(table->rowCount());
            // With no filter and no find text, the identity order is kept without a filter pass.
            if (!bound.empty() || !find.text.isEmpty())
                rows = filterRows(rows, bound, &cancelled, &find);
        }
        // Changes-only runs last, on the filtered order, and drops rows the marks call unchanged.
        // The marks are indexed by table row.
        if (onlyChanged)
            std::erase_if(rows, [this](std::uint32_t row) { return onlyChanged->row(row) == ChangeMarks::Row::unchanged; });
    }
};

// A null table becomes an empty one, so later code can use m_table without a null check. m_edits
// holds one empty edit map per column.
DataGridModel::DataGridModel(std::shared_ptr<const ParsedTable> table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table ? std::move(table) : std::make_shared<const ParsedTable>()),
      m_columns(allColumns(m_table->columnCount())), m_edits(m_table->columnCount())
{
    // A timer, not a posted call: waiting paints and input go first at every step.
    m_revealTimer = new QTimer(this);
    connect(m_revealTimer, &QTimer::timeout, this, &DataGridModel::revealStep);
    // At most kRevealRows rows are known to views at first; the timer reveals the rest.
    m_shown = static_cast<int>(std::min(windowRowCount(), kRevealRows));
    if (isRevealing())
        startReveal();
}

DataGridModel::~DataGridModel()
{
    // The running job is flagged, so its worker can stop early. The lambda that runs it holds its
    // own reference, so its data outlive the model.
    cancelJob();
}

int DataGridModel::rowCount(const QModelIndex &parent) const
{
    // Views see only the revealed rows, not the whole window.
    return parent.isValid() ? 0 : m_shown;
}

std::vector<std::uint32_t> DataGridModel::viewRows() const
{
    // In identity mode m_rows is not kept, so the table order is built on demand as a copy.
    if (!m_identity)
        return m_rows;
    return allRows(m_table->rowCount());
}

void DataGridModel::revealStep()
{
    const auto from = static_cast<std::size_t>(m_shown);
    const std::size_t to = std::min(windowRowCount(), from + kRevealRows);
    if (to > from) {
        // New rows are announced as an insertion at the end, so views extend without a reset.
        beginInsertRows({}, static_cast<int>(from), static_cast<int>(to - 1));
        m_shown = static_cast<int>(to);
        endInsertRows();
    }
    if (!isRevealing())
        m_revealTimer->stop();
    else if (m_revealTimer->interval() != 0)
        m_revealTimer->start(0);
}

void DataGridModel::startReveal()
{
    // The first step waits a frame: the grid's first paint, and any input with it, come before
    // the views take more rows, not in the same turn of the event loop.
    m_revealTimer->start(kFirstRevealDelayMs);
}

void DataGridModel::revealAll()
{
    // Synchronous: every remaining step runs before this returns.
    while (isRevealing())
        revealStep();
}

void DataGridModel::revealTo(std::size_t rows)
{
    // A single insertion jumps straight to the requested count, clamped to the window.
    rows = std::min(rows, windowRowCount());
    if (rows > static_cast<std::size_t>(m_shown)) {
        beginInsertRows({}, m_shown, static_cast<int>(rows - 1));
        m_shown = static_cast<int>(rows);
        endInsertRows();
    }
    if (!isRevealing())
        m_revealTimer->stop();
}

void DataGridModel::setWindowStart(std::size_t start)
{
    start = windowStartFor(start);
    if (start == m_windowStart)
        return;
    // The remap below keeps only rows under m_shown, so any unrevealed rows are revealed first.
    revealAll();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Moving the start from 1000 to 1200 gives a shift of -200. An index at window row 250 moves
    // to 50, and one at row 150 leaves the window and becomes invalid.
    const auto shift = static_cast<std::ptrdiff_t>(m_windowStart) - static_cast<std::ptrdiff_t>(start);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &index : from) {
        const std::ptrdiff_t row = index.row() + shift;
        to.append(row >= 0 && row < m_shown ? createIndex(static_cast<int>(row), index.column()) : QModelIndex());
    }
    changePersistentIndexList(from, to);
    m_windowStart = start;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void DataGridModel::setWindowRows(std::size_t rows)
{
    beginResetModel();
    // A reset is used because the window's size and start both change. Its size is at least one
    // row, and it starts again at the top.
    m_windowRows = std::max<std::size_t>(rows, 1);
    m_windowStart = 0;
    m_shown = static_cast<int>(std::min(windowRowCount(), kRevealRows));
    endResetModel();
    if (isRevealing())
        startReveal();
}

int DataGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

std::string_view DataGridModel::viewText(std::size_t viewRow, int column) const
{
    // Reads through columnText, so an edited cell shows its edited text.
    return columnText(column)(viewSource(viewRow));
}

ColumnText DataGridModel::columnText(int column) const
{
    return ColumnText(*m_table, tableColumn(column), m_edits[static_cast<std::size_t>(column)]);
}

QVariant DataGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Display and edit roles both give the text, edits included.
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return toQString(text(index.row(), index.column()));
    if (m_marks && (role == Qt::BackgroundRole || role == Qt::ForegroundRole || role == Qt::FontRole)) {
        const std::uint32_t row = sourceRow(index.row());
        switch (m_marks->row(row)) {
        case ChangeMarks::Row::changed:
            // In a changed row only the cells the marks list as changed get a background.
            if (role == Qt::BackgroundRole && m_marks->cellChanged(row, tableColumn(index.column())))
                return Theme::current().changedCell;
            break;
        case ChangeMarks::Row::added:
            if (role == Qt::BackgroundRole)
                return Theme::current().addedRow;
            break;
        case ChangeMarks::Row::removed:
            if (role == Qt::ForegroundRole)
                return Theme::current().removedText;
            if (role == Qt::FontRole) {
                QFont struck; // only the strike-out is set: the view's font gives the rest
                struck.setStrikeOut(true);
                return struck;
            }
            break;
        case ChangeMarks::Row::unchanged:
            break;
        }
    }
    return {};
}

bool DataGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    const std::uint32_t row = sourceRow(index.row());
    const auto column = static_cast<std::size_t>(index.column());
    std::string edited = value.toString().toStdString();
    ColumnEdits &edits = m_edits[column];
    // Setting a cell back to its original text erases the edit, so the map holds only real
    // differences. For example, "5" changed to "6" is stored, and a later "5" removes it.
    if (edited == m_table->cell(row, tableColumn(index.column())))
        edits.erase(row);
    else
        edits[row] = std::move(edited);
    // The rows are not re-sorted now. The flag makes the next sort request recompute even with an
    // unchanged column and order, and updateRows then resorts.
    if (index.column() == m_sortColumn)
        m_sortStale = true;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= rowCount())
            return {};
        // Numbers are 1-based positions in the whole view order. With the window at 1000, section
        // 4 shows 1005.
        const auto number = static_cast<qulonglong>(windowStart() + static_cast<std::size_t>(section) + 1);
        const ChangeMarks::Row mark = m_marks ? m_marks->row(sourceRow(section)) : ChangeMarks::Row::unchanged;
        if (role == Qt::DisplayRole) {
            if (!m_marks)
                return number;
            // Unmarked rows are padded by a figure space, about a mark's width: the header takes
            // its width from a sample of rows, which may hold no mark.
            const QString lead = mark == ChangeMarks::Row::unchanged ? QStringLiteral("\u2007") : markText(mark);
            // For example "+ 12" for an added row, or the padding then " 12" for an unmarked one.
            return QString(lead + QLatin1Char(' ') + QString::number(number));
        }
        if (role == Qt::ToolTipRole && mark != ChangeMarks::Row::unchanged) {
            return mark == ChangeMarks::Row::added     ? tr("Added since the tick before")
                 : mark == ChangeMarks::Row::removed ? tr("Gone since the tick before")
                                                     : tr("Changed since the tick before");
        }
        return {};
    }
    if (section < 0 || section >= columnCount())
        return {};
    const QString title = toQString(m_table->columnName(tableColumn(section)));
    if (role == Qt::DisplayRole)
        return title;
    if (role == Qt::ToolTipRole) {
        const auto f = m_filters.find(section);
        if (f == m_filters.end())
            return title;
        const ColumnFilter &filter = f->second;
        if (isValueFilter(filter.kind)) {
            // A between filter shows both bounds, giving for example: Filter: between "3" and "9"
            // (value).
            const QString operands = filter.kind == FilterKind(Comparison::between)
                ? tr("\"%1\" and \"%2\"").arg(filter.text, filter.upper) : QStringLiteral("\"%1\"").arg(filter.text);
            return tr("%1\nFilter: %2 %3 (value)").arg(title, kindText(filter.kind), operands);
        }
        // Text filters read, for example: Filter: contains "ab" (match case).
        return tr("%1\nFilter: %2 \"%3\"%4")
            .arg(title, kindText(filter.kind), filter.text, filter.matchCase ? tr(" (match case)") : QString());
    }
    return {};
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Every valid cell is editable; setData keeps the edit apart from the shared table.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

void DataGridModel::sort(int column, Qt::SortOrder order)
{
    // A view that takes the model (a new frozen pane) re-applies the order its indicator shows:
    // the order in force keeps its kind, and a value sort stays one.
    const bool inForce = column == m_sortColumn && (column < 0 || order == m_sortOrder);
    sort(column, order, inForce ? m_sortKind : SortKind::text);
}

void DataGridModel::sort(int column, Qt::SortOrder order, SortKind kind)
{
    if (column < -1 || column >= columnCount())
        return;
    // Unsorted is normalized to one order and kind, so clearing twice compares equal below and
    // does nothing the second time.
    if (column == -1) {
        order = Qt::AscendingOrder;
        kind = SortKind::text;
    }
    // Without pending edits on the sorted column, an identical request costs nothing.
    if (column == m_sortColumn && order == m_sortOrder && kind == m_sortKind && !m_sortStale)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    m_sortKind = kind;
    updateRows();
}

void DataGridModel::setFind(const QString &text, const QList<int> &columns)
{
    // While the text is empty, column changes alone need no recompute.
    if (text == m_findText && (text.isEmpty() || columns == m_findColumns))
        return;
    m_findText = text;
    m_findColumns = columns;
    updateRows();
}

bool DataGridModel::setFilter(int column, const ColumnFilter &filter)
{
    if (column < 0 || column >= columnCount())
        return false;
    // An invalid regular expression is rejected with false and leaves every filter unchanged.
    if (filter.kind == FilterKind(TextMatch::regularExpression) && !regexError(filter.text, filter.matchCase).isEmpty())
        return false;
    const auto it = m_filters.find(column);
    // An identical filter reports success without recomputing.
    if (it != m_filters.end() && it->second == filter)
        return true;
    m_filters[column] = filter;
    updateRows();
    // The column's tooltip lists its filter, so the header is refreshed.
    emit headerDataChanged(Qt::Horizontal, column, column);
    return true;
}

void DataGridModel::resetFilter(int column)
{
    // erase returns 0 when the column had no filter, and then nothing changes.
    if (m_filters.erase(column) == 0)
        return;
    updateRows();
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void DataGridModel::resetAllFilters()
{
    if (m_filters.empty())
        return;
    m_filters.clear();
    updateRows();
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

std::optional<ColumnFilter> DataGridModel::filter(int column) const
{
    const auto it = m_filters.find(column);
    return it == m_filters.end() ? std::nullopt : std::optional(it->second);
}

void DataGridModel::updateRows()
{
    const bool wasBusy = isBusy();
    // Only one job is current; the previous one is abandoned before the new one is built.
    cancelJob();
    auto job = std::make_shared<Job>();
    // The model's columns in the table the order is for: this one, or the one setTable was given
    // (whose order starts afresh: no edits, every step computed).
    const Swap *swap = m_swap.get();
    // Maps a model column to a column of the job's table. It gives none for -1 or out of range,
    // and none for a column the incoming table lacks.
    const auto inTable = [this, swap](int column) -> std::optional<std::size_t> {
        if (column < 0 || column >= columnCount())
            return std::nullopt;
        return swap ? swap->carried[static_cast<std::size_t>(column)] : std::optional(tableColumn(column));
    };
    const auto editsOf = [this, swap](int column) {
        // The edits are copied, since the job may outlive them. They are indexed by rows of the
        // current table, so a new table starts with none.
        return swap ? ColumnEdits() : m_edits[static_cast<std::size_t>(column)];
    };
    job->table = swap ? swap->table : m_table;
    // Resorting is needed for a new table, for edits on the sort column, or when the requested
    // sort differs from the last completed one.
    job->resort = swap || m_sortStale || m_sortColumn != m_sortedColumn || m_sortOrder != m_sortedOrder
        || m_sortKind != m_sortedKind;
    if (const std::optional<std::size_t> sortColumn = inTable(m_sortColumn)) {
        job->sortColumn = static_cast<int>(*sortColumn);
        job->modelSortColumn = m_sortColumn;
        job->sortOrder = m_sortOrder;
        job->sortKind = m_sortKind;
        if (job->resort)
            job->sortEdits = editsOf(m_sortColumn);
    }
    // Otherwise the last completed order is filtered again; when it is null the job starts from
    // the identity order.
    if (!job->resort)
        job->sorted = m_sorted;
    for (const auto &[column, f] : m_filters) {
        if (const std::optional<std::size_t> c = inTable(column))
            job->filters.push_back({f, *c, editsOf(column)});
    }
    if (m_changesOnly)
        job->onlyChanged = swap ? m_swapMarks : m_marks;
    job->findText = m_findText;
    if (!m_findText.isEmpty()) {
        for (int column : m_findColumns) {
            if (const std::optional<std::size_t> c = inTable(column))
                job->findColumns.emplace_back(*c, editsOf(column));
        }
        // The new table's own columns show, so they are searched too.
        if (swap) {
            for (const std::size_t c : swap->added)
                job->findColumns.emplace_back(c, ColumnEdits());
        }
    }
    // The row count decides between inline and background work. With a key, both tables' key maps
    // are built, so the larger count is used.
    std::size_t rows = job->table->rowCount();
    if (swap) {
        job->swap = m_swap;
        job->oldTable = m_table;
        job->key = swap->key;
        if (job->key)
            rows = std::max(rows, m_table->rowCount());
    }
    // The job now carries the current edits. cancelJob sets the flag again if the job never
    // finishes.
    m_sortStale = false;

    if (rows < m_backgroundRows) {
        job->run();
        finishJob(job);
        // Only a busy-to-idle transition is reported.
        if (wasBusy)
            emit busyChanged(false);
        return;
    }
    m_job = job;
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        // A finished job that was cancelled or replaced is dropped, and its rows never apply.
        if (m_job != job)
            return; // superseded
        m_job.reset();
        finishJob(job);
        emit busyChanged(false);
    });
    watcher->setFuture(onWorkPool([job] { job->run(); }));
    // Consecutive background jobs report busy only once.
    if (!wasBusy)
        emit busyChanged(true);
}

void DataGridModel::cancelJob()
{
    if (!m_job)
        return;
    m_job->cancelled = true;
    // Its sort never arrives: the next request sorts again, with the edits made since.
    if (m_job->resort)
        m_sortStale = true;
    m_job.reset();
}

void DataGridModel::finishJob(const std::shared_ptr<Job> &job)
{
    if (job->swap) {
        // A swap job's result includes its sort and is applied whole by applySwap.
        applySwap(job);
        return;
    }
    if (job->resort) {
        m_sorted = std::move(job->sorted);
        // The order records what it was computed for, so a later updateRows can reuse it instead
        // of resorting.
        m_sortedColumn = job->modelSortColumn;
        m_sortedOrder = job->sortOrder;
        m_sortedKind = job->sortKind;
    }
    applyRows(std::move(job->rows));
}

void DataGridModel::applyRows(std::vector<std::uint32_t> rows)
{
    // Persistent indexes (selection, current cell, open editors) follow their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The window keeps its place as far as the new count allows. As many rows stay known to the
    // views as before, and at least every row a persistent index moves to; more come in steps.
    const std::size_t windowRows = std::min(rows.size(), m_windowRows);
    // The window keeps its start where possible. With 500 rows, 200 window rows and an old start
    // of 400, the start becomes 300. With fewer rows than the window, it becomes 0.
    const std::size_t start = std::min(m_windowStart, rows.size() - windowRows);
    std::size_t shown = std::max(static_cast<std::size_t>(m_shown), kRevealRows);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        // One pass over the new window finds the few rows that persistent indexes hold; a table-sized
        // map of positions would cost the UI thread a memset and page faults of 4 bytes a row.
        std::vector<std::uint64_t> wanted((m_table->rowCount() + 63) / 64);
        for (const QModelIndex &index : from) {
            // sourceRow still reads the old order here, because m_rows is replaced only further
            // down.
            const std::uint32_t source = sourceRow(index.row());
            // Row 130 sets bit 2 of word 2.
            wanted[source / 64] |= std::uint64_t{1} << (source % 64);
        }
        std::unordered_map<std::uint32_t, int> position;
        // Only the new window is searched. Indexes whose rows fall outside it become invalid.
        for (std::size_t i = start; i < start + windowRows; ++i) {
            const std::uint32_t source = rows[i];
            if ((wanted[source / 64] >> (source % 64)) & 1)
                position.emplace(source, static_cast<int>(i - start));
        }
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &index : from) {
            const auto it = position.find(sourceRow(index.row()));
            to.append(it == position.end() ? QModelIndex() : createIndex(it->second, index.column()));
            if (it != position.end())
                shown = std::max(shown, static_cast<std::size_t>(it->second) + 1);
        }
        changePersistentIndexList(from, to);
    }
    m_rows = std::move(rows);
    // From here m_rows always holds the order, even when it equals the table order.
    m_identity = false;
    m_windowStart = start;
    // Clamped so no more rows are shown than the window holds.
    m_shown = static_cast<int>(std::min(windowRows, shown));
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (isRevealing())
        startReveal();
    else
        m_revealTimer->stop();
}

void DataGridModel::setTable(std::shared_ptr<const ParsedTable> table, std::optional<RowKey> key,
                             std::shared_ptr<const ChangeMarks> marks)
{
    if (!table)
        table = std::make_shared<const ParsedTable>();
    // Asking for the shown table again drops any pending swap and recomputes for the current table
    // with the requests made since.
    if (table == m_table) {
        // Back to the table that shows: what was asked of it meanwhile still applies.
        if (m_swap) {
            m_swap.reset();
            m_swapMarks.reset();
            updateRows();
        }
        setChangeMarks(std::move(marks));
        return;
    }
    // The marks are checked against the incoming table, since they show with it.
    m_swapMarks = fitting(std::move(marks), *table);
    auto swap = std::make_shared<Swap>();
    swap->table = std::move(table);
    // A key column that either table lacks would match no row at all: the rows keep their places.
    const auto hasColumn = [](const ParsedTable &t, const std::string &name) {
        for (std::size_t c = 0; c < t.columnCount(); ++c) {
            if (t.columnName(c) == name)
                return true;
        }
        return false;
    };
    if (key && std::all_of(key->columns.begin(), key->columns.end(), [&](const std::string &name) {
            return hasColumn(*m_table, name) && hasColumn(*swap->table, name);
        }))
        swap->key = std::move(key);
    // Columns are matched by name to the first unused match, so duplicate names pair up in order.
    // Old columns [a, b, a] against new [a, x, a] give carried [0, none, 2] and added [1].
    std::vector<bool> taken(swap->table->columnCount());
    for (const std::size_t column : m_columns) {
        const std::string &name = m_table->columnName(column);
        std::optional<std::size_t> found;
        for (std::size_t c = 0; c < taken.size() && !found; ++c) {
            if (!taken[c] && swap->table->columnName(c) == name) {
                taken[c] = true;
                found = c;
            }
        }
        swap->carried.push_back(found);
    }
    for (std::size_t c = 0; c < taken.size(); ++c) {
        if (!taken[c])
            swap->added.push_back(c);
    }
    // A newer request replaces any pending swap; updateRows cancels the older job.
    m_swap = std::move(swap);
    updateRows();
}

void DataGridModel::setChangeMarks(std::shared_ptr<const ChangeMarks> marks)
{
    // Marks for a pending table are only stored, and take effect when applySwap runs. They trigger
    // a recompute only when changes-only is on.
    if (m_swap) {
        // For the table on its way: they show with it.
        marks = fitting(std::move(marks), *m_swap->table);
        if (marks == m_swapMarks)
            return;
        m_swapMarks = std::move(marks);
        if (m_changesOnly)
            updateRows();
        return;
    }
    marks = fitting(std::move(marks), *m_table);
    if (marks == m_marks)
        return;
    m_marks = std::move(marks);
    if (m_changesOnly)
        updateRows();
    // The marks change backgrounds, text colour, font and row headers, so all visible cells and
    // row headers are refreshed.
    repaintMarks();
    emit changeMarksChanged();
}

void DataGridModel::setChangesOnly(bool on)
{
    if (on == m_changesOnly)
        return;
    m_changesOnly = on;
    // Without marks, changes-only changes no row, so there is nothing to recompute.
    if (m_marks || m_swapMarks)
        updateRows();
}

void DataGridModel::repaintMarks()
{
    if (rowCount() == 0)
        return;
    if (columnCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole});
    emit headerDataChanged(Qt::Vertical, 0, rowCount() - 1);
}

const std::shared_ptr<const ParsedTable> &DataGridModel::latestTable() const
{
    // The table a swap is heading for if one is pending, else the shown one.
    return m_swap ? m_swap->table : m_table;
}

void DataGridModel::applySwap(const std::shared_ptr<Job> &job)
{
    const std::shared_ptr<const Swap> swap = std::exchange(m_swap, nullptr);
    Carry carry;
    carry.oldTable = m_table;
    carry.oldKeys = job->oldKeys;
    carry.newKeys = job->newKeys;
    std::vector<std::size_t> kept;
    // The numbers are worked through for carried [0, none, 2]: columnAfter becomes [0, -1, 1] and
    // kept becomes [0, 2].
    for (const std::optional<std::size_t> &column : swap->carried) {
        carry.columnAfter.push_back(column ? static_cast<int>(kept.size()) : -1);
        if (column)
            kept.push_back(*column);
    }
    // Points at a local, valid only until it is cleared below. Listeners of tableAboutToBeReplaced
    // and tableReplaced may call carriedRows and carriedColumn meanwhile.
    m_carry = &carry;
    emit tableAboutToBeReplaced();

    // The columns the new table lacks go first, while the old table still shows.
    for (int last = columnCount() - 1; last >= 0; --last) {
        if (swap->carried[static_cast<std::size_t>(last)])
            continue;
        int first = last;
        while (first > 0 && !swap->carried[static_cast<std::size_t>(first - 1)])
            --first;
        dropColumns(first, last);
        last = first;
    }

    // The rows, in one layout change under the same columns; persistent indexes follow their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    std::vector<std::size_t> fromRows;
    fromRows.reserve(static_cast<std::size_t>(from.size()));
    for (const QModelIndex &index : from)
        fromRows.push_back(m_windowStart + static_cast<std::size_t>(index.row()));
    // Captured before the state is replaced, for mapRows.
    carry.oldViewRowCount = viewRowCount();
    carry.oldIdentity = m_identity;
    carry.oldRows = std::move(m_rows);
    m_table = job->table;
    m_marks = std::move(m_swapMarks);
    m_columns = std::move(kept);
    // Edits belonged to the old table's rows, so every column starts without any.
    m_edits.assign(m_columns.size(), ColumnEdits());
    m_sorted = std::move(job->sorted);
    // The job sorted the new table by the current sort, so it counts as done.
    m_sortedColumn = m_sortColumn;
    m_sortedOrder = m_sortOrder;
    m_sortedKind = m_sortKind;
    m_sortStale = false;
    m_rows = std::move(job->rows);
    m_identity = false;
    const std::size_t windowRows = std::min(m_rows.size(), m_windowRows);
    // Same clamping as applyRows: the start moves back only as far as the new row count needs.
    m_windowStart = std::min(m_windowStart, m_rows.size() - windowRows);
    std::size_t shown = std::max(static_cast<std::size_t>(m_shown), kRevealRows);
    // mapRows reads the new order through viewSource, so it must run after m_table and m_rows are
    // replaced.
    const std::vector<std::optional<std::size_t>> moved = mapRows(carry, fromRows);
    QModelIndexList to;
    to.reserve(from.size());
    for (qsizetype i = 0; i < from.size(); ++i) {
        const std::optional<std::size_t> row = moved[static_cast<std::size_t>(i)];
        // A carried row gets an index only if it lands inside the window; otherwise the index
        // becomes invalid.
        if (row && *row >= m_windowStart && *row < m_windowStart + windowRows) {
            to.append(createIndex(static_cast<int>(*row - m_windowStart), from[i].column()));
            shown = std::max(shown, *row - m_windowStart + 1);
        } else {
            to.append(QModelIndex());
        }
    }
    m_shown = static_cast<int>(std::min(windowRows, shown));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);

    // Its new columns go at the end.
    if (!swap->added.empty()) {
        const int first = columnCount();
        beginInsertColumns({}, first, first + static_cast<int>(swap->added.size()) - 1);
        for (const std::size_t column : swap->added) {
            m_columns.push_back(column);
            m_edits.emplace_back();
            if (!m_findText.isEmpty())
                m_findColumns.append(columnCount() - 1);
        }
        endInsertColumns();
    }

    emit tableReplaced();
    emit changeMarksChanged();
    // The Carry is a local, so the pointer must not outlive this call.
    m_carry = nullptr;
    if (isRevealing())
        startReveal();
    else
        m_revealTimer->stop();
}

void DataGridModel::dropColumns(int first, int last)
{
    beginRemoveColumns({}, first, last);
    const int count = last - first + 1;
    m_columns.erase(m_columns.begin() + first, m_columns.begin() + last + 1);
    m_edits.erase(m_edits.begin() + first, m_edits.begin() + last + 1);
    // For first 1 and last 2 (count 2): column 0 stays 0, columns 1 and 2 give -1, and column 3
    // becomes 1.
    const auto after = [first, last, count](int column) { return column < first ? column : column > last ? column - count : -1; };
    std::map<int, ColumnFilter> filters;
    for (auto &[column, filter] : m_filters) {
        if (after(column) >= 0)
            filters.emplace(after(column), std::move(filter));
    }
    m_filters = std::move(filters);
    m_sortColumn = after(m_sortColumn);
    // Dropping the sort column returns to table order.
    if (m_sortColumn < 0) {
        m_sortOrder = Qt::AscendingOrder;
        m_sortKind = SortKind::text;
    }
    // A dropped sorted column becomes -1, so the next updateRows resorts.
    m_sortedColumn = after(m_sortedColumn);
    QList<int> find;
    for (const int column : m_findColumns) {
        if (after(column) >= 0)
            find.append(after(column));
    }
    m_findColumns = std::move(find);
    endRemoveColumns();
}

std::vector<std::optional<std::size_t>> DataGridModel::mapRows(const Carry &carry,
                                                               const std::vector<std::size_t> &oldViewRows) const
{
    std::vector<std::optional<std::size_t>> result(oldViewRows.size());
    const std::size_t count = viewRowCount();
    // Without keys, rows keep their place. With a new count of 200, old row 150 stays 150 and old
    // row 250 maps to none.
    if (!carry.newKeys) {
        for (std::size_t i = 0; i < oldViewRows.size(); ++i) {
            if (oldViewRows[i] < count)
                result[i] = oldViewRows[i];
        }
        return result;
    }
    // Old view row -> old table row -> new table row by key -> its place in the new order, found
    // in one pass over the order for the few rows asked for.
    std::vector<std::optional<std::uint32_t>> sources(oldViewRows.size());
    // m_table is the new table here, so the bits index new table rows.
    std::vector<std::uint64_t> wanted((m_table->rowCount() + 63) / 64);
    bool any = false;
    for (std::size_t i = 0; i < oldViewRows.size(); ++i) {
        // Positions past the old view's end had no row to carry.
        if (oldViewRows[i] >= carry.oldViewRowCount)
            continue;
        // The old table row's key is looked up among the new table's rows.
        const std::size_t found = carry.newKeys->find(*carry.oldKeys, carry.oldSource(oldViewRows[i]));
        if (found != KeyedRows::npos)
            sources[i] = static_cast<std::uint32_t>(found);
        if (sources[i]) {
            wanted[*sources[i] / 64] |= std::uint64_t{1} << (*sources[i] % 64);
            any = true;
        }
    }
    // When no row was found by key, every result stays none and the scan is skipped.
    if (!any)
        return result;
    std::unordered_map<std::uint32_t, std::size_t> position;
    // One pass over the whole new order finds the places of the wanted rows.
    for (std::size_t v = 0; v < count; ++v) {
        const std::uint32_t source = viewSource(v);
        if ((wanted[source / 64] >> (source % 64)) & 1)
            position.emplace(source, v);
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (!sources[i])
            continue;
        const auto it = position.find(*sources[i]);
        if (it != position.end())
            result[i] = it->second;
    }
    return result;
}

bool DataGridModel::isCarryingByKey() const
{
    // True only during applySwap's signals, and only when rows move by key.
    return m_carry && m_carry->newKeys;
}

std::vector<std::optional<std::size_t>> DataGridModel::carriedRows(const std::vector<std::size_t> &oldViewRows) const
{
    if (!m_carry)
        return std::vector<std::optional<std::size_t>>(oldViewRows.size());
    return mapRows(*m_carry, oldViewRows);
}

int DataGridModel::carriedColumn(int oldColumn) const
{
    // Outside a swap, or for an index the old model did not have, the answer is -1.
    if (!m_carry || oldColumn < 0 || oldColumn >= static_cast<int>(m_carry->columnAfter.size()))
        return -1;
    return m_carry->columnAfter[static_cast<std::size_t>(oldColumn)];
}

std::size_t DataGridModel::memoryBytes() const
{
    // An estimate: the model object, both orders' capacity and the edit maps. The shared tables
    // are not counted.
    std::size_t bytes = sizeof(*this) + ((m_sorted ? m_sorted->capacity() : 0) + m_rows.capacity()) * sizeof(std::uint32_t);
    for (const ColumnEdits &e : m_edits) {
        // Each edit map counts one pointer per bucket, and each entry its key, string object,
        // string heap and two pointers of node overhead.
        bytes += e.bucket_count() * sizeof(void *);
        for (const auto &[row, text] : e)
            bytes += sizeof(row) + sizeof(text) + text.capacity() + 2 * sizeof(void *);
    }
    return bytes;
}
