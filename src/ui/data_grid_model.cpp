#include "ui/data_grid_model.h"

#include "utils/on_work_pool.h"

#include <QFutureWatcher>

#include <numeric>
#include <unordered_map>

namespace {

QString kindText(FilterKind kind)
{
    switch (kind) {
    case FilterKind::Contains:
        return DataGridModel::tr("contains");
    case FilterKind::Equals:
        return DataGridModel::tr("equals");
    case FilterKind::StartsWith:
        return DataGridModel::tr("starts with");
    case FilterKind::EndsWith:
        return DataGridModel::tr("ends with");
    case FilterKind::RegularExpression:
        return DataGridModel::tr("matches");
    case FilterKind::NotContains:
        return DataGridModel::tr("does not contain");
    case FilterKind::ValueEqual:
        return QStringLiteral("=");
    case FilterKind::ValueNotEqual:
        return QStringLiteral("≠");
    case FilterKind::ValueLess:
        return QStringLiteral("<");
    case FilterKind::ValueLessEqual:
        return QStringLiteral("≤");
    case FilterKind::ValueGreater:
        return QStringLiteral(">");
    case FilterKind::ValueGreaterEqual:
        return QStringLiteral("≥");
    case FilterKind::ValueBetween:
        return DataGridModel::tr("between");
    }
    return {};
}

QString toQString(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::vector<std::uint32_t> allRows(std::size_t count)
{
    std::vector<std::uint32_t> rows(count);
    std::iota(rows.begin(), rows.end(), std::uint32_t{0});
    return rows;
}

} // namespace

// One computation of the view's rows. It owns copies of everything it reads but the shared,
// read-only table, so it may run on a worker while the user edits cells or the grid goes away.
struct DataGridModel::Job {
    std::shared_ptr<const ParsedTable> table;
    bool resort = false;
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    SortKind sortKind = SortKind::Text;
    ColumnEdits sortEdits;
    std::shared_ptr<const std::vector<std::uint32_t>> sorted; // the order to filter when not resorting
    struct Filter {
        ColumnFilter filter;
        std::size_t column;
        ColumnEdits edits;
    };
    std::vector<Filter> filters;
    QString findText;
    std::vector<std::pair<std::size_t, ColumnEdits>> findColumns;
    std::atomic_bool cancelled{false};

    std::vector<std::uint32_t> rows;

    void run()
    {
        if (resort) {
            const auto sort = sortKind == SortKind::Value ? sortRowsByValue : sortRows;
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
            if (!bound.empty() || !find.text.isEmpty())
                rows = filterRows(rows, bound, &cancelled, &find);
        }
    }
};

DataGridModel::DataGridModel(std::shared_ptr<const ParsedTable> table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table ? std::move(table) : std::make_shared<const ParsedTable>()),
      m_edits(m_table->columnCount())
{
    // A timer, not a posted call: waiting paints and input go first at every step.
    m_revealTimer = new QTimer(this);
    connect(m_revealTimer, &QTimer::timeout, this, &DataGridModel::revealStep);
    m_shown = static_cast<int>(std::min(windowRowCount(), kRevealRows));
    if (isRevealing())
        startReveal();
}

DataGridModel::~DataGridModel()
{
    cancelJob();
}

int DataGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

std::vector<std::uint32_t> DataGridModel::viewRows() const
{
    if (!m_identity)
        return m_rows;
    return allRows(m_table->rowCount());
}

void DataGridModel::revealStep()
{
    const auto from = static_cast<std::size_t>(m_shown);
    const std::size_t to = std::min(windowRowCount(), from + kRevealRows);
    if (to > from) {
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
    while (isRevealing())
        revealStep();
}

void DataGridModel::setWindowStart(std::size_t start)
{
    start = windowStartFor(start);
    if (start == m_windowStart)
        return;
    revealAll();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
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
    m_windowRows = std::max<std::size_t>(rows, 1);
    m_windowStart = 0;
    m_shown = static_cast<int>(std::min(windowRowCount(), kRevealRows));
    endResetModel();
    if (isRevealing())
        startReveal();
}

int DataGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_table->columnCount());
}

std::string_view DataGridModel::viewText(std::size_t viewRow, int column) const
{
    return columnText(column)(viewSource(viewRow));
}

ColumnText DataGridModel::columnText(int column) const
{
    return ColumnText(*m_table, static_cast<std::size_t>(column), m_edits[static_cast<std::size_t>(column)]);
}

