// The data directory's paths, the command log and atomic file replacement, on real files in the
// test's private HOME.

#include "await_task.h"
#include "utils/file_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <vector>

namespace {

// Returns an empty array when the file can't be opened, so a missing file and an empty one read
// the same here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wall-clock microseconds since the epoch, the scale FileUtils::timestamp takes, used to bracket
// the moment an entry is stamped.
qint64 nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// QTest runs each private slot as a test function in declaration order, calling init before every
// one.
class FileUtilsTest : public QObject {
    Q_OBJECT

private slots:
    // Every test starts without the data directory. removeRecursively clears it when it is a
    // directory, and QFile::remove clears it when an earlier test left a plain file of that name.
    void init()
    {
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
        QFile::remove(FileUtils::home() + QStringLiteral("/.quorlen_history"));
    }

    void pathsAreHomePlusFixedSuffix()
    {
        const QString home = qEnvironmentVariable("HOME");
        QVERIFY(!home.isEmpty());
        QCOMPARE(FileUtils::home(), home);
        QCOMPARE(FileUtils::getHistoryFilePath(), home + "/.quorlen_history/history.json");
        QCOMPARE(FileUtils::getSSHConfigFilePath(), home + "/.quorlen_history/ssh_config.json");
        QCOMPARE(FileUtils::getCommandLogFilePath(), home + "/.quorlen_history/commands.log");
    }

    // The home path is kept from its first read, so setting HOME afterwards doesn't move it. HOME
    // is restored before the compare, so a failing compare, which returns at once, still leaves
    // later tests the real value.
    void homeIsReadOnce()
    {
        const QString before = FileUtils::home();
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", "/elsewhere");
        const QString after = FileUtils::home();
        qputenv("HOME", saved);
        QCOMPARE(after, before);
    }

