// The quorlen program: the application, its one main window, and the end when it closes.
#include "main_window.h"
#include "single_instance.h"

#include "utils/allocator.h"
#include "utils/file_utils.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// A termination request (logout, Ctrl+C, kill) ends the event loop as closing the window does,
// so the data folder's lock and socket go with the program instead of being left behind.
void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        QApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    Allocator::returnLargeBlocksWhenFreed(); // before any thread: watch mode keeps a flat footprint
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorlen"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorlen"));
    QApplication::setDesktopFileName(QStringLiteral("quorlen"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorlen"), QIcon(QStringLiteral(":/quorlen/app/quorlen.png"))));
    // The program ends when its window, the last one, closes.
    QApplication::setQuitOnLastWindowClosed(true);
    quitOnTerminationSignals(app);

    // Declared before the window, so the window is gone before the lock is given up.
    SingleInstance instance(QFileInfo(FileUtils::getHistoryFilePath()).absolutePath());
    switch (instance.start()) {
    case SingleInstance::Outcome::First:
        break;
    case SingleInstance::Outcome::Raised:
        return 0;
    case SingleInstance::Outcome::Unreachable:
        return 1;
    }

    MainWindow window;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, &MainWindow::bringToFront);
    window.show();
    return QApplication::exec();
}
