#pragma once

#include <QHeaderView>

// A column title bar with a small menu button at the right end of each title; the button and
// a right-click both ask for the column's menu. Titles sort on click and move by dragging. The
// sorted column shows ▲ when ascending and ▼ when descending, after its title and apart from
// the framed ▾ of the menu button.
class DataGridHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit DataGridHeader(QWidget *parent = nullptr);

    // The menu button of a column, in header coordinates (empty when the title is too narrow).
    QRect menuButtonRect(int logicalIndex) const;
    // Columns whose button shows that a filter is set.
    void setFilteredColumns(QList<int> columns);
    // The sort arrow drawn on a column's title: "▲", "▼", or empty when it is not the sorted one.
    QString sortArrow(int logicalIndex) const;

signals:
    void menuRequested(int logicalIndex, const QPoint &globalPos);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    QSize sectionSizeFromContents(int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    int buttonWidth() const;
    QRect buttonRectIn(const QRect &section) const;
    int buttonSectionAt(const QPoint &pos) const;

    QList<int> m_filtered;
    bool m_swallowRelease = false;
};
