// The grid's export over what already lies at the chosen path, on real files: an existing file
// keeps its mode, owner and links; a new one is private to its owner.

#include "await_task.h"
#include "grid_tables.h"
#include "ui/grid_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the export of the snapshot below writes as TSV.
const QByteArray exported = QByteArrayLiteral("NAME\tSIZE\nweb01\t12\ndb02\t7\n");

std::shared_ptr<const GridSnapshot> snapshot()
{
    auto shot = std::make_shared<GridSnapshot>();
    shot->table = makeTable({"NAME", "SIZE"}, {{"web01", "12"}, {"db02", "7"}});
    shot->rows = {0, 1};
    shot->columns = {0, 1};
    shot->edits.resize(2);
    return shot;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

struct stat statusOf(const QString &path, bool followLinks = true)
{
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    if ((followLinks ? ::stat(native.constData(), &status) : ::lstat(native.constData(), &status)) != 0)
        status.st_mode = 0;
    return status;
}

bool writeFile(const QString &path, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("old content, longer than the new one\n") < 0)
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

constexpr uid_t otherUser = 65534; // nobody

} // namespace

class GridExportTest : public QObject {
    Q_OBJECT

private slots:
    // `existing`: what lies at the chosen path before the export. "file": a regular file;
    // "other user's file": one owned by another uid (as root only); "link": a symbolic link to a
    // file elsewhere; "dangling link": a link to a file not there yet; "hard link": a file with a
    // second name. The file that gets the content must end with `mode`, its owner's uid (0 here:
    // the test's own) and `names` hard links.
    void exportKeepsWhatTheUserGaveTheFile_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<int>("oldMode");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<int>("names");
        QTest::addRow("new file is private") << "" << 0 << 0600 << false << 1;
        QTest::addRow("readable by all, kept") << "file" << 0644 << 0644 << false << 1;
        QTest::addRow("group-writable, kept") << "file" << 0664 << 0664 << false << 1;
        QTest::addRow("another user's file stays theirs") << "other user's file" << 0644 << 0644 << true << 1;
        QTest::addRow("link stays a link, its file gets the content") << "link" << 0640 << 0640 << false << 1;
        QTest::addRow("dangling link: its file is made") << "dangling link" << 0 << 0600 << false << 1;
        QTest::addRow("hard links: both names see the content") << "hard link" << 0644 << 0644 << false << 2;
        QTest::addRow("another user's hard-linked file") << "other user's hard link" << 0640 << 0640 << true << 2;
    }

    void exportKeepsWhatTheUserGaveTheFile()
    {
        QFETCH(QString, existing);
        QFETCH(int, oldMode);
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        QFETCH(int, names);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rows.tsv"));
        const QString elsewhere = dir.filePath(QStringLiteral("kept/rows.tsv")); // a link's file
        const QString second = dir.filePath(QStringLiteral("second-name.tsv")); // a hard link's other name
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        const bool linked = existing.endsWith(QStringLiteral("link")) && !existing.endsWith(QStringLiteral("hard link"));
        const QString file = linked ? elsewhere : path;
        if (!existing.isEmpty() && existing != QLatin1String("dangling link"))
            QVERIFY(writeFile(file, mode_t(oldMode)));
        if (linked)
            QVERIFY(QFile::link(elsewhere, path));
        if (existing.endsWith(QStringLiteral("hard link")))
            QVERIFY(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()) == 0);
        if (otherOwner)
            QVERIFY(::chown(QFile::encodeName(file).constData(), otherUser, otherUser) == 0);
        const ino_t inode = statusOf(file).st_ino;

        const std::optional<QString> error = awaitTask(writeExport(snapshot(), OutputFormat::tsv, path));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));

        QCOMPARE(readAll(path), exported);
        QCOMPARE(QFileInfo(path).isSymLink(), linked);
        const struct stat written = statusOf(file);
        QCOMPARE(int(written.st_mode & 07777), mode);
        QCOMPARE(written.st_uid, otherOwner ? otherUser : ::geteuid());
        QCOMPARE(written.st_gid, otherOwner ? gid_t(otherUser) : ::getegid());
        QCOMPARE(int(written.st_nlink), names);
        if (names > 1) {
            QCOMPARE(written.st_ino, inode);
            QCOMPARE(readAll(second), exported);
        }
        // No temporary file is left beside it.
        const QStringList left = QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(left.filter(QStringLiteral("rows.tsv.")).isEmpty(), qPrintable(left.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(GridExportTest)
#include "grid_export_test.moc"
