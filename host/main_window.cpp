#include "main_window.h"

#include "main.h"

#include <QGuiApplication>
#include <QScreen>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    // The configured window: title, size and place.
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorlen"));
    setMinimumSize(720, 520);
    QRect frame(0, 0, 1240, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        frame.setSize(frame.size().boundedTo(available.size() - QSize(48, 48)));
        frame.moveCenter(available.center());
    }
    setGeometry(frame);
    awakeFromNib();
}

void MainWindow::awakeFromNib()
{
    auto *rootView = new CommandApp;
    const QRect frame = geometry();
    setCentralWidget(rootView);
    // Taking the content may fit the window to it; keep the configured geometry.
    setGeometry(frame);
    appMain(rootView);
}

void MainWindow::bringToFront()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}
