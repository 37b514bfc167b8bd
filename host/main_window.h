#pragma once

#include <QMainWindow>

// The one main window. Its set-up puts the application library's root view in as the whole
// content and keeps the window at its configured geometry.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Shows the window over the others and gives it the focus, out of the minimised state.
    void bringToFront();

private:
    void awakeFromNib();
};
