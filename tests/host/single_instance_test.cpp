// One program per data folder, with real quorlen processes on temporary homes: a later copy on
// the same home hands over to the running one and ends; other homes, killed copies and copies
// that ended do not get in the way; the lock and socket are the user's alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int startTimeoutMs = 60000;
constexpr uid_t otherUser = 65534; // nobody

// How a copy is started: its runtime folder set or not (then the socket of a long home goes to
// the temporary folder), and the umask it inherits (-1: the test's own).
struct Launch {
    bool runtimeFolder = true;
    int umask = -1;
};

struct stat statusOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        status.st_mode = 0;
    return status;
}

int modeOf(const QString &path) { return int(statusOf(path).st_mode & 07777); }
bool isSocket(const QString &path) { return S_ISSOCK(statusOf(path).st_mode); }

sockaddr_un addressOf(const QString &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), std::min(size_t(native.size()), sizeof address.sun_path - 1));
    return address;
}

// Runs `body` in a child process as the other user (its uid and gid, no groups); the child
// makes only system calls, as a child of a threaded process must. Its process id.
pid_t forkAsOtherUser(const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(otherUser, otherUser, otherUser) != 0
            || ::setresuid(otherUser, otherUser, otherUser) != 0)
            ::_exit(125);
        ::_exit(body());
    }
    return pid;
}

// Whether the other user can pass through every folder above `path` (the test's temporary
// folder may lie in a private one).
bool othersCanReach(const QString &path)
{
    for (QDir dir(QFileInfo(path).absolutePath()); !dir.isRoot(); dir.cdUp()) {
        if (!(statusOf(dir.path()).st_mode & S_IXOTH))
            return false;
    }
    return true;
}

