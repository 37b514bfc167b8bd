#pragma once

#include "viewmodels/log_text.h"

#include <QAbstractScrollArea>
#include <QByteArray>

#include <memory>
#include <utility>
#include <vector>

namespace LogTextLayout {
struct Metrics;
struct Layout;
struct Job;
} // namespace LogTextLayout

// A read-only view of a UTF-8 text of any size, wrapped at its width (at white space, else
// anywhere), in one monospace font, with no selection and vertical scrolling only. The text's
// pieces (a run's output among them) are shared, never copied or converted. It keeps an
// index of line starts and of each line's wrapped rows, built on all cores, and paints only the
// rows in sight: showing and scrolling a large text cost what a small one does, apart from the
// index, which is linear in the text.
//
// The scroll position is the user's: a new text keeps it, moved back only as far as a shorter
// text requires, and a later, longer text brings back the place the user chose.
class LogTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Texts larger than this are laid out off the UI thread, when they come and after a width
    // change; until then the view shows what it showed.
    static constexpr qsizetype kBackgroundBytes = qsizetype(4) << 20;
    static constexpr int kTabCells = 8;

    explicit LogTextView(QWidget *parent = nullptr);
    ~LogTextView() override;

    // The text is shared, not copied.
    void setText(const LogText &text);
    void setText(const QByteArray &utf8) { setText(LogText(utf8)); }
    // The text on screen: a large text set a moment ago may still be laid out.
    const LogText &text() const { return m_text; }
    QByteArray utf8() const { return m_text.toUtf8(); }
    QString toPlainText() const { return m_text.toString(); }
    bool isLayingOut() const { return m_job != nullptr; }

    // The rows as they are on screen now.
    qint64 rowCount() const;
    int columnCount() const; // cells in a row: a narrow character takes one, a wide one two
    QString rowText(qint64 row) const; // without the line feed
    // The cell where the character at byte `offset` of the row's UTF-8 starts, as it is painted;
    // at the row's end, the cells the row takes; -1 where no character starts.
    int cellOf(qint64 row, qsizetype offset) const;

signals:
    // A text or a width was laid out off the UI thread and is on screen now.
    void laidOut();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int wrapColumns() const;
    void measureFont();
    void rewrapIfNeeded();
    void startJob(const std::shared_ptr<LogTextLayout::Job> &job);
    void finishJob();
    void cancelJob();
    // Shows new rows of the same text, keeping the line at the top.
    void showRewrapped(std::shared_ptr<const LogTextLayout::Layout> layout);
    // Shows `layout` with `topRow` at the top, as far as it reaches.
    void applyLayout(std::shared_ptr<const LogTextLayout::Layout> layout, qint64 topRow);
    void updateScrollRange(qint64 topRow);
    int visibleRows() const;

    LogText m_text;
    std::unique_ptr<LogTextLayout::Metrics> m_metrics;
    std::shared_ptr<const LogTextLayout::Layout> m_layout;
    std::shared_ptr<LogTextLayout::Job> m_job; // being laid out off the UI thread
    double m_cell = 8;
    int m_rowHeight = 16;
    int m_ascent = 12;
    qint64 m_wantedTop = 0; // the top row the user chose
    bool m_settingScroll = false;
};