    // Milliseconds always print as three digits. Microseconds add three more digits only when
    // nonzero, zero-padded, so 5 gives .123005 and 100 gives .123100.
    void timestamp_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("expected");
        const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 123));
        QTest::addRow("zero microseconds give three digits") << t << 0 << "2024-03-05T07:08:09.123";
        QTest::addRow("microseconds give six digits") << t << 456 << "2024-03-05T07:08:09.123456";
        QTest::addRow("microseconds keep leading zeros") << t << 5 << "2024-03-05T07:08:09.123005";
        QTest::addRow("trailing zeros of microseconds stay") << t << 100 << "2024-03-05T07:08:09.123100";
        QTest::addRow("zero milliseconds") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 0)) << 0
                                           << "1999-12-31T23:59:59.000";
        QTest::addRow("afternoon uses 24 hours") << QDateTime(QDate(2030, 11, 30), QTime(15, 0, 0, 7)) << 999
                                                 << "2030-11-30T15:00:00.007999";
    }

    void timestamp()
    {
        QFETCH(QDateTime, local);
        QFETCH(int, micros);
        QFETCH(QString, expected);
        // timestamp takes microseconds since the epoch, so milliseconds are scaled by 1000 and the
        // extra microseconds added. The rows are built in local time, and the expected text is
        // local time too.
        QCOMPARE(FileUtils::timestamp(local.toMSecsSinceEpoch() * 1000 + micros), expected);
    }

    // Success is nullopt. Each entry is "[stamp] text" plus a newline, and text containing a
    // newline is written whole, so its second line carries no stamp of its own.
    void appendToLogAddsTimestampedLines()
    {
        const qint64 before = nowMicroseconds();
        QCOMPARE(awaitTask(FileUtils::appendToLog(QStringLiteral("df -h"))), std::nullopt);
        QCOMPARE(awaitTask(FileUtils::appendToLog(QStringLiteral("Error: two\n  lines ✓"))), std::nullopt);
        const qint64 after = nowMicroseconds();

        const QString log = QString::fromUtf8(readAll(FileUtils::getCommandLogFilePath()));
        const QRegularExpression entry(QStringLiteral(
            R"(^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?)\] df -h\n\[(\S+)\] Error: two\n  lines ✓\n$)"));
        const QRegularExpressionMatch match = entry.match(log);
        QVERIFY2(match.hasMatch(), qPrintable(log));
        // The stamp is local time, taken while the entry is made.
        const QDateTime stamp = QDateTime::fromString(match.captured(1).left(23), Qt::ISODateWithMs);
        QVERIFY(stamp.isValid());
        // The stamp's milliseconds must fall between the bounds taken before and after, each
        // scaled down to milliseconds.
        QVERIFY(stamp.toMSecsSinceEpoch() >= before / 1000 && stamp.toMSecsSinceEpoch() <= after / 1000);
        // Stamps compare as text in time order, because the fixed-width ISO form puts larger units
        // first.
        QVERIFY(match.captured(3) >= match.captured(1));
    }

    // All 50 appends start before any is awaited, and the log must still list them in start order.
    void appendToLogKeepsOrderOfUnawaitedAppends()
    {
        std::vector<QCoro::Task<std::optional<QString>>> tasks;
        for (int i = 0; i < 50; ++i)
            tasks.push_back(FileUtils::appendToLog(QString::number(i)));
        for (auto &task : tasks)
            QCOMPARE(awaitTask(std::move(task)), std::nullopt);
        const QList<QByteArray> lines = readAll(FileUtils::getCommandLogFilePath()).split('\n');
        // The log ends in a newline, so splitting gives 50 entries and an empty last part. The
        // count also relies on init having removed any older log.
        QCOMPARE(lines.size(), 51);
        for (int i = 0; i < 50; ++i)
            QVERIFY(lines[i].endsWith("] " + QByteArray::number(i)));
    }

    // The error text must name the data directory.
    void appendToLogReportsFailure()
    {
        // A plain file where the data directory should be.
        QFile blocker(FileUtils::home() + QStringLiteral("/.quorlen_history"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::optional<QString> error = awaitTask(FileUtils::appendToLog(QStringLiteral("x")));
        QVERIFY(error.has_value());
        QVERIFY(error->contains(QStringLiteral(".quorlen_history")));
    }

    // A shorter write leaves no tail of the longer content, an empty write leaves an empty file,
    // and missing parent directories are made.
    void writeCreatesDirectoriesAndReplacesContent()
    {
        const QString path = FileUtils::home() + QStringLiteral("/.quorlen_history/a/b/file.json");
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "first, longer content")), std::nullopt);
        QCOMPARE(readAll(path), QByteArray("first, longer content"));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "second")), std::nullopt);
        QCOMPARE(readAll(path), QByteArray("second"));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, {})), std::nullopt);
        QCOMPARE(readAll(path), QByteArray());
        // No temporary file is left behind.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.json"});
    }

    void writeReplacesTheFileRatherThanOverwritingIt()
    {
        const QString path = FileUtils::getHistoryFilePath();
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "old content")), std::nullopt);
        // Opened before the second write and read only after it.
        QFile reader(path);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "new")), std::nullopt);
        // A reader that opened the old file still sees it whole: the new file took its name.
        QCOMPARE(reader.readAll(), QByteArray("old content"));
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    void writeThroughASymlinkKeepsTheLink()
    {
        // The data file linked into another folder: the link stays, the file behind it changes.
        const QString real = FileUtils::home() + QStringLiteral("/dotfiles/history.json");
        QVERIFY(QDir().mkpath(QFileInfo(real).absolutePath()));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(real, "old")), std::nullopt);
        const QString path = FileUtils::getHistoryFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Makes the history path a symlink to the real file; the write must follow the link rather
        // than put a plain file in its place.
        QVERIFY(QFile::link(real, path));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "new")), std::nullopt);
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readAll(real), QByteArray("new"));
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    void permissions()
    {
        // A new file is private to the user; a replaced file keeps what the user gave it.
        const QString path = FileUtils::getHistoryFilePath();
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "a")), std::nullopt);
        // On Unix, Qt reports the owner's bits under both the Owner and User flags, so this means
        // read-write for the owner and nothing for group or others.
        QCOMPARE(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        const QFile::Permissions shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
            | QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(path, shared));
        // The second write replaces the file yet must carry over the group and other read bits set
        // just before.
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "b")), std::nullopt);
        QCOMPARE(QFile::permissions(path), shared);
    }

    // 26 writes of 512 KiB overlap, each of a single letter. Only if each one replaces the file
    // whole can the result be all one letter, and it must be the last one started, z.
    void overlappingWritesNeverInterleaveAndTheLastStartedWins()
    {
        const QString path = FileUtils::getHistoryFilePath();
        std::vector<QCoro::Task<std::optional<QString>>> tasks;
        for (char c = 'a'; c <= 'z'; ++c)
            tasks.push_back(FileUtils::writeFileAtomically(path, QByteArray(512 * 1024, c)));
        // A read queued behind them sees the last one.
        auto read = FileUtils::readFile(path);
        for (auto &task : tasks)
            QCOMPARE(awaitTask(std::move(task)), std::nullopt);
        QCOMPARE(awaitTask(std::move(read)), std::optional<QByteArray>(QByteArray(512 * 1024, 'z')));
        QCOMPARE(readAll(path), QByteArray(512 * 1024, 'z'));
    }

    void writeFailures_data()
    {
        QTest::addColumn<QString>("obstacle"); // made as a directory unless it ends in ".file"
        QTest::addColumn<QString>("target");
        // The target itself is made a directory by mkpath below.
        QTest::addRow("target is a directory") << "/.quorlen_history/history.json" << "/.quorlen_history/history.json";
        // The ".file" suffix is cut off, leaving a plain file where the data directory should be,
        // so the parent can't be made.
        QTest::addRow("parent is a file") << "/.quorlen_history.file" << "/.quorlen_history/history.json";
    }

    void writeFailures()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, target);
        const QString home = FileUtils::home();
        if (obstacle.endsWith(QStringLiteral(".file"))) {
            // Opening for writing creates an empty file, which closes when the block ends.
            QFile file(home + obstacle.chopped(5));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(home + obstacle));
        }
        const std::optional<QString> error = awaitTask(FileUtils::writeFileAtomically(home + target, "{}"));
        QVERIFY(error.has_value());
        QVERIFY2(!error->isEmpty(), "the failure has a description");
        // After a failure, no regular file exists at the target.
        QVERIFY(!QFileInfo(home + target).isFile());
    }

    // A missing file reads as nullopt, not as an empty array.
    void readFileOfMissingFileIsNothing()
    {
        QCOMPARE(awaitTask(FileUtils::readFile(FileUtils::home() + QStringLiteral("/none"))), std::nullopt);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the QObject class is
// declared in this source file.
QTEST_GUILESS_MAIN(FileUtilsTest)
#include "file_utils_test.moc"
