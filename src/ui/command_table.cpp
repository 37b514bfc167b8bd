/*
 * Fills the result area under the command bar: a tick bar on top, then a splitter with the server
 * list, shown only for a run over several servers, beside a stacked area. On every changed() of
 * the view model, build() picks the stack's page: the running line while a command runs with no
 * rows to show yet, the empty page with a reason when there are no rows, otherwise a DataGrid. The
 * grid is made lazily and is kept only while the rows come from the result it was made for,
 * recorded in m_gridResult. A separate chart window is filled by plot() from cells chosen in the
 * grid, and updatePlot() adds each newer finished tick to it. Coroutines check through a QPointer
 * that the table still exists after each await.
 */
#include "ui/command_table.h"

#include "services/plot_series.h"
#include "services/row_keys.h"
#include "ui/data_grid.h"
#include "ui/data_grid_view.h"
#include "ui/elided_label.h"
#include "ui/grid_status.h"
#include "ui/notice_bar.h"
#include "ui/plot_window.h"
#include "ui/row_order.h"
#include "ui/server_runs_list.h"
#include "ui/theme.h"
#include "ui/tick_bar.h"
#include "viewmodels/command_view_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <vector>

CommandTable::CommandTable(CommandViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_ticks(new TickBar(this)), m_splitter(new QSplitter(Qt::Horizontal, this)),
      m_servers(new ServerRunsList(m_splitter)), m_stack(new QStackedLayout), m_runningPage(new QWidget(this)),
      m_runningLine(new ElidedLabel(m_runningPage)), m_cancel(new QPushButton(tr("Cancel"), m_runningPage)),
      m_emptyPage(new QWidget(this)), m_emptyText(new QLabel(tr("No output yet. Run a command."), m_emptyPage)),
      m_emptyReason(new QLabel(m_emptyPage))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The server list (only for a run over several servers) beside the area that shows the
    // running line, the empty text or the grid.
    auto *area = new QWidget(m_splitter);
    area->setLayout(m_stack);
    m_splitter->addWidget(m_servers);
    m_splitter->addWidget(area);
    // The server list keeps its width and the result area takes any extra; neither side can be
    // dragged shut.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setChildrenCollapsible(false);
    m_servers->hide();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_ticks);
    outer->addWidget(m_splitter, 1);
    m_ticks->hide();
    // The tick bar only asks the model; it is set again from the model through changed() and
    // updateTickBar().
    connect(m_ticks, &TickBar::tickRequested, model, [model](std::optional<std::size_t> index) { model->showTick(index); });
    connect(m_ticks, &TickBar::stepRequested, model, [model](int delta) { model->stepTick(delta); });

    m_runningLine->setObjectName(QStringLiteral("runningLine"));
    m_runningLine->setMinimumText(tr("Running: ") + QStringLiteral("…"));
    m_cancel->setObjectName(QStringLiteral("cancelRun"));
    m_cancel->setProperty("variant", QStringLiteral("tonal"));
    m_cancel->setToolTip(tr("Stop the running command"));

    auto *line = new QHBoxLayout;
    line->addWidget(m_runningLine, 0);
    line->addWidget(m_cancel, 0);
    line->addStretch(1);
    auto *running = new QVBoxLayout(m_runningPage);
    running->addLayout(line);
    running->addStretch(1);

    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    m_emptyReason->setObjectName(QStringLiteral("emptyReason"));
    m_emptyReason->setAlignment(Qt::AlignCenter);
    m_emptyReason->setWordWrap(true);
    m_emptyReason->setTextFormat(Qt::PlainText);
    m_emptyReason->setForegroundRole(QPalette::PlaceholderText);
    m_emptyReason->hide();
    auto *empty = new QVBoxLayout(m_emptyPage);
    empty->addStretch(1);
    empty->addWidget(m_emptyText);
    empty->addWidget(m_emptyReason);
    empty->addStretch(1);

    // The running and empty pages stay in the stack; the grid is added after them when it is made
    // and leaves when it is deleted.
    m_stack->addWidget(m_runningPage);
    m_stack->addWidget(m_emptyPage);

    // The Cancel button on the running page and the one in the server list make the same request.
    connect(m_cancel, &QPushButton::clicked, model, [model] { model->cancelRun(); });
    connect(m_servers, &ServerRunsList::cancelRequested, model, [model] { model->cancelRun(); });
    connect(m_servers, &ServerRunsList::chosen, this, [this](std::optional<std::size_t> part) { showChosenServer(part, true); });
    connect(model, &CommandViewModel::changed, this, &CommandTable::build);
    build();
}

