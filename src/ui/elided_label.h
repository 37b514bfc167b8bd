#pragma once

#include <QLabel>

// A one-line label that gives way to its neighbours: text wider than its room is cut with an
// ellipsis instead of widening the window. text() keeps the whole text, and the tooltip shows
// it while it is cut.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    // The start of the text that stays readable however narrow the room gets.
    void setMinimumText(const QString &text);

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString shownText() const;

    QString m_minimumText = QStringLiteral("…");
};
