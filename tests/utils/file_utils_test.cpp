// The data directory's paths, the command log and atomic file replacement, on real files in the
// test's private HOME.

#include "await_task.h"
#include "utils/data_file_notices.h"
#include "utils/file_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A file that is missing or cannot be opened reads as an empty array, the same as an empty file,
// so a comparison with empty content cannot tell those cases apart.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder that holds every data path checked in pathsAreHomePlusFixedSuffix; init clears it
// before each test.
QString dataDirectory() { return FileUtils::home() + QStringLiteral("/.quorlen_history"); }

// The file type as stat(1) names it, following links.
QString fileType(const QString &path)
{
    // stat follows symbolic links, so a link to a FIFO reports "fifo". The "link to …" rows of
    // notARegularFile rely on this.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    // Only the kinds these tests make get a name; a socket, block device or anything else reads as
    // "other".
    return S_ISREG(status.st_mode)    ? QStringLiteral("regular file")
           : S_ISDIR(status.st_mode)  ? QStringLiteral("directory")
           : S_ISFIFO(status.st_mode) ? QStringLiteral("fifo")
           : S_ISCHR(status.st_mode)  ? QStringLiteral("character special file")
                                      : QStringLiteral("other");
}

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so a folder compares equal to mode_t(0700). On failure it returns mode_t(-1), which no
// expected mode in these tests matches.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

// Loads with a decoder that takes content starting with "ok" and counts its calls.
struct TestLoad {
    // What the awaited loadDataFile task returned.
    FileUtils::Load result;
    // How many times the decoder ran; notARegularFile expects zero, because such a node is never
    // read.
    int decodes;
};
// The counter lives behind a shared pointer and is atomic, so it stays valid and exact however the
// decoder lambda is copied and on whichever thread it runs. It is read only after awaitTask
// returns.
TestLoad load(const QString &path)
{
    const auto calls = std::make_shared<std::atomic<int>>(0);
    const FileUtils::Load result = awaitTask(FileUtils::loadDataFile(path, [calls](const QByteArray &bytes) -> std::optional<QString> {
        ++*calls;
        // An empty optional means the content was accepted, which a later load reports as
        // Load::decoded. A string is the decoder's error text, and it arrives as the third
        // argument of the unreadable notice ("not ok" in unreadableFileIsKeptBeforeItIsReplaced).
        if (bytes.startsWith("ok"))
            return std::nullopt;
        return QStringLiteral("not ok");
    }));
    // The count is loaded after the task has finished, so it covers every decoder call the load
    // made.
    return {result, calls->load()};
}