CommandTable::~CommandTable() = default;

void CommandTable::build()
{
    // These run before any early return, so the tick bar and an open chart follow every change
    // even while the running or empty page shows.
    updateTickBar();
    updatePlot();
    const std::shared_ptr<const RunRecord> run = m_model->latestRun();
    // A run over several servers counts only when it has parts, so the list never shows empty.
    const bool several = run && run->coversSeveralServers() && !run->parts.empty();
    if (several)
        m_servers->setRun(run);
    m_servers->setVisible(several);
    const std::shared_ptr<const ParsedTable> &rows = m_model->rows();
    const std::optional<QString> &command = m_model->currentCommand();
    // The grid belongs to one result: anything else drops it, and its memory with it. Newer rows
    // of its result take its table, keeping its view, rows matched by the command's row key.
    if (m_grid && m_grid->latestTable() != rows) {
        // Kept only for newer, non-empty rows of the same result: rows that are null or empty, or
        // that come from another result, delete the grid, and the next non-empty rows make a fresh
        // one.
        if (rows && !rows->empty() && m_model->rowsResult() == m_gridResult) {
            m_grid->setTable(rows, m_model->rowKey(), m_model->changeMarks());
        } else {
            delete m_grid;
            m_grid = nullptr;
        }
    }
    // A run over several servers shows the rows of those that have ended while the rest run; a
    // watch comparing its ticks shows the last tick's while the next one runs.
    const bool rowsSoFar = several && rows && !rows->empty();
    // While some servers still run and rows are already shown, the running page stays hidden, so
    // cancelling moves to the server list's button.
    m_servers->cancelButton()->setVisible(several && run->isRunning() && rowsSoFar);
    // The running page is used only when nothing can be shown yet: no rows so far from several
    // servers and no watch ticks on display.
    if (m_model->isRunning() && command && !rowsSoFar && !m_model->showsTicks()) {
        // Green that reads on the current scheme, which may have changed since the last run.
        const QColor green = Theme::current().dark ? QColor(0x81, 0xc7, 0x84) : QColor(0x2e, 0x7d, 0x32);
        m_runningLine->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(green.name()));
        m_runningLine->setText(tr("Running: ") + *command);
        m_runningLine->setToolTip(m_runningLine->text());
        m_cancel->setEnabled(true);
        m_stack->setCurrentWidget(m_runningPage);
        return;
    }
    m_runningLine->clear();
    if (!rows || rows->empty()) {
        const QString reason = emptyReason();
        m_emptyReason->setText(reason);
        m_emptyReason->setVisible(!reason.isEmpty());
        m_stack->setCurrentWidget(m_emptyPage);
        return;
    }
    // A grid made here is new: it needs its focus order set and may need the server filter chosen
    // before it existed.
    const bool fresh = !m_grid;
    if (fresh) {
        m_grid = new DataGrid(rows, this);
        m_gridResult = m_model->rowsResult();
        m_grid->setObjectName(QStringLiteral("dataGrid"));
        connect(m_grid, &DataGrid::rowKeyColumnsRequested, this, &CommandTable::chooseRowKey);
        m_stack->addWidget(m_grid);
        // A widget made now joins the end of the window's tab order: put the grid where it shows,
        // after the last control before this table.
        for (QWidget *w = previousInFocusChain(); w && w != this; w = w->previousInFocusChain()) {
            if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !isAncestorOf(w)) {
                // The tick bar over the grid comes first, as it shows.
                QWidget *before = w;
                for (QWidget *control : std::initializer_list<QWidget *>{m_ticks->backButton(), m_ticks->slider(),
                                                                        m_ticks->forwardButton(), m_ticks->liveButton(),
                                                                        m_grid->mainView()}) {
                    QWidget::setTabOrder(before, control);
                    before = control;
                }
                break;
            }
        }
    }
    // A chart needs kept ticks: offered while the watch compares them.
    if (m_model->showChanges()) {
        // The first function turns the chosen cells into parallel row and column lists, entry i of
        // each from the same cell; the second reports whether a chart window exists and is shown.
        m_grid->setPlotHandler({[this](const std::shared_ptr<const ParsedTable> &table,
                                       const std::vector<DataGrid::TableCell> &cells, bool addToChart) {
                                    std::vector<std::uint32_t> rows;
                                    std::vector<std::size_t> columns;
                                    for (const DataGrid::TableCell &cell : cells) {
                                        rows.push_back(cell.row);
                                        columns.push_back(cell.column);
                                    }
                                    plot(table, std::move(rows), std::move(columns), addToChart);
                                },
                                [this] { return !m_plot.isNull() && m_plot->isVisible(); }});
    } else {
        // An empty handler takes charting away while changes are not compared.
        m_grid->setPlotHandler({});
    }
    // The marks of the rows just given (no-ops when setTable above took them).
    m_grid->setChangeMarks(m_model->changeMarks());
    m_grid->setChangeStatus(m_model->changeStatus());
    // A row-key choice is offered only while ticks are compared.
    m_grid->setRowKeyChoice(m_model->showChanges() ? std::optional(m_model->rowKey()) : std::nullopt);
    if (several) {
        // The servers' progress goes ahead of the grid's own status, joined by " · ".
        m_grid->setStatusPrefix(serverStatusText(run->serversDone(), run->parts.size(), run->serversFailed())
                                + QStringLiteral(" · "));
        // A new grid takes the server already chosen in the list, without scrolling the log on a
        // rebuild.
        if (fresh && m_servers->chosenPart())
            showChosenServer(m_servers->chosenPart(), false);
    }
    m_stack->setCurrentWidget(m_grid);
}

