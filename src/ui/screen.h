#pragma once

#include <QWidget>

// A screen of the navigation stack. It rebuilds its view from the current state in build();
// a pushed screen asks to leave with closeRequested() (its back control, Esc, or its own
// action), and the stack then returns to the screen below.
class Screen : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void build() = 0;
    // Where the keyboard focus goes when the screen comes to the top.
    virtual QWidget *initialFocus() { return nullptr; }

signals:
    void closeRequested();
};
