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
#include <cstdio>
#include <cstring>
#include <optional>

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

constexpr char kUsage[] =
    "usage: quorlen [--help | --version] [Qt options]\n"
    "\n"
    "Opens the Quorlen window: type a command line, run it here (no shell) or on a saved SSH\n"
    "server, and read its output as a table. One window per data folder (~/.quorlen_history):\n"
    "starting quorlen again brings the running window to the front.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Qt's own options (-platform, -style, -display, ...) are passed to Qt.\n";

// --help and --version answer before anything else: no display is opened and the data folder's
// single-instance lock is not taken, so they work in a terminal beside a running window.
// The exit status when one of them was given.
std::optional<int> answerInformationOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        const char *text = nullptr;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            text = kUsage;
        else if (std::strcmp(argv[i], "--version") == 0)
            text = "quorlen " QUORLEN_VERSION "\n";
        if (text)
            return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> answered = answerInformationOptions(argc, argv))
        return *answered;

    Allocator::returnLargeBlocksWhenFreed(); // before any thread: watch mode keeps a flat footprint
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorlen"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorlen"));
    QApplication::setDesktopFileName(QStringLiteral(QUORLEN_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorlen"), QIcon(QStringLiteral(":/quorlen/app/quorlen.png"))));
    // The program ends when its window, the last one, closes.
    QApplication::setQuitOnLastWindowClosed(true);
    quitOnTerminationSignals(app);

    // Declared before the window, so the window is gone before the lock is given up.
    SingleInstance instance(QFileInfo(FileUtils::getHistoryFilePath()).absolutePath());
    switch (instance.start()) {
    case SingleInstance::Outcome::first:
        // This copy holds the folder now: what a killed copy's writes left can go.
        FileUtils::removeDataFileLeftovers();
        break;
    case SingleInstance::Outcome::raised:
        return 0;
    case SingleInstance::Outcome::unreachable:
        return 1;
    }

    MainWindow window;
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, &MainWindow::bringToFront);
    window.show();
    return QApplication::exec();
}
