#pragma once

#include <QTableView>

// One pane of the data grid: the frozen panes and the scrolling middle are each one of these,
// sharing the model and the selection. Ctrl+C asks the grid to copy the whole selection.
class DataGridView : public QTableView {
    Q_OBJECT
public:
    explicit DataGridView(QWidget *parent = nullptr);

    // Fit-to-contents looks at a sample of rows (those in sight, the first and last ones and
    // an even spread between), so it stays quick on a million rows.
    int sizeHintForColumn(int column) const override;

signals:
    void copyRequested();
    // The arrow keys ran into this pane's left (-1) or right (+1) edge at this row.
    void paneEdgeReached(int direction, int row);
    void geometriesUpdated();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent *event) override;
    void updateGeometries() override;
};
