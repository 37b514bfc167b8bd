#pragma once

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

struct RunRecord;
class QLabel;
class QPushButton;
class QTableView;

// The servers of a run over several servers, one row each: name, state (waiting, running, ✓ or
// ✗), time, rows and the failure's text. Reads the run's parts; keeps nothing else.
class ServerRunsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, State, Time, Rows, Failure, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // The parts of a run; rows stay in place while their number does not change.
    void setParts(std::vector<std::shared_ptr<const RunRecord>> parts);
    const std::vector<std::shared_ptr<const RunRecord>> &parts() const { return m_parts; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<std::shared_ptr<const RunRecord>> m_parts;
};

// The list beside the grid for a run over several servers: how far it has come, a Cancel while
// it runs, and the servers. Choosing one asks for the grid to show its rows and the log its
// output (chosen()); "Show all" or Ctrl+click on it undoes the choice.
class ServerRunsList : public QWidget {
    Q_OBJECT
public:
    explicit ServerRunsList(QWidget *parent = nullptr);

    // Shows `run`'s servers; a new run drops the choice.
    void setRun(const std::shared_ptr<const RunRecord> &run);
    // The chosen server's part, or none.
    std::optional<std::size_t> chosenPart() const { return m_chosen; }
    // Its name.
    std::optional<QString> chosenServer() const;
    void choose(std::optional<std::size_t> part);

    QTableView *view() const { return m_view; }
    ServerRunsModel *model() const { return m_model; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *showAllButton() const { return m_showAll; }
    QLabel *summary() const { return m_summary; }

signals:
    // The choice changed (none: every server's rows again).
    void chosen(std::optional<std::size_t> part);
    void cancelRequested();

private:
    void onSelectionChanged();

    QLabel *m_summary;
    QPushButton *m_showAll;
    QPushButton *m_cancel;
    QTableView *m_view;
    ServerRunsModel *m_model;
    quint64 m_runId = 0;
    std::optional<std::size_t> m_chosen;
    bool m_settingChoice = false;
};
