// One program per data folder, with real quorlen processes on temporary homes: a later copy on
// the same home hands over to the running one and ends; other homes, killed copies and copies
// that ended do not get in the way.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr int startTimeoutMs = 60000;

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    std::vector<std::unique_ptr<QProcess>> m_copies;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
    QHash<QString, QString> m_runtimeOf;

    // A fresh home with its own short runtime directory beside it (removed with it); `longName`
    // makes the home too long for a socket address inside its data folder.
    QString newHome(bool longName = false)
    {
        auto dir = std::make_unique<QTemporaryDir>();
        const QString home = dir->path() + QStringLiteral("/home") + (longName ? u'/' + QString(120, u'h') : QString());
        const QString runtime = dir->path() + QStringLiteral("/run");
        QDir().mkpath(home);
        QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_runtimeOf.insert(home, runtime);
        m_dirs.push_back(std::move(dir));
        return home;
    }

    static QString folder(const QString &home) { return home + QStringLiteral("/.quorlen_history"); }

    QProcess *start(const QString &program, const QString &home, const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtimeOf.value(home));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setProgram(program);
        process->setArguments(arguments);
        process->start();
        m_copies.push_back(std::move(process));
        return m_copies.back().get();
    }

    QProcess *startCopy(const QString &home) { return start(QStringLiteral(QUORLEN_PROGRAM), home); }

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

    static QString describe(QProcess *process)
    {
        return QStringLiteral("exit %1 (%2), stderr: %3")
            .arg(process->exitCode())
            .arg(process->exitStatus() == QProcess::NormalExit ? "normal" : "crashed")
            .arg(QString::fromLocal8Bit(process->readAllStandardError()));
    }

    // A later copy on `home` ends by itself with status 0 after the running copy answered.
    static void expectHandsOver(QProcess *later)
    {
        if (later->state() != QProcess::NotRunning)
            QVERIFY2(later->waitForFinished(startTimeoutMs), "a later copy on the same home kept running");
        const QByteArray errors = later->readAllStandardError();
        QVERIFY2(later->exitStatus() == QProcess::NormalExit && later->exitCode() == 0,
                 qPrintable(QStringLiteral("exit %1: %2").arg(later->exitCode()).arg(QString::fromLocal8Bit(errors))));
        QVERIFY2(!errors.contains("has not answered"), errors.constData());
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
        m_copies.clear();
        m_dirs.clear();
        m_runtimeOf.clear();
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

        QProcess *next = startCopy(home);
        QVERIFY2(holds(next, home), qPrintable(describe(next)));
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
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