QVariant DataGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return toQString(text(index.row(), index.column()));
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
    if (edited == m_table->cell(row, column))
        edits.erase(row);
    else
        edits[row] = std::move(edited);
    if (index.column() == m_sortColumn)
        m_sortStale = true;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant DataGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical) {
        if (role == Qt::DisplayRole && section >= 0 && section < rowCount())
            return static_cast<qulonglong>(windowStart() + static_cast<std::size_t>(section) + 1);
        return {};
    }
    if (section < 0 || section >= columnCount())
        return {};
    const QString title = toQString(m_table->columnName(static_cast<std::size_t>(section)));
    if (role == Qt::DisplayRole)
        return title;
    if (role == Qt::ToolTipRole) {
        const auto f = m_filters.find(section);
        if (f == m_filters.end())
            return title;
        const ColumnFilter &filter = f->second;
        if (isValueFilter(filter.kind)) {
            const QString operands = filter.kind == FilterKind::ValueBetween
                ? tr("\"%1\" and \"%2\"").arg(filter.text, filter.upper) : QStringLiteral("\"%1\"").arg(filter.text);
            return tr("%1\nFilter: %2 %3 (value)").arg(title, kindText(filter.kind), operands);
        }
        return tr("%1\nFilter: %2 \"%3\"%4")
            .arg(title, kindText(filter.kind), filter.text, filter.matchCase ? tr(" (match case)") : QString());
    }
    return {};
}

Qt::ItemFlags DataGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemNeverHasChildren;
}

void DataGridModel::sort(int column, Qt::SortOrder order)
{
    // A view that takes the model (a new frozen pane) re-applies the order its indicator shows:
    // the order in force keeps its kind, and a value sort stays one.
    const bool inForce = column == m_sortColumn && (column < 0 || order == m_sortOrder);
    sort(column, order, inForce ? m_sortKind : SortKind::Text);
}

void DataGridModel::sort(int column, Qt::SortOrder order, SortKind kind)
{
    if (column < -1 || column >= columnCount())
        return;
    if (column == -1) {
        order = Qt::AscendingOrder;
        kind = SortKind::Text;
    }
    if (column == m_sortColumn && order == m_sortOrder && kind == m_sortKind && !m_sortStale)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    m_sortKind = kind;
    updateRows();
}

void DataGridModel::setFind(const QString &text, const QList<int> &columns)
{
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
    if (filter.kind == FilterKind::RegularExpression && !regexError(filter.text, filter.matchCase).isEmpty())
        return false;
    const auto it = m_filters.find(column);
    if (it != m_filters.end() && it->second == filter)
        return true;
    m_filters[column] = filter;
    updateRows();
    emit headerDataChanged(Qt::Horizontal, column, column);
    return true;
}

void DataGridModel::resetFilter(int column)
{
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
    cancelJob();
    auto job = std::make_shared<Job>();
    job->table = m_table;
    job->resort = m_sortStale || m_sortColumn != m_sortedColumn || m_sortOrder != m_sortedOrder
        || m_sortKind != m_sortedKind;
    job->sortColumn = m_sortColumn;
    job->sortOrder = m_sortOrder;
    job->sortKind = m_sortKind;
    if (job->resort && m_sortColumn >= 0)
        job->sortEdits = m_edits[static_cast<std::size_t>(m_sortColumn)];
    if (!job->resort)
        job->sorted = m_sorted;
    for (const auto &[column, f] : m_filters)
        job->filters.push_back({f, static_cast<std::size_t>(column), m_edits[static_cast<std::size_t>(column)]});
    job->findText = m_findText;
    if (!m_findText.isEmpty()) {
        for (int column : m_findColumns) {
            if (column >= 0 && column < columnCount())
                job->findColumns.emplace_back(static_cast<std::size_t>(column), m_edits[static_cast<std::size_t>(column)]);
        }
    }
    m_sortStale = false;

    if (m_table->rowCount() < m_backgroundRows) {
        job->run();
        finishJob(job);
        if (wasBusy)
            emit busyChanged(false);
        return;
    }
    m_job = job;
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        if (m_job != job)
            return; // superseded
        m_job.reset();
        finishJob(job);
        emit busyChanged(false);
    });
    watcher->setFuture(onWorkPool([job] { job->run(); }));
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
    if (job->resort) {
        m_sorted = std::move(job->sorted);
        m_sortedColumn = job->sortColumn;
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
    const std::size_t start = std::min(m_windowStart, rows.size() - windowRows);
    std::size_t shown = std::max(static_cast<std::size_t>(m_shown), kRevealRows);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        // One pass over the new window finds the few rows that persistent indexes hold; a table-sized
        // map of positions would cost the UI thread a memset and page faults of 4 bytes a row.
        std::vector<std::uint64_t> wanted((m_table->rowCount() + 63) / 64);
        for (const QModelIndex &index : from) {
            const std::uint32_t source = sourceRow(index.row());
            wanted[source / 64] |= std::uint64_t{1} << (source % 64);
        }
        std::unordered_map<std::uint32_t, int> position;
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
    m_identity = false;
    m_windowStart = start;
    m_shown = static_cast<int>(std::min(windowRows, shown));
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    if (isRevealing())
        startReveal();
    else
        m_revealTimer->stop();
}

std::size_t DataGridModel::memoryBytes() const
{
    std::size_t bytes = sizeof(*this) + ((m_sorted ? m_sorted->capacity() : 0) + m_rows.capacity()) * sizeof(std::uint32_t);
    for (const ColumnEdits &e : m_edits) {
        bytes += e.bucket_count() * sizeof(void *);
        for (const auto &[row, text] : e)
            bytes += sizeof(row) + sizeof(text) + text.capacity() + 2 * sizeof(void *);
    }
    return bytes;
}
