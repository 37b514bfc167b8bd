#pragma once

#include <QTableView>

// One pane of the data grid: the frozen panes and the scrolling middle are each one of these,
// sharing the model and the selection. Ctrl+C asks the grid to copy the whole selection, Ctrl+Shift+C
// to copy it with its column titles. Tab and Shift+Tab ask the grid to pass the focus on beyond
// itself; Ctrl+Tab and Ctrl+Shift+Tab move between cells.
class DataGridView : public QTableView {
    Q_OBJECT
public:
    explicit DataGridView(QWidget *parent = nullptr);

    // Fit-to-contents looks at a sample of rows (those in sight, the first and last ones and
    // an even spread between), so it stays quick on a million rows.
    int sizeHintForColumn(int column) const override;
    // The widest of the first `rows` rows' cells in a column, as the delegate lays them out.
    int widthOfFirstRows(int column, int rows) const;
    // Selects every row, those not yet revealed to the view and those beyond its window included.
    void selectAll() override;

signals:
    void copyRequested(bool withHeader);
    void focusLeaving(bool next);
    // The arrow keys ran into this pane's left (-1) or right (+1) edge at this row.
    void paneEdgeReached(int direction, int row);
    void geometriesUpdated();
    // Ctrl+Home (false) or Ctrl+End (true) is about to move to the first or last row.
    void outerRowWanted(bool last);

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void updateGeometries() override;

private:
    template <typename RowIt>
    int widthOf(RowIt first, RowIt last, int column) const;
};
