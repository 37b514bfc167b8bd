#pragma once

#include <QAbstractButton>

class QHBoxLayout;
class QLabel;

// One line of a command list: the command line, elided to the width, and an optional trailing
// widget (a mark or a button of its own). A click anywhere but on the trailing button, or Enter
// or Space while it has the focus, emits clicked().
class CommandTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit CommandTile(const QString &commandLine, QWidget *parent = nullptr);

    QString commandLine() const { return m_commandLine; }
    void setTrailing(QWidget *widget);
    QWidget *trailing() const { return m_trailing; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void elide();

    QString m_commandLine;
    QLabel *m_label;
    QHBoxLayout *m_row;
    QWidget *m_trailing = nullptr;
    bool m_hovered = false;
};