// A regular file at the data path, or what a row of a test names: "dir", "fifo", "zero device"
// (a node like /dev/zero, root only), each either in place or behind a symbolic link. False with
// a skip reason where the node cannot be made here.
bool makeNode(const QString &path, const QString &what, QString *skip)
{
    // The data path's parent is made first, e.g. .quorlen_history for history.json, so a link or a
    // node can be created in it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // "link to " is eight characters, so "link to fifo".mid(8) gives "fifo".
    const bool linked = what.startsWith(QStringLiteral("link to "));
    const QString kind = linked ? what.mid(8) : what;
    // Every linked node sits at the same scratch path; notARegularFile deletes scratch before each
    // path so this can be made again.
    const QString node = linked ? FileUtils::home() + QStringLiteral("/scratch/node") : path;
    QDir().mkpath(QFileInfo(node).absolutePath());
    const QByteArray native = QFile::encodeName(node);
    // An unknown kind creates nothing at the node path.
    if (kind == QLatin1String("dir")) {
        if (!QDir().mkpath(node))
            return false;
    } else if (kind == QLatin1String("fifo")) {
        // mkfifo fails if anything already exists at the node path, which would lead the caller to
        // QFAIL.
        if (::mkfifo(native.constData(), 0600) != 0)
            return false;
    } else if (kind == QLatin1String("zero device")) {
        // Without root there is no skip reason missing: the row is skipped, not failed.
        if (::geteuid() != 0) {
            *skip = QStringLiteral("making a device node needs root");
            return false;
        }
        // Major 1, minor 5 are the device numbers of /dev/zero on Linux, so reading this node
        // would never reach an end.
        if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
            *skip = QStringLiteral("mknod is not allowed here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    // A failed link returns false with an empty skip reason, which the caller turns into a
    // failure.
    return !linked || QFile::link(node, path);
}

// Wall-clock time in microseconds, the same scale FileUtils::timestamp takes.
qint64 nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// Lets Load be a QTest column in sizeLimit_data and be fetched with QFETCH.
Q_DECLARE_METATYPE(FileUtils::Load)

class FileUtilsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test. removeRecursively handles the folder, and the QFile::remove covers a
    // plain file left at that name by appendToLogReportsFailure or writeFailures. Other folders
    // such as dotfiles or scratch are cleaned by the tests that make them.
    void init()
    {
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
        QFile::remove(FileUtils::home() + QStringLiteral("/.quorlen_history"));
    }

    void pathsAreHomePlusFixedSuffix()
    {
        // The tests need HOME set, and FileUtils::home must be exactly its value with no trailing
        // slash.
        const QString home = qEnvironmentVariable("HOME");
        QVERIFY(!home.isEmpty());
        QCOMPARE(FileUtils::home(), home);
        QCOMPARE(FileUtils::getHistoryFilePath(), home + "/.quorlen_history/history.json");
        QCOMPARE(FileUtils::getSSHConfigFilePath(), home + "/.quorlen_history/ssh_config.json");
        QCOMPARE(FileUtils::commandLogFilePath(), home + "/.quorlen_history/commands.log");
    }

    // FileUtils::home has already been called before HOME changes, so a cached value must come
    // back unchanged.
    void homeIsReadOnce()
    {
        const QString before = FileUtils::home();
        const QByteArray saved = qgetenv("HOME");
        qputenv("HOME", "/elsewhere");
        const QString after = FileUtils::home();
        // HOME is restored before the comparison, so a failing QCOMPARE does not leave it pointing
        // elsewhere for later tests.
        qputenv("HOME", saved);
        QCOMPARE(after, before);
    }

    void timestamp_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("expected");
        // The base time carries 123 milliseconds, so each row varies only the extra microseconds.
        const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9, 123));
        // With zero extra microseconds only milliseconds are printed: three digits, not six.
        QTest::addRow("zero microseconds give three digits") << t << 0 << "2024-03-05T07:08:09.123";
        QTest::addRow("microseconds give six digits") << t << 456 << "2024-03-05T07:08:09.123456";
        // 5 microseconds become "005" after the milliseconds, not "5".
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
        // The argument is microseconds since the epoch: milliseconds times 1000 plus the row's
        // remainder. For example, 123 ms and 456 µs end in ".123456". The QDateTime values are
        // local, matching the local-time output.
        QCOMPARE(FileUtils::timestamp(local.toMSecsSinceEpoch() * 1000 + micros), expected);
    }

    void appendToLogAddsTimestampedLines()
    {
        // before and after bracket both appends, giving the range the first stamp must fall in.
        const qint64 before = nowMicroseconds();
        QCOMPARE(awaitTask(FileUtils::appendToLog(QStringLiteral("df -h"))), std::nullopt);
        QCOMPARE(awaitTask(FileUtils::appendToLog(QStringLiteral("Error: two\n  lines ✓"))), std::nullopt);
        const qint64 after = nowMicroseconds();

        const QString log = QString::fromUtf8(readAll(FileUtils::commandLogFilePath()));
        // Group 1 is the first stamp, with an optional three microsecond digits in group 2, and
        // group 3 is the second stamp. The message's own newline and indent are written as given.
        // The anchors make the log hold exactly these two entries.
        const QRegularExpression entry(QStringLiteral(
            R"(^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?)\] df -h\n\[(\S+)\] Error: two\n  lines ✓\n$)"));
        const QRegularExpressionMatch match = entry.match(log);
        QVERIFY2(match.hasMatch(), qPrintable(log));
        // The stamp is local time, taken while the entry is made.
        const QDateTime stamp = QDateTime::fromString(match.captured(1).left(23), Qt::ISODateWithMs);
        QVERIFY(stamp.isValid());
        // Dividing the microsecond bounds by 1000 truncates them to the same millisecond precision
        // as the parsed stamp.
        QVERIFY(stamp.toMSecsSinceEpoch() >= before / 1000 && stamp.toMSecsSinceEpoch() <= after / 1000);
        // ISO text sorts in time order, and a millisecond stamp sorts before its own microsecond
        // extension, so a string comparison checks that the second entry is not earlier.
        QVERIFY(match.captured(3) >= match.captured(1));
    }

    void appendToLogKeepsOrderOfUnawaitedAppends()
    {
        // All fifty appends are started before any is awaited, so their order in the log depends
        // on the order they were started, not on the awaits.
        std::vector<QCoro::Task<std::optional<QString>>> tasks;
        for (int i = 0; i < 50; ++i)
            tasks.push_back(FileUtils::appendToLog(QString::number(i)));
        for (auto &task : tasks)
            QCOMPARE(awaitTask(std::move(task)), std::nullopt);
        const QList<QByteArray> lines = readAll(FileUtils::commandLogFilePath()).split('\n');
        // Fifty lines each end in a newline, so the split leaves an empty fifty-first element.
        QCOMPARE(lines.size(), 51);
        for (int i = 0; i < 50; ++i)
            QVERIFY(lines[i].endsWith("] " + QByteArray::number(i)));
    }

    void appendToLogReportsFailure()
    {
        // A plain file where the data directory should be.
        QFile blocker(FileUtils::home() + QStringLiteral("/.quorlen_history"));
        // An empty plain file now takes the data folder's name, so the folder cannot be created.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const std::optional<QString> error = awaitTask(FileUtils::appendToLog(QStringLiteral("x")));
        QVERIFY(error.has_value());
        // The error text names the data folder.
        QVERIFY(error->contains(QStringLiteral(".quorlen_history")));
    }

    void writeCreatesDirectoriesAndReplacesContent()
    {
        const QString path = FileUtils::home() + QStringLiteral("/.quorlen_history/a/b/file.json");
        // The first content is longer than the second, so a write that overwrote in place without
        // truncating would leave a tail behind.
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "first, longer content")), std::nullopt);
        QCOMPARE(readAll(path), QByteArray("first, longer content"));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "second")), std::nullopt);
        QCOMPARE(readAll(path), QByteArray("second"));
        // Empty content also succeeds and leaves an empty file.
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, {})), std::nullopt);
        QCOMPARE(readAll(path), QByteArray());
        // No temporary file is left behind.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"file.json"});
    }

    // Content streamed into the file: what was streamed replaces the file; a stream that fails
    // part-way leaves the old file whole, no temporary, and the failure's text.
    void streamedWriteReplacesOrKeepsTheFile()
    {
        const QString path = FileUtils::home() + QStringLiteral("/export/rows.csv");
        // Builds a Streamer that writes its bytes to the given descriptor and then returns the
        // row's error number, where 0 means success. A short write returns EIO instead.
        const auto stream = [](QByteArray first, int error) -> FileUtils::Streamer {
            return [first, error](int fd) { return ::write(fd, first.constData(), size_t(first.size())) == first.size() ? error : EIO; };
        };
        // CRLF line ends must come back unchanged, byte for byte.
        QCOMPARE(awaitTask(FileUtils::streamAndWriteAtomically(path, stream("a,b\r\n1,2\r\n", 0))), std::nullopt);
        QCOMPARE(readAll(path), QByteArray("a,b\r\n1,2\r\n"));
        // ENOSPC after the bytes were written stands for a stream that fails part-way; the error
        // must name the file.
        const std::optional<QString> error = awaitTask(FileUtils::streamAndWriteAtomically(path, stream("half", ENOSPC)));
        QVERIFY(error && error->contains(QStringLiteral("rows.csv")));
        QCOMPARE(readAll(path), QByteArray("a,b\r\n1,2\r\n"));
        // Hidden entries are listed too, so a dot-named temporary left behind would fail this
        // check.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"rows.csv"});
    }

    void writeReplacesTheFileRatherThanOverwritingIt()
    {
        const QString path = FileUtils::getHistoryFilePath();
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "old content")), std::nullopt);
        QFile reader(path);
        // The reader opens before the second write and keeps the old file open across it.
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
        // QFile::link(real, path) makes the history path a symbolic link to the file in dotfiles.
        QVERIFY(QFile::link(real, path));
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "new")), std::nullopt);
        // The write must go through the link to the file behind it, not replace the link with a
        // plain file.
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(readAll(real), QByteArray("new"));
        QCOMPARE(readAll(path), QByteArray("new"));
    }

    void permissions()
    {
        // Made private to the user: the folder, a written file, the command log.
        const QString path = FileUtils::getHistoryFilePath();
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "a")), std::nullopt);
        QCOMPARE(awaitTask(FileUtils::appendToLog(QStringLiteral("ls"))), std::nullopt);
        // The exact modes are checked: owner bits only, nothing for group or others.
        QCOMPARE(modeOf(dataDirectory()), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(FileUtils::commandLogFilePath()), mode_t(0600));

        // Ones the user (or an older version) left open lose their group and other bits on the
        // next write or append; the owner's bits stay as they are.
        QVERIFY(::chmod(QFile::encodeName(dataDirectory()).constData(), 0755) == 0);
        // 0664 must become 0600 and 0644 must become 0600, because only the group and other bits
        // are dropped.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0664) == 0);
        QVERIFY(::chmod(QFile::encodeName(FileUtils::commandLogFilePath()).constData(), 0644) == 0);
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "b")), std::nullopt);
        QCOMPARE(modeOf(dataDirectory()), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        // The log's mode is checked only after an append, since a data-file write is not expected
        // to touch it.
        QCOMPARE(awaitTask(FileUtils::appendToLog(QStringLiteral("df"))), std::nullopt);
        QCOMPARE(modeOf(FileUtils::commandLogFilePath()), mode_t(0600));
    }

    // A replaced data file can always be read and written by its owner: one left 0000 or 0400
    // would be found unreadable (or unwritable) again at every start, kept aside each time, and
    // whatever was saved in between would vanish. The owner's execute bit stays, like any
    // owner's bit.
    void replacedFileIsOpenToItsOwner_data()
    {
        // before is the mode set on the file after its first write; after is the mode the next
        // write leaves.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        // Read and write are added for the owner: 0000 becomes 0600.
        QTest::addRow("no bits at all") << 0000 << 0600;
        QTest::addRow("read-only") << 0400 << 0600;
        QTest::addRow("write-only") << 0200 << 0600;
        // The others' read bits are dropped and the owner gains read and write: 0044 becomes 0600.
        QTest::addRow("only others may read") << 0044 << 0600;
        // The owner keeps execute and gains write, while group and other stay clear: 0500 becomes
        // 0700.
        QTest::addRow("owner's execute bit") << 0500 << 0700;
    }

    void replacedFileIsOpenToItsOwner()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        const QString path = FileUtils::getSSHConfigFilePath();
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "[]")), std::nullopt);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(before)) == 0);
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "[1]")), std::nullopt);
        QCOMPARE(modeOf(path), mode_t(after));
        // The new content reads back, so the replaced file is readable again.
        QCOMPARE(readAll(path), QByteArray("[1]"));
    }

    // Only the data folder is tightened, not the folders above it that a write had to make or
    // that were there.
    void foldersAboveTheDataFolderKeepTheirMode()
    {
        const QString outer = FileUtils::home() + QStringLiteral("/outer");
        QVERIFY(QDir().mkpath(outer));
        // outer is set to 0755 by hand; the write must leave it so.
        QVERIFY(::chmod(QFile::encodeName(outer).constData(), 0755) == 0);
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(outer + QStringLiteral("/new/.quorlen_history/f"), "x")),
                 std::nullopt);
        QCOMPARE(modeOf(outer), mode_t(0755));
        // The folder holding the file is tightened to 0700, while the mode of new, made by the
        // write, is not checked.
        QCOMPARE(modeOf(outer + QStringLiteral("/new/.quorlen_history")), mode_t(0700));
        // init clears only the data folder, so this test removes its own tree.
        QDir(outer).removeRecursively();
    }

    void overlappingWritesNeverInterleaveAndTheLastStartedWins()
    {
        const QString path = FileUtils::getHistoryFilePath();
        std::vector<QCoro::Task<std::optional<QString>>> tasks;
        // Twenty-six writes of 512 KiB each, one letter per write, all started before any is
        // awaited; any interleaving would show as mixed letters.
        for (char c = 'a'; c <= 'z'; ++c)
            tasks.push_back(FileUtils::writeFileAtomically(path, QByteArray(512 * 1024, c)));
        // A read queued behind them sees the last one.
        auto read = FileUtils::readFile(path);
        for (auto &task : tasks)
            QCOMPARE(awaitTask(std::move(task)), std::nullopt);
        // The read was started after every write, so it must see all 512 KiB of 'z'.
        QCOMPARE(awaitTask(std::move(read)), std::optional<QByteArray>(QByteArray(512 * 1024, 'z')));
        QCOMPARE(readAll(path), QByteArray(512 * 1024, 'z'));
    }

    void writeFailures_data()
    {
        QTest::addColumn<QString>("obstacle"); // made as a directory unless it ends in ".file"
        QTest::addColumn<QString>("target");
        // A directory already stands at the file's own path.
        QTest::addRow("target is a directory") << "/.quorlen_history/history.json" << "/.quorlen_history/history.json";
        // A plain file takes the data folder's name, so the file's parent cannot be a directory.
        QTest::addRow("parent is a file") << "/.quorlen_history.file" << "/.quorlen_history/history.json";
    }

    void writeFailures()
    {
        QFETCH(QString, obstacle);
        QFETCH(QString, target);
        const QString home = FileUtils::home();
        if (obstacle.endsWith(QStringLiteral(".file"))) {
            // chopped(5) removes ".file": "/.quorlen_history.file" becomes "/.quorlen_history".
            // Opening it for writing creates it empty, and it closes when the scope ends.
            QFile file(home + obstacle.chopped(5));
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(home + obstacle));
        }
        const std::optional<QString> error = awaitTask(FileUtils::writeFileAtomically(home + target, "{}"));
        QVERIFY(error.has_value());
        QVERIFY2(!error->isEmpty(), "the failure has a description");
        // After the failure, no regular file exists at the target; in the directory row the
        // directory is still there.
        QVERIFY(!QFileInfo(home + target).isFile());
    }

    // Something other than a regular file at a data path is never opened for reading (a FIFO
    // would block, a device like /dev/zero never ends) and never replaced or appended to.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("type");
        QTest::addRow("directory") << "dir" << "directory";
        QTest::addRow("FIFO") << "fifo" << "fifo";
        QTest::addRow("link to a directory") << "link to dir" << "directory";
        QTest::addRow("link to a FIFO") << "link to fifo" << "fifo";
        // Device rows need root and are skipped otherwise.
        QTest::addRow("device node") << "zero device" << "character special file";
        QTest::addRow("link to a device node") << "link to zero device" << "character special file";
    }

    void notARegularFile()
    {
        QFETCH(QString, node);
        QFETCH(QString, type);
        // One spy covers both paths, so the count at the end covers the history file and the log
        // together.
        QSignalSpy notices(DataFileNotices::instance(), &DataFileNotices::unreadable);
        // The same node is tried first at the history path, then at the log path.
        for (const QString &path : {FileUtils::getHistoryFilePath(), FileUtils::commandLogFilePath()}) {
            QDir(FileUtils::home() + QStringLiteral("/scratch")).removeRecursively();
            QString skip;
            // A set skip reason means the node cannot be made here; an empty one means making it
            // failed.
            if (!makeNode(path, node, &skip)) {
                if (!skip.isEmpty())
                    QSKIP(qPrintable(skip));
                QFAIL("cannot make the node");
            }
            QCOMPARE(fileType(path), type);
            // The history path goes through loading, reading and writing, while the log is only
            // appended to.
            if (path == FileUtils::getHistoryFilePath()) {
                const TestLoad loaded = load(path);
                QCOMPARE(loaded.result, FileUtils::Load::unreadable);
                QCOMPARE(loaded.decodes, 0);
                QCOMPARE(awaitTask(FileUtils::readFile(path)), std::nullopt);
                const std::optional<QString> error = awaitTask(FileUtils::writeFileAtomically(path, "{}"));
                QVERIFY(error);
                QVERIFY2(error->contains(path) && error->contains(QStringLiteral("not a regular file")), qPrintable(*error));
                // A second load after the failed write is still unreadable and raises no second
                // notice.
                QCOMPARE(load(path).result, FileUtils::Load::unreadable);
            } else {
                const std::optional<QString> error = awaitTask(FileUtils::appendToLog(QStringLiteral("ls")));
                QVERIFY(error);
                QVERIFY2(error->contains(path) && error->contains(QStringLiteral("not a regular file")), qPrintable(*error));
            }
            QCOMPARE(fileType(path), type);
            // The node is left as it was: still a link when it was made as one, still not a link
            // otherwise.
            QCOMPARE(QFileInfo(path).isSymLink(), node.startsWith(QStringLiteral("link")));
        }
        // Said once, with nothing to keep: such a path is never replaced.
        QCOMPARE(notices.size(), 1);
        // A notice's arguments are, in order: the data path, the name the file is kept under, and
        // the reason.
        QCOMPARE(notices[0][0].toString(), FileUtils::getHistoryFilePath());
        QCOMPARE(notices[0][1].toString(), QString());
        QVERIFY2(notices[0][2].toString().contains(QStringLiteral("not a regular file")), qPrintable(notices[0][2].toString()));
        QDir(FileUtils::home() + QStringLiteral("/scratch")).removeRecursively();
    }

    // A data file that exists but cannot be read is kept beside itself, under the name the
    // notice gave, before the first write replaces it; the link to it, if any, stays a link.
    void unreadableFileIsKeptBeforeItIsReplaced_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("nameTaken");
        QTest::addRow("in place") << false << false;
        QTest::addRow("behind a symbolic link") << true << false;
        QTest::addRow("kept name taken meanwhile") << false << true;
    }

    void unreadableFileIsKeptBeforeItIsReplaced()
    {
        QFETCH(bool, linked);
        QFETCH(bool, nameTaken);
        const QString path = FileUtils::getHistoryFilePath();
        // file is the real file; in the linked row it lives in dotfiles and path is a link to it.
        const QString file = linked ? FileUtils::home() + QStringLiteral("/dotfiles/history.json") : path;
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("broken");
        }
        if (linked)
            QVERIFY(QFile::link(file, path));

        QSignalSpy notices(DataFileNotices::instance(), &DataFileNotices::unreadable);
        QCOMPARE(load(path).result, FileUtils::Load::unreadable);
        // Loading twice must still give a single notice.
        QCOMPARE(load(path).result, FileUtils::Load::unreadable);
        QCOMPARE(notices.size(), 1); // once per file, not per load
        const QString kept = notices[0][1].toString();
        QCOMPARE(notices[0][0].toString(), path);
        QCOMPARE(notices[0][2].toString(), QStringLiteral("not ok"));
        // The kept name is the real file's path, not the link's, followed by ".unreadable-", eight
        // digits, "T", six digits and "Z".
        const QRegularExpression keptName(QRegularExpression::escape(file)
                                          + QStringLiteral(R"(\.unreadable-\d{8}T\d{6}Z$)"));
        QVERIFY2(keptName.match(kept).hasMatch(), qPrintable(kept));
        QCOMPARE(readAll(file), QByteArray("broken")); // loading changes nothing

        // Another file takes the announced name before the first write, so the write must pick a
        // free one.
        if (nameTaken) {
            QFile other(kept);
            QVERIFY(other.open(QIODevice::WriteOnly));
            other.write("someone else's");
        }
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "ok new")), std::nullopt);
        QCOMPARE(readAll(path), QByteArray("ok new"));
        QCOMPARE(QFileInfo(path).isSymLink(), linked);
        if (nameTaken) {
            QCOMPARE(readAll(kept), QByteArray("someone else's"));
            // When the announced name is taken, the copy goes to that name with "-2" appended, and
            // the other file is untouched.
            QCOMPARE(readAll(kept + QStringLiteral("-2")), QByteArray("broken"));
        } else {
            QCOMPARE(readAll(kept), QByteArray("broken"));
        }

        // Kept once: the next write replaces the file as usual, and a good file says nothing.
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "ok again")), std::nullopt);
        // Kept copies are looked for beside the real file, which is in dotfiles in the linked row.
        const QStringList beside = QDir(QFileInfo(file).absolutePath()).entryList({QStringLiteral("*.unreadable-*")});
        // With the name taken there are two matches: the other file and the "-2" copy.
        QCOMPARE(beside.size(), nameTaken ? 2 : 1);
        // "ok again" starts with "ok", so the decoder accepts it and no further notice comes.
        QCOMPARE(load(path).result, FileUtils::Load::decoded);
        QCOMPARE(notices.size(), 1);
        // dotfiles is outside the data folder, so init would not clear it.
        QDir(FileUtils::home() + QStringLiteral("/dotfiles")).removeRecursively();
    }

    // A file that a later load found good (or missing) is replaced as usual.
    void keptOnlyWhileTheLastLoadFoundItUnreadable()
    {
        const QString path = FileUtils::getHistoryFilePath();
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "broken")), std::nullopt);
        QCOMPARE(load(path).result, FileUtils::Load::unreadable);
        // The last load found the file unreadable, so this write keeps a copy first.
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "ok fixed")), std::nullopt); // kept here
        // This write keeps no second copy, because no load has found the file unreadable since the
        // last copy was kept.
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "broken again")), std::nullopt);
        QCOMPARE(load(path).result, FileUtils::Load::unreadable);
        QVERIFY(QFile::remove(path));
        // A load that finds the file missing clears the unreadable state, so the next write keeps
        // nothing.
        QCOMPARE(load(path).result, FileUtils::Load::missing);
        QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "ok")), std::nullopt);
        // Of the writes in this test, only the one after the first unreadable load kept a copy.
        QCOMPARE(QDir(dataDirectory()).entryList({QStringLiteral("*.unreadable-*")}).size(), 1);
    }

    // Reads stop at 64 MiB: a larger file is refused (and kept), not loaded.
    void sizeLimit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<FileUtils::Load>("result");
        // Exactly at the limit the file is still read; it starts with "ok", so it decodes.
        QTest::addRow("at the limit") << FileUtils::kMaxDataFileSize << FileUtils::Load::decoded;
        QTest::addRow("one byte over") << FileUtils::kMaxDataFileSize + 1 << FileUtils::Load::unreadable;
    }

    void sizeLimit()
    {
        QFETCH(qint64, size);
        QFETCH(FileUtils::Load, result);
        const QString path = FileUtils::getSSHConfigFilePath();
        QVERIFY(QDir().mkpath(dataDirectory()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("ok");
            // Resizing extends the file with zero bytes after "ok" without writing them, so the
            // large file costs little disk.
            QVERIFY(file.resize(size)); // sparse: the rest reads as zero bytes
        }
        QSignalSpy notices(DataFileNotices::instance(), &DataFileNotices::unreadable);
        QCOMPARE(load(path).result, result);
        if (result == FileUtils::Load::unreadable) {
            QCOMPARE(notices.size(), 1);
            // The reason names the 64 MiB limit.
            QVERIFY2(notices[0][2].toString().contains(QStringLiteral("64 MiB")), qPrintable(notices[0][2].toString()));
            // readFile refuses the oversized file as well.
            QCOMPARE(awaitTask(FileUtils::readFile(path)), std::nullopt);
            QCOMPARE(awaitTask(FileUtils::writeFileAtomically(path, "[]")), std::nullopt);
            // The whole oversized file was kept aside before the write replaced it: the kept file
            // has the full size.
            QCOMPARE(QFileInfo(notices[0][1].toString()).size(), size);
        }
    }

    void readFileOfMissingFileIsNothing()
    {
        // Unlike the readAll helper, readFile tells a missing file apart from an empty one by
        // returning no value.
        QCOMPARE(awaitTask(FileUtils::readFile(FileUtils::home() + QStringLiteral("/none"))), std::nullopt);
    }
};

// Runs the tests under a QCoreApplication without a GUI. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(FileUtilsTest)
#include "file_utils_test.moc"
