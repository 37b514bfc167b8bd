#pragma once

#include <QWidget>

class CommandViewModel;
class QToolButton;

// The two-way switch above the result grid, "Standard | Aligned": how the shown output is read.
// It keeps nothing of its own: build() shows the view model's mode, a click asks the view model
// to read the last output again (no new run).
class ColumnModeSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ColumnModeSwitch(CommandViewModel *model, QWidget *parent = nullptr);

    void build();

private:
    CommandViewModel *m_model;
    QToolButton *m_standard;
    QToolButton *m_aligned;
};