// The process's open descriptors that are sockets.
int socketsOf(qint64 pid)
{
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    int sockets = 0;
    for (const QString &fd : QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot))
        sockets += QFile::symLinkTarget(folder + u'/' + fd).contains(QStringLiteral("socket:"));
    return sockets;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    std::vector<std::unique_ptr<QProcess>> m_copies;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
    QHash<QString, QString> m_runtimeOf;
    QHash<QString, QString> m_temporaryOf;
    QHash<QProcess *, QByteArray> m_errors;
    std::vector<pid_t> m_strangers;

    // A fresh home with its own short runtime directory beside it (removed with it); `longName`
    // makes the home too long for a socket address inside its data folder.
    QString newHome(bool longName = false)
    {
        auto dir = std::make_unique<QTemporaryDir>();
        const QString home = dir->path() + QStringLiteral("/home") + (longName ? u'/' + QString(120, u'h') : QString());
        const QString runtime = dir->path() + QStringLiteral("/run");
        const QString temporary = dir->path() + QStringLiteral("/tmp");
        QDir().mkpath(home);
        QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkdir(temporary);
        m_runtimeOf.insert(home, runtime);
        m_temporaryOf.insert(home, temporary);
        m_dirs.push_back(std::move(dir));
        return home;
    }

    static QString folder(const QString &home) { return home + QStringLiteral("/.quorlen_history"); }

    QProcess *start(const QString &program, const QString &home, const QStringList &arguments = {}, Launch launch = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        if (launch.runtimeFolder) {
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeOf.value(home));
        } else {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            environment.insert(QStringLiteral("TMPDIR"), m_temporaryOf.value(home));
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        if (launch.umask >= 0)
            process->setChildProcessModifier([mask = mode_t(launch.umask)] { ::umask(mask); });
        process->setProgram(program);
        process->setArguments(arguments);
        process->start();
        m_copies.push_back(std::move(process));
        return m_copies.back().get();
    }

    QProcess *startCopy(const QString &home, Launch launch = {})
    {
        return start(QStringLiteral(QUORLEN_PROGRAM), home, {}, launch);
    }

    // The folder of this user's own in the home's temporary folder, where the socket of a long
    // home goes without a runtime folder.
    QString privateFolder(const QString &home) const
    {
        return m_temporaryOf.value(home) + QStringLiteral("/quorlen-%1").arg(::geteuid());
    }

    // Everything the copy wrote on standard error so far.
    QByteArray errorsOf(QProcess *copy)
    {
        return m_errors[copy] += copy->readAllStandardError();
    }

    // The one socket file in `folder`, empty when there is none.
    static QString socketIn(const QString &folder)
    {
        const QStringList found = QDir(folder).entryList({QStringLiteral("quorlen*.socket")}, QDir::System);
        return found.size() == 1 ? folder + u'/' + found.front() : QString();
    }

    // The process id written in the data folder's lock file, 0 when there is none.
    static qint64 holder(const QString &home)
    {
        QFile lock(folder(home) + QStringLiteral("/quorlen.lock"));
        if (!lock.open(QIODevice::ReadOnly))
            return 0;
        return lock.readLine().trimmed().toLongLong();
    }

    // Waits until `copy` holds its home's data folder.
    static bool holds(QProcess *copy, const QString &home)
    {
        QDeadlineTimer deadline(startTimeoutMs);
        while (!deadline.hasExpired()) {
            if (copy->state() == QProcess::NotRunning)
                return false;
            if (holder(home) == copy->processId())
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    QString describe(QProcess *process)
    {
        if (process->state() != QProcess::NotRunning)
            return QStringLiteral("running, stderr: %1").arg(QString::fromLocal8Bit(errorsOf(process)));
        return QStringLiteral("exit %1 (%2), stderr: %3")
            .arg(process->exitCode())
            .arg(process->exitStatus() == QProcess::NormalExit ? "normal" : "crashed")
            .arg(QString::fromLocal8Bit(errorsOf(process)));
    }

    // A later copy on `home` ends by itself with status 0 after the running copy answered.
    void expectHandsOver(QProcess *later)
    {
        if (later->state() != QProcess::NotRunning)
            QVERIFY2(later->waitForFinished(startTimeoutMs), "a later copy on the same home kept running");
        const QByteArray errors = errorsOf(later);
        QVERIFY2(later->exitStatus() == QProcess::NormalExit && later->exitCode() == 0,
                 qPrintable(QStringLiteral("exit %1: %2").arg(later->exitCode()).arg(QString::fromLocal8Bit(errors))));
        QVERIFY2(!errors.contains("has not answered"), errors.constData());
    }

    // Makes the home's runtime folder one that anyone may write in, as /tmp; empty where the
    // other user cannot reach it.
    QString shareRuntimeFolder(const QString &home)
    {
        const QString runtime = m_runtimeOf.value(home);
        if (::chmod(QFile::encodeName(QFileInfo(runtime).absolutePath()).constData(), 0711) != 0
            || ::chmod(QFile::encodeName(runtime).constData(), 01777) != 0 || !othersCanReach(runtime))
            return {};
        return runtime;
    }

private slots:
    void cleanup()
    {
        // Ended as a logout ends them, so nothing of theirs outlives the temporary directories.
        for (auto &copy : m_copies) {
            if (copy->state() != QProcess::NotRunning) {
                copy->terminate();
                if (!copy->waitForFinished(startTimeoutMs))
                    copy->kill();
                copy->waitForFinished(startTimeoutMs);
            }
        }
        for (pid_t stranger : m_strangers) {
            ::kill(stranger, SIGKILL);
            ::waitpid(stranger, nullptr, 0);
        }
        m_strangers.clear();
        m_copies.clear();
        m_errors.clear();
        m_dirs.clear();
        m_runtimeOf.clear();
        m_temporaryOf.clear();
    }

    void laterCopyBringsTheRunningOneToFront_data()
    {
        QTest::addColumn<bool>("longHome");
        QTest::addRow("socket in the data folder") << false;
        QTest::addRow("home too long for a socket address in the data folder") << true;
    }

    void laterCopyBringsTheRunningOneToFront()
    {
        QFETCH(bool, longHome);
        const QString home = newHome(longHome);
        QProcess *first = startCopy(home);
        QVERIFY2(holds(first, home), qPrintable(describe(first)));
        struct stat made {};
        QCOMPARE(::stat(QFile::encodeName(folder(home)).constData(), &made), 0);
        QCOMPARE(made.st_mode & 07777, 0700u);

        // The answer it waits for comes from the running copy's event loop, after the raise.
        expectHandsOver(startCopy(home));
        expectHandsOver(startCopy(home));
        QCOMPARE(QFileInfo::exists(folder(home) + QStringLiteral("/quorlen.socket")), !longHome);
        QCOMPARE(QDir(m_runtimeOf.value(home)).entryList({QStringLiteral("quorlen-*.socket")}, QDir::System).size(), longHome ? 1 : 0);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(holder(home), first->processId());
    }

    void copiesOnOtherHomesRunSideBySide()
    {
        const QString home = newHome();
        const QString other = newHome();
        QProcess *first = startCopy(home);
        QVERIFY2(holds(first, home), qPrintable(describe(first)));
        QProcess *second = startCopy(other);
        QVERIFY2(holds(second, other), qPrintable(describe(second)));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void killedCopyDoesNotBlockTheNextStart()
    {
        const QString home = newHome();
        QProcess *killed = startCopy(home);
        QVERIFY2(holds(killed, home), qPrintable(describe(killed)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder(home) + QStringLiteral("/quorlen.socket")), startTimeoutMs);
        killed->kill();
        QVERIFY(killed->waitForFinished(startTimeoutMs));
        // What it leaves behind is what the next start must see through.
        QVERIFY(QFileInfo::exists(folder(home) + QStringLiteral("/quorlen.lock")));
        // Temporary files of writes it was killed in go at the next start; other names stay.
        const QStringList cut{QStringLiteral("history.json.aB3dE9"), QStringLiteral("ssh_config.json.Zz0000"),
                              QStringLiteral("column_modes.json.q1w2e3"), QStringLiteral("ssh_config.store.json.Xy7Pq2")};
        const QStringList kept{QStringLiteral("history.json.unreadable-20261217T101010Z"), QStringLiteral("history.json.a-b-c1"),
                               QStringLiteral("notes.json.aB3dE9"), QStringLiteral("history.json.aB3dE")};
        for (const QString &name : cut + kept) {
            QFile file(folder(home) + u'/' + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        QProcess *next = startCopy(home);
        QVERIFY2(holds(next, home), qPrintable(describe(next)));
        for (const QString &name : cut)
            QTRY_VERIFY2(!QFileInfo::exists(folder(home) + u'/' + name), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFileInfo::exists(folder(home) + u'/' + name), qPrintable(name));
        expectHandsOver(startCopy(home));
        QCOMPARE(next->state(), QProcess::Running);
    }

    // A lock whose process id is alive but no longer holds it (a zombie, or an id taken over by
    // another copy): here the lock of a live copy on another home, copied in.
    void lockOfALiveProcessThatLetGoDoesNotBlock()
    {
        const QString home = newHome();
        const QString other = newHome();
        QProcess *elsewhere = startCopy(other);
        QVERIFY2(holds(elsewhere, other), qPrintable(describe(elsewhere)));
        QVERIFY(QDir().mkpath(folder(home)));
        QVERIFY(QFile::copy(folder(other) + QStringLiteral("/quorlen.lock"), folder(home) + QStringLiteral("/quorlen.lock")));

        QProcess *next = startCopy(home);
        QVERIFY2(holds(next, home), qPrintable(describe(next)));
        QCOMPARE(elsewhere->state(), QProcess::Running);
    }

    // A live process that holds the lock but never listens: no second window, and a reason.
    void silentHolderIsReportedNotIgnored()
    {
        const QString home = newHome();
        QVERIFY(QDir().mkpath(folder(home)));
        QLockFile lock(folder(home) + QStringLiteral("/quorlen.lock"));
        QVERIFY(lock.tryLock(0));

        QProcess *later = startCopy(home);
        QVERIFY(later->waitForFinished(startTimeoutMs));
        QCOMPARE(later->exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(later->readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())), qPrintable(errors));
        QVERIFY(lock.isLocked());
    }

    void endedCopyLeavesNothingBehind()
    {
        const QString home = newHome();
        QProcess *first = startCopy(home);
        QVERIFY2(holds(first, home), qPrintable(describe(first)));
        first->terminate();
        QVERIFY(first->waitForFinished(startTimeoutMs));
        QVERIFY2(first->exitStatus() == QProcess::NormalExit && first->exitCode() == 0, qPrintable(describe(first)));
        QVERIFY(!QFileInfo::exists(folder(home) + QStringLiteral("/quorlen.lock")));
        QVERIFY(!QFileInfo::exists(folder(home) + QStringLiteral("/quorlen.socket")));

        QProcess *next = startCopy(home);
        QVERIFY2(holds(next, home), qPrintable(describe(next)));
    }

    void copiesStartedTogetherLeaveOne()
    {
        const QString home = newHome();
        QProcess *a = startCopy(home);
        QProcess *b = startCopy(home);
        QTRY_VERIFY_WITH_TIMEOUT(a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning, startTimeoutMs);
        QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess *running = ended == a ? b : a;
        expectHandsOver(ended);
        QVERIFY2(holds(running, home), qPrintable(describe(running)));
    }

    void tableToolRunsBesideTheWindow()
    {
        const QString home = newHome();
        QProcess *window = startCopy(home);
        QVERIFY2(holds(window, home), qPrintable(describe(window)));
        QProcess *tool = start(QStringLiteral(QUORLEN_TABLE_PROGRAM), home,
                               {QStringLiteral("--run"), QStringLiteral("--format"), QStringLiteral("tsv"),
                                QStringLiteral("printf"), QStringLiteral("NAME\\nbeside\\n")});
        QVERIFY(tool->waitForFinished(startTimeoutMs));
        QVERIFY2(tool->exitStatus() == QProcess::NormalExit && tool->exitCode() == 0, qPrintable(describe(tool)));
        QCOMPARE(tool->readAllStandardOutput(), QByteArray("NAME\nbeside\n"));
        QCOMPARE(window->state(), QProcess::Running);
    }

    // The lock and the socket are the user's alone whatever the umask: under umask 000 they used
    // to be 0666 and 0777. Without a runtime folder, a long home's socket goes to a folder of the
    // user's own in the temporary folder, made 0700.
    void filesArePrivateWhateverTheUmask_data()
    {
        QTest::addColumn<bool>("longHome");
        QTest::addColumn<bool>("runtimeFolder");
        QTest::addRow("socket in the data folder") << false << true;
        QTest::addRow("socket in the runtime folder") << true << true;
        QTest::addRow("no runtime folder: socket in a private folder") << true << false;
    }

    void filesArePrivateWhateverTheUmask()
    {
        QFETCH(bool, longHome);
        QFETCH(bool, runtimeFolder);
        const QString home = newHome(longHome);
        const Launch launch{runtimeFolder, 0};
        QProcess *first = startCopy(home, launch);
        QVERIFY2(holds(first, home), qPrintable(describe(first)));
        const QString socketFolder = !longHome ? folder(home) : runtimeFolder ? m_runtimeOf.value(home) : privateFolder(home);
        QTRY_VERIFY_WITH_TIMEOUT(!socketIn(socketFolder).isEmpty(), startTimeoutMs);
        const QString socket = socketIn(socketFolder);
        QVERIFY(isSocket(socket));
        QCOMPARE(modeOf(socket), 0600);
        QCOMPARE(modeOf(folder(home) + QStringLiteral("/quorlen.lock")), 0600);
        QCOMPARE(modeOf(folder(home)), 0700);
        if (!runtimeFolder) {
            QCOMPARE(modeOf(socketFolder), 0700);
            QCOMPARE(statusOf(socketFolder).st_uid, ::geteuid());
            QVERIFY(socketIn(m_runtimeOf.value(home)).isEmpty());
        }
        expectHandsOver(startCopy(home, launch));
        QCOMPARE(first->state(), QProcess::Running);
    }

    // Without a runtime folder, a private folder that is not private (another user made the
    // name first, or it was opened up) is not used, and both copies say why; nothing there is
    // changed. The running copy goes on without the socket; a later one cannot reach it and ends.
    void privateFolderThatIsNotPrivateIsRefused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("reason");
        QTest::addRow("open to others") << "mode 0755" << "its mode is 0755, not 0700";
        QTest::addRow("a link to a private folder") << "link" << "it is a symbolic link";
        QTest::addRow("another user's folder") << "other user" << "it belongs to uid 65534";
        QTest::addRow("a file") << "file" << "it is not a folder";
    }

    void privateFolderThatIsNotPrivateIsRefused()
    {
        QFETCH(QString, what);
        QFETCH(QString, reason);
        if (what == QLatin1String("other user") && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QString home = newHome(true);
        const QString place = privateFolder(home);
        const QByteArray native = QFile::encodeName(place);
        if (what == QLatin1String("link")) {
            const QString target = m_temporaryOf.value(home) + QStringLiteral("/elsewhere");
            QVERIFY(QDir().mkdir(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QVERIFY(QFile::link(target, place));
        } else if (what == QLatin1String("file")) {
            QFile file(place);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkdir(place));
            QVERIFY(::chmod(native.constData(), what == QLatin1String("mode 0755") ? 0755 : 0700) == 0);
            if (what == QLatin1String("other user"))
                QVERIFY(::chown(native.constData(), otherUser, otherUser) == 0);
        }
        const struct stat before = statusOf(place);

        const Launch launch{false, -1};
        QProcess *first = startCopy(home, launch);
        QVERIFY2(holds(first, home), qPrintable(describe(first)));
        const QString refusal = QStringLiteral("not using %1 for the one-copy socket: %2").arg(place, reason);
        QTRY_VERIFY2_WITH_TIMEOUT(QString::fromLocal8Bit(errorsOf(first)).contains(refusal), qPrintable(QString::fromLocal8Bit(errorsOf(first))),
                                  startTimeoutMs);
        QProcess *later = startCopy(home, launch);
        QVERIFY(later->waitForFinished(startTimeoutMs));
        QCOMPARE(later->exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(errorsOf(later));
        QVERIFY2(errors.contains(refusal), qPrintable(errors));
        QCOMPARE(first->state(), QProcess::Running);

        const struct stat after = statusOf(place);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(socketIn(place).isEmpty());
        QVERIFY(socketIn(m_temporaryOf.value(home) + QStringLiteral("/elsewhere")).isEmpty());
    }

    // Clients that connect and then say nothing, or only part of their line, are dropped after a
    // few seconds. Here the window may open only a few more descriptors than it has, so it also
    // runs out of them while taking the clients: that is waited out, the socket stays (it used
    // to be closed and deleted for good), and a later start still brings the window up.
    void idleClientsAreDroppedAndTheSocketStays()
    {
        const QString home = newHome();
        QProcess *window = startCopy(home);
        QVERIFY2(holds(window, home), qPrintable(describe(window)));
        const QString socket = folder(home) + QStringLiteral("/quorlen.socket");
        QTRY_VERIFY_WITH_TIMEOUT(isSocket(socket), startTimeoutMs);
        expectHandsOver(startCopy(home)); // the window is up: what it opens at start is open
        const qint64 pid = window->processId();
        const int sockets = socketsOf(pid);
        const qsizetype open = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System | QDir::NoDotAndDotDot).size();
        // The soft limit only: the hard one could not be raised again without privilege.
        struct rlimit usual = {};
        QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &usual) == 0);
        const struct rlimit few = {rlim_t(open + 6), usual.rlim_max};
        QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &few, nullptr) == 0);
        // Only as long as it takes to see the window run out: anything else of the window that
        // opens a file meanwhile (a font, a thread's wakeup) would fail too, which is not tested.
        bool limited = true;
        const auto restoreLimit = [&] {
            if (limited && ::prlimit(pid_t(pid), RLIMIT_NOFILE, &usual, nullptr) == 0)
                limited = false;
        };
        const auto restoreAtEnd = qScopeGuard(restoreLimit);

        const sockaddr_un address = addressOf(socket);
        std::vector<int> clients;
        const auto closeClients = qScopeGuard([&clients] {
            for (int fd : clients)
                ::close(fd);
        });
        for (int i = 0; i < 20; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            QVERIFY(fd >= 0);
            clients.push_back(fd);
            QVERIFY2(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0, std::strerror(errno));
            if (i % 2)
                QCOMPARE(::send(fd, "rai", 3, MSG_NOSIGNAL), ssize_t(3));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(errorsOf(window).contains("cannot take a connection"), qPrintable(describe(window)), startTimeoutMs);
        restoreLimit();
        QVERIFY(!limited);
        // Every client sees its connection closed, without an answer.
        const auto dropped = [&clients] {
            for (int &fd : clients) {
                if (fd < 0)
                    continue;
                char byte;
                const ssize_t got = ::recv(fd, &byte, 1, 0);
                if (got < 0 && errno == EAGAIN)
                    return false;
                if (got > 0)
                    return false; // an answer it should not have had: never counts as dropped
                ::close(fd);
                fd = -1;
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(dropped(), qPrintable(describe(window)), startTimeoutMs);
        QVERIFY(isSocket(socket));
        QTRY_VERIFY2_WITH_TIMEOUT(socketsOf(pid) == sockets, qPrintable(describe(window)), startTimeoutMs);

        expectHandsOver(startCopy(home));
        QCOMPARE(window->state(), QProcess::Running);
        QCOMPARE(holder(home), pid);
    }

    // A second user: a socket at the expected place that answers "raised" but belongs to
    // another user is not believed, and a request from another user (let in by a socket opened
    // up by hand) is not served. Both use a runtime folder that anyone may write in, as /tmp.
    void anotherUsersAnswerIsNotBelieved()
    {
        if (::geteuid() != 0)
            QSKIP("a second user needs root (to run a process as uid 65534)");
        const QString home = newHome(true);
        const QString runtime = shareRuntimeFolder(home);
        if (runtime.isEmpty())
            QSKIP("the test's temporary folder lies where the other user cannot reach it");
        // The socket's name, as a copy of this user makes it there.
        QProcess *copy = startCopy(home);
        QVERIFY2(holds(copy, home), qPrintable(describe(copy)));
        QTRY_VERIFY_WITH_TIMEOUT(!socketIn(runtime).isEmpty(), startTimeoutMs);
        const QString socket = socketIn(runtime);
        copy->terminate();
        QVERIFY(copy->waitForFinished(startTimeoutMs));
        QVERIFY(!QFileInfo::exists(socket));

        // The other user listens there and answers every request; a live process holds the lock.
        const sockaddr_un address = addressOf(socket);
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t stranger = forkAsOtherUser([&address, &ready] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
                return 1;
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "1", 1);
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                char line[64];
                [[maybe_unused]] const ssize_t got = ::read(client, line, sizeof line);
                [[maybe_unused]] const ssize_t sent = ::send(client, "raised\n", 7, MSG_NOSIGNAL);
                ::close(client);
            }
        });
        QVERIFY(stranger > 0);
        m_strangers.push_back(stranger);
        ::close(ready[1]);
        char byte = 0;
        struct pollfd wait = {ready[0], POLLIN, 0};
        const bool listening = ::poll(&wait, 1, startTimeoutMs) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        QVERIFY2(listening, "the other user's process did not listen");
        QCOMPARE(statusOf(socket).st_uid, otherUser);
        QLockFile lock(folder(home) + QStringLiteral("/quorlen.lock"));
        QVERIFY(lock.tryLock(0));

        QProcess *later = startCopy(home);
        QVERIFY(later->waitForFinished(startTimeoutMs));
        const QString errors = QString::fromLocal8Bit(errorsOf(later));
        QCOMPARE(later->exitCode(), 1);
        QVERIFY2(errors.contains(QStringLiteral("%1 is held by another user (uid 65534); its answer is not believed").arg(socket)),
                 qPrintable(errors));
    }

    void anotherUsersRequestIsNotServed()
    {
        if (::geteuid() != 0)
            QSKIP("a second user needs root (to run a process as uid 65534)");
        const QString home = newHome(true);
        const QString runtime = shareRuntimeFolder(home);
        if (runtime.isEmpty())
            QSKIP("the test's temporary folder lies where the other user cannot reach it");
        QProcess *window = startCopy(home);
        QVERIFY2(holds(window, home), qPrintable(describe(window)));
        QTRY_VERIFY_WITH_TIMEOUT(!socketIn(runtime).isEmpty(), startTimeoutMs);
        const QString socket = socketIn(runtime);
        // Opened up by hand: the socket's own mode no longer keeps the other user out.
        QVERIFY(::chmod(QFile::encodeName(socket).constData(), 0666) == 0);

        // 0: closed without an answer; 1: answered; 2: could not connect; 3: left hanging.
        const sockaddr_un address = addressOf(socket);
        const pid_t stranger = forkAsOtherUser([&address] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
                return 2;
            if (::send(fd, "raise\n", 6, MSG_NOSIGNAL) != 6)
                return 2;
            struct pollfd wait = {fd, POLLIN, 0};
            if (::poll(&wait, 1, 10000) != 1)
                return 3;
            char answer[16];
            return ::read(fd, answer, sizeof answer) > 0 ? 1 : 0;
        });
        QVERIFY(stranger > 0);
        int status = 0;
        QCOMPARE(::waitpid(stranger, &status, 0), stranger);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);

        // This user's own copies are still served.
        expectHandsOver(startCopy(home));
        QCOMPARE(window->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
