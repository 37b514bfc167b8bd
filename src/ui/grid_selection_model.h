#pragma once

#include <QItemSelectionModel>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

class DataGridModel;

// The grid's selection. Qt's part holds the selected cells of the rows the views know (the
// model's window); the selected cells of rows beyond the window are kept here, as view rows, so
// they stay selected while the window moves. A sort or filter drops those beyond the window:
// their view rows mean other rows afterwards.
class GridSelectionModel : public QItemSelectionModel {
    Q_OBJECT
public:
    // View rows and columns, both ends included.
    struct Range {
        std::size_t top;
        std::size_t bottom;
        int left;
        int right;
        friend bool operator==(const Range &, const Range &) = default;
    };

    explicit GridSelectionModel(DataGridModel *model, QObject *parent = nullptr);

    using QItemSelectionModel::select;
    void select(const QItemSelection &selection, QItemSelectionModel::SelectionFlags command) override;
    void clear() override;
    void reset() override;
    // Also forgets the rows beyond the window.
    void clearSelection();

    // Every selected range, in view rows: the window's and those beyond it.
    std::vector<Range> ranges() const;
    // The view rows with at least one selected cell.
    std::size_t selectedRowCount() const;
    bool hasAnySelection() const;

    // Marks every cell of the rows beyond the window as selected too; select all calls it after
    // selecting the window.
    void selectBeyondWindow();
    // Moves the model's window to start at this view row (see DataGridModel::setWindowStart).
    // What is selected stays selected; a current cell whose row leaves the window comes back
    // when the window holds its row again.
    void moveWindow(std::size_t start);

    // The current cell as a view row and a column, also while its row is beyond the window.
    using Cell = std::pair<std::size_t, int>;
    std::optional<Cell> currentCell() const;
    // Selects exactly these ranges (view rows) and makes `current` the current cell, as they
    // fall in the window or beyond it.
    void restore(const std::vector<Range> &ranges, std::optional<Cell> current);

signals:
    // The rows beyond the window changed: the selection's counts may have.
    void beyondWindowChanged();

private:
    void forgetBeyond();
    // Splits the ranges and the current cell between Qt's part and the rows beyond the window.
    void place(const std::vector<Range> &ranges, std::optional<Cell> current);

    DataGridModel *m_grid;
    std::vector<Range> m_beyond;
    std::optional<std::pair<std::size_t, int>> m_currentBeyond; // view row, column
    bool m_moving = false;
};
