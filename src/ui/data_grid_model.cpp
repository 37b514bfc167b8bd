#include "ui/data_grid_model.h"

#include <numeric>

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
    }
    return {};
}

QString toQString(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

DataGridModel::DataGridModel(std::shared_ptr<const ParsedTable> table, QObject *parent)
    : QAbstractTableModel(parent), m_table(table ? std::move(table) : std::make_shared<const ParsedTable>()),
      m_edits(m_table->columnCount()), m_rows(m_table->rowCount())
{
    std::iota(m_rows.begin(), m_rows.end(), std::uint32_t{0});
}

int DataGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DataGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_table->columnCount());
}

std::string_view DataGridModel::text(int row, int column) const
{
    return columnText(column)(m_rows[static_cast<std::size_t>(row)]);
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
            return section + 1;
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
        return tr("%1\nFilter: %2 \"%3\"%4")
            .arg(title, kindText(f->second.kind), f->second.text,
                 f->second.matchCase ? tr(" (match case)") : QString());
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
    if (column < -1 || column >= columnCount())
        return;
    if (column == -1)
        order = Qt::AscendingOrder;
    if (column == m_sortColumn && order == m_sortOrder && !m_sortStale)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    updateRows(true);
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
    updateRows(m_sortStale);
    emit headerDataChanged(Qt::Horizontal, column, column);
    return true;
}

void DataGridModel::resetFilter(int column)
{
    if (m_filters.erase(column) == 0)
        return;
    updateRows(m_sortStale);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void DataGridModel::resetAllFilters()
{
    if (m_filters.empty())
        return;
    m_filters.clear();
    updateRows(m_sortStale);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

std::optional<ColumnFilter> DataGridModel::filter(int column) const
{
    const auto it = m_filters.find(column);
    return it == m_filters.end() ? std::nullopt : std::optional(it->second);
}

void DataGridModel::updateRows(bool resort)
{
    std::vector<std::uint32_t> all(m_table->rowCount());
    if (resort || m_sortStale) {
        m_sortStale = false;
        if (m_sortColumn < 0) {
            m_sorted = {};
        } else {
            std::iota(all.begin(), all.end(), std::uint32_t{0});
            m_sorted = sortRows(std::move(all), columnText(m_sortColumn), m_sortOrder == Qt::DescendingOrder);
            all = {};
        }
    }
    const std::vector<std::uint32_t> *order = &m_sorted;
    if (m_sortColumn < 0) {
        all.resize(m_table->rowCount());
        std::iota(all.begin(), all.end(), std::uint32_t{0});
        order = &all;
    }
    std::vector<BoundFilter> filters;
    for (const auto &[column, f] : m_filters)
        filters.push_back({f, columnText(column)});
    std::vector<std::uint32_t> rows = filterRows(*order, filters);

    // Persistent indexes (selection, current cell, open editors) follow their rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        std::vector<int> position(m_table->rowCount(), -1);
        for (std::size_t i = 0; i < rows.size(); ++i)
            position[rows[i]] = static_cast<int>(i);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &index : from) {
            const int row = position[m_rows[static_cast<std::size_t>(index.row())]];
            to.append(row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        changePersistentIndexList(from, to);
    }
    m_rows = std::move(rows);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::size_t DataGridModel::memoryBytes() const
{
    std::size_t bytes = sizeof(*this) + (m_sorted.capacity() + m_rows.capacity()) * sizeof(std::uint32_t);
    for (const ColumnEdits &e : m_edits) {
        bytes += e.bucket_count() * sizeof(void *);
        for (const auto &[row, text] : e)
            bytes += sizeof(row) + sizeof(text) + text.capacity() + 2 * sizeof(void *);
    }
    return bytes;
}
