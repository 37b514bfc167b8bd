#pragma once

#include "viewmodels/command_view_model.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class DataGrid;
class ElidedLabel;
class ParsedTable;
class PlotWindow;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedLayout;
class ServerRunsList;
class TickBar;

// The middle of the main screen: the running line while a run is in progress, the rows of the
// last run in a data grid, or a short text when there are none. Rebuilt from the view model at
// every change; the grid lives as long as the view model's result, so the user's sorting,
// filters, column layout and edits survive every other change and go with the next result.
// A run over several servers shows its servers in a list beside the grid, and the grid shows
// the rows of each server as it ends; choosing a server there filters the grid to its rows.
// Rows republished for the same result take the grid's table with its view kept.
class CommandTable : public QWidget {
    Q_OBJECT
public:
    explicit CommandTable(CommandViewModel *model, QWidget *parent = nullptr);
    ~CommandTable() override;

    // Shows what the view model's current state calls for.
    void build();

    // The grid on show, or null.
    DataGrid *grid() const { return m_grid; }
    // The running line's text, empty when no run is shown.
    QString runningText() const;
    bool isShowingEmptyText() const;
    // The line under the empty-state text: why the last run gave no rows (failed, cancelled,
    // printed nothing, or printed no table); empty before the first run.
    QString emptyReason() const;
    // The list of a run over several servers (hidden for other runs).
    ServerRunsList *serverList() const { return m_servers; }
    // The bar over a watch's kept ticks: shown while "Show changes" is on and more than one tick
    // is kept.
    TickBar *tickBar() const { return m_ticks; }

signals:
    // A server was chosen in the list: its output begins at `offset` of the log text.
    void serverLogRequested(qsizetype offset);

private:
    // Filters the grid to the chosen server's rows (none: every row); with scrollLog, asks for
    // the log to show its output.
    void showChosenServer(std::optional<std::size_t> part, bool scrollLog);
    void updateTickBar();
    QCoro::Task<> chooseRowKey(QStringList columns);
    // "Plot over time" on cells of the shown table: a chart of their rows' values over the kept
    // ticks (a new one, or the open one with addToChart), then each new tick as it comes.
    QCoro::Task<> plot(std::shared_ptr<const ParsedTable> table, std::vector<std::uint32_t> rows,
                       std::vector<std::size_t> columns, bool addToChart);
    void updatePlot();

    CommandViewModel *m_model;
    TickBar *m_ticks;
    QSplitter *m_splitter;
    ServerRunsList *m_servers;
    QStackedLayout *m_stack;
    QWidget *m_runningPage;
    ElidedLabel *m_runningLine;
    QPushButton *m_cancel;
    QWidget *m_emptyPage;
    QLabel *m_emptyText;
    QLabel *m_emptyReason;
    DataGrid *m_grid = nullptr;
    CommandViewModel::RowsResult m_gridResult; // the result the grid was made for
    QPointer<PlotWindow> m_plot;
    quint64 m_plottedTick = 0; // the run of the newest tick the chart has
};