void CommandTable::showChosenServer(std::optional<std::size_t> part, bool scrollLog)
{
    const std::shared_ptr<const RunRecord> run = m_model->latestRun();
    // A part index beyond the run's parts is ignored, and so is a run over one server.
    if (!run || !run->coversSeveralServers() || (part && *part >= run->parts.size()))
        return;
    // The first column of such a run's grid names each row's server.
    if (m_grid && m_grid->columnCount() > 0) {
        const std::optional<QString> name = m_servers->chosenServer();
        if (part && name)
            m_grid->setFilter(0, ColumnFilter{TextMatch::equals, *name, true});
        else
            m_grid->resetFilter(0);
    }
    // The log scrolls only when the part has a recorded start that is not negative.
    if (scrollLog && part && *part < run->partLogStart.size() && run->partLogStart[*part] >= 0)
        emit serverLogRequested(run->partLogStart[*part]);
}

void CommandTable::updateTickBar()
{
    const std::size_t count = m_model->keptTickCount();
    // Shown only while changes are compared and at least two ticks are kept. With no tick chosen,
    // the time shown is that of the last kept one: five kept ticks show the time of index 4.
    const bool shown = m_model->showChanges() && count > 1;
    if (shown) {
        const std::optional<std::size_t> tick = m_model->shownTick();
        m_ticks->setTicks(count, tick, m_model->tickTime(tick.value_or(count - 1)));
    }
    m_ticks->setVisible(shown);
}

QCoro::Task<> CommandTable::chooseRowKey(QStringList columns)
{
    QPointer<CommandTable> self(this);
    const std::optional<QString> error = co_await m_model->setRowKeyColumns(std::move(columns));
    // The notice is shown only while the table still exists.
    if (self && error)
        NoticeBar::show(this, tr("Settings not saved: %1").arg(*error));
}

