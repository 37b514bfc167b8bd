#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QToolButton;

// The bar across the top of a screen: an optional back button, the title, then whatever the
// screen adds at the trailing end.
class TitleBar : public QFrame {
    Q_OBJECT
public:
    explicit TitleBar(const QString &title, bool withBack, QWidget *parent = nullptr);
    QHBoxLayout *row() const { return m_row; }
    QLabel *title() const { return m_title; }
    QToolButton *backButton() const { return m_back; }

signals:
    void backClicked();

private:
    QHBoxLayout *m_row;
    QLabel *m_title;
    QToolButton *m_back = nullptr;
};

// A round icon-only button in the flat style of the screens.
QToolButton *makeIconButton(const QIcon &icon, const QString &toolTip, QWidget *parent = nullptr);
