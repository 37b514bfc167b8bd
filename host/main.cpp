// The quorlen program: the application, its one main window, and the end when it closes.
#include "main_window.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorlen"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorlen"));
    QApplication::setDesktopFileName(QStringLiteral("quorlen"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorlen"), QIcon(QStringLiteral(":/quorlen/app/quorlen.png"))));
    // The program ends when its window, the last one, closes.
    QApplication::setQuitOnLastWindowClosed(true);

    MainWindow window;
    window.show();
    return QApplication::exec();
}