QCoro::Task<> CommandTable::plot(std::shared_ptr<const ParsedTable> table, std::vector<std::uint32_t> rows,
                                  std::vector<std::size_t> columns, bool addToChart)
{
    QPointer<CommandTable> self(this);
    // The row key is read before the await, so series are matched with the key in force when the
    // chart was asked for.
    const RowKey key = m_model->rowKey();
    auto timed = co_await m_model->tickTables();
    if (!self || !table)
        co_return;
    std::vector<PlotTick> ticks;
    // Only ticks with rows become chart points; each QDateTime becomes a system_clock time through
    // its milliseconds since the epoch.
    for (auto &[time, rowsOfTick] : timed) {
        if (rowsOfTick && !rowsOfTick->empty())
            ticks.push_back(PlotTick{std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch())),
                                     std::move(rowsOfTick), nullptr});
    }
    const KeyedRows keyed(*table, key);
    std::vector<PlotSeries> series;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Cells for which no series can be made are skipped; with none left no window opens.
        if (std::optional<PlotSeries> one = PlotSeries::ofCell(keyed, rows[i], columns[i]))
            series.push_back(std::move(*one));
    }
    if (series.empty())
        co_return;
    // A new window unless the series are added to a chart that is still open; the old one is
    // closed, and as it deletes on close the pointer then clears.
    if (!addToChart || !m_plot) {
        if (m_plot)
            m_plot->close();
        m_plot = new PlotWindow(this);
        // Parented to the table but shown as a window of its own.
        m_plot->setWindowFlag(Qt::Window);
        m_plot->setAttribute(Qt::WA_DeleteOnClose);
        m_plot->resize(720, 420);
    }
    m_plot->addSeries(std::move(series), ticks);
    const std::shared_ptr<const RunRecord> newest = m_model->newestTick();
    // The newest tick's id is noted so that updatePlot() does not add that tick again; 0 when
    // there is none.
    m_plottedTick = newest ? newest->id : 0;
    m_plot->show();
    m_plot->raise();
}

void CommandTable::updatePlot()
{
    if (!m_plot)
        return;
    const std::shared_ptr<const RunRecord> newest = m_model->newestTick();
    // Adds only a newest tick that differs from the last one plotted, has rows and has finished.
    if (!newest || newest->id == m_plottedTick || !newest->rows || newest->isRunning())
        return;
    m_plottedTick = newest->id;
    const auto time = [](const QDateTime &t) {
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
    };
    m_plot->appendTick(PlotTick{time(newest->started), newest->rows, nullptr});
    // The chart drops points older than the oldest tick the model still keeps, so both span the
    // same ticks.
    if (const QDateTime oldest = m_model->tickTime(0); oldest.isValid())
        m_plot->forgetBefore(time(oldest));
}

QString CommandTable::runningText() const
{
    // Empty unless the running page is what shows.
    return m_stack->currentWidget() == m_runningPage ? m_runningLine->text() : QString();
}

bool CommandTable::isShowingEmptyText() const
{
    return m_stack->currentWidget() == m_emptyPage;
}

// The reason is picked in order: no run gives none, then a cancelled run, then a failure, then
// output that was only blank, and last a hint to read the output the other way.
QString CommandTable::emptyReason() const
{
    const std::shared_ptr<const RunRecord> run = m_model->latestRun();
    if (!run)
        return {};
    const RunOutcome &outcome = run->outcome;
    if (outcome.failure == RunFailure::cancelled)
        return tr("The run was cancelled.");
    std::vector<const QByteArray *> outputs;
    if (run->coversSeveralServers()) {
        // Over several servers: failed when none gave its output.
        for (const auto &part : run->parts) {
            if (part->rows)
                outputs.push_back(&part->output);
        }
        if (run->failure || outputs.empty())
            return tr("The run failed: see the log below.");
    } else {
        // A remote command that exited non-zero has its error output in the log, not a table.
        if (!outcome.ok() || !run->rows || outcome.exitStatus.value_or(0) != 0)
            return tr("The run failed: see the log below.");
        outputs.push_back(&outcome.standardOutput);
    }
    // The six ASCII whitespace characters.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    // Never reached with an empty list: several servers with no output return above, and one
    // server always adds its output.
    if (std::all_of(outputs.begin(), outputs.end(),
                    [&](const QByteArray *output) { return std::all_of(output->begin(), output->end(), blank); }))
        return tr("The command printed nothing.");
    // The switch over the table reads the same output the other way.
    return m_model->columnMode() == ColumnModes::Mode::aligned ? tr("The output has no table: try Standard.")
                                                               : tr("The output has no table: try Aligned.");
}
