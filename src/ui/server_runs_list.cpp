/*
 * Shows the parts of one run, one per server, as a table under a summary line with "Show all" and
 * "Cancel" buttons, and reports which server the user picked. ServerRunsModel holds the parts as
 * shared pointers and turns each into a row of text cells. setRun feeds it on every update of the
 * run. choose and onSelectionChanged both settle m_chosen, enable "Show all" only while a part is
 * chosen, and emit chosen only when the choice changes. m_settingChoice is raised around every
 * selection change made in code, so onSelectionChanged ignores the signals those changes cause.
 */
#include "ui/server_runs_list.h"

#include "ui/grid_status.h"
#include "viewmodels/command_view_model.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The State cell reads "waiting" before the part starts and "running" while it runs, then a cross
// or a tick depending on whether a failure was recorded.
QString stateText(const RunRecord &part)
{
    if (!part.hasStarted())
        return QCoreApplication::translate("ServerRunsModel", "waiting");
    if (part.isRunning())
        return QCoreApplication::translate("ServerRunsModel", "running");
    return part.failure ? QStringLiteral("✗") : QStringLiteral("✓");
}

} // namespace

void ServerRunsModel::setParts(std::vector<std::shared_ptr<const RunRecord>> parts)
{
    // A changed count means rows came or went, so the model resets and views drop their selection.
    // With the same count (3 parts to 3 parts) every cell is repainted in place through
    // dataChanged, and the selection survives.
    if (parts.size() != m_parts.size()) {
        beginResetModel();
        m_parts = std::move(parts);
        endResetModel();
        return;
    }
    m_parts = std::move(parts);
    // With no rows, index(rowCount() - 1, …) would be index(-1, …), so nothing is emitted.
    if (!m_parts.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

int ServerRunsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_parts.size());
}

int ServerRunsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ServerRunsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const RunRecord &part = *m_parts[std::size_t(index.row())];
    // The tooltip carries the whole failure text, while the Failure cell shows only its first
    // line.
    if (role == Qt::ToolTipRole && index.column() == Failure && part.failure)
        return *part.failure;
    if (role == Qt::TextAlignmentRole && (index.column() == Time || index.column() == Rows))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name:
        return part.server ? part.server->name : QString();
    case State:
        return stateText(part);
    case Time:
        // Blank until the part has finished; otherwise the elapsed time in seconds with one
        // decimal, so 1234 ms shows as "1.2 s".
        if (!part.hasStarted() || part.isRunning())
            return QString();
        return QStringLiteral("%1 s").arg(double(part.started.msecsTo(part.ended)) / 1000.0, 0, 'f', 1);
    case Rows:
        return part.rows ? groupedNumber(part.rows->rowCount()) : QString();
    case Failure:
        return part.failure ? part.failure->section(QLatin1Char('\n'), 0, 0) : QString();
    default:
        return {};
    }
}

QVariant ServerRunsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Name:
        return tr("Server");
    case State:
        return tr("State");
    case Time:
        return tr("Time");
    case Rows:
        return tr("Rows");
    case Failure:
        return tr("Failure");
    default:
        return {};
    }
}

ServerRunsList::ServerRunsList(QWidget *parent)
    : QWidget(parent), m_summary(new QLabel(this)), m_showAll(new QPushButton(tr("Show all"), this)),
      m_cancel(new QPushButton(tr("Cancel"), this)), m_view(new QTableView(this)), m_model(new ServerRunsModel(this))
{
    setObjectName(QStringLiteral("serverRuns"));
    m_summary->setObjectName(QStringLiteral("serverSummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_showAll->setObjectName(QStringLiteral("showAllServers"));
    m_showAll->setProperty("variant", QStringLiteral("text"));
    m_showAll->setToolTip(tr("Show the rows and output of every server"));
    m_showAll->setEnabled(false);
    m_cancel->setObjectName(QStringLiteral("cancelServers"));
    m_cancel->setProperty("variant", QStringLiteral("tonal"));
    m_cancel->setToolTip(tr("Stop the command on every server"));
    m_cancel->hide();

    m_view->setObjectName(QStringLiteral("serverList"));
    m_view->setAccessibleName(tr("Servers"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->horizontalHeader()->setHighlightSections(false);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->addWidget(m_summary, 1);
    top->addWidget(m_showAll);
    top->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);

    // setModel gives the view a new selection model, so this connection must come after it.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ServerRunsList::onSelectionChanged);
    connect(m_showAll, &QPushButton::clicked, this, [this] { choose(std::nullopt); });
    connect(m_cancel, &QPushButton::clicked, this, &ServerRunsList::cancelRequested);
}

void ServerRunsList::setRun(const std::shared_ptr<const RunRecord> &run)
{
    // A new run id clears the choice (emitting chosen(nullopt) if one was set), so a row picked in
    // an earlier run does not carry over to another run's parts.
    if (run->id != m_runId) {
        m_runId = run->id;
        choose(std::nullopt);
    }
    // A reset inside setParts clears the selection; the guard keeps that from reaching
    // onSelectionChanged as a user deselection that would drop m_chosen.
    m_settingChoice = true;
    m_model->setParts(run->parts);
    m_settingChoice = false;
    m_summary->setText(serverStatusText(run->serversDone(), run->parts.size(), run->serversFailed()));
    m_cancel->setVisible(run->isRunning());
    // A reset (another number of servers) drops the selection; the choice stays shown.
    if (m_chosen && *m_chosen < run->parts.size() && !m_view->selectionModel()->isRowSelected(int(*m_chosen), {})) {
        m_settingChoice = true;
        m_view->selectRow(int(*m_chosen));
        m_settingChoice = false;
    }
}

std::optional<QString> ServerRunsList::chosenServer() const
{
    // Gives nothing when no part is chosen, when the index is past the current parts, or when the
    // chosen part has no server.
    if (!m_chosen || *m_chosen >= m_model->parts().size() || !m_model->parts()[*m_chosen]->server)
        return std::nullopt;
    return m_model->parts()[*m_chosen]->server->name;
}

void ServerRunsList::choose(std::optional<std::size_t> part)
{
    // An out-of-range index counts as no choice, so choosing 5 among 3 parts clears the selection.
    if (part && *part >= m_model->parts().size())
        part.reset();
    m_settingChoice = true;
    if (part)
        m_view->selectRow(int(*part));
    else
        m_view->clearSelection();
    m_settingChoice = false;
    // The view is brought in line with the choice even when it has not changed; only the signal is
    // skipped.
    if (part == m_chosen)
        return;
    m_chosen = part;
    m_showAll->setEnabled(m_chosen.has_value());
    emit chosen(m_chosen);
}

void ServerRunsList::onSelectionChanged()
{
    // Skips selection changes made by setRun or choose.
    if (m_settingChoice)
        return;
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    std::optional<std::size_t> part;
    // With single selection the first selected row is the only one; an empty selection means no
    // choice.
    if (!rows.isEmpty())
        part = std::size_t(rows.first().row());
    if (part == m_chosen)
        return;
    m_chosen = part;
    m_showAll->setEnabled(m_chosen.has_value());
    emit chosen(m_chosen);
}
