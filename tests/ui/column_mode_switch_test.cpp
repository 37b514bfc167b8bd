// The "Standard | Aligned" switch on the real view model: real runs of `cat` over a file in the
// test's HOME, the real "column_modes.json" beside the other data files.

#include "await_task.h"
#include "ui/column_mode_switch.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QToolButton>

#include <sys/stat.h>

namespace {

// A disk listing whose header and last value hold a space: the generic splitter cuts both.
const QByteArray kDisks = "Filesystem  Size  Mounted on\n"
                          "/dev/sda2    233G  /\n"
                          "/dev/sdb1    1.8T  /mnt/Backup Disk\n";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<std::string> columnsOf(const CommandViewModel &model)
{
    return model.rows()->columns();
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

class ColumnModeSwitchTest : public QObject {
    Q_OBJECT

    const QString modesPath = FileUtils::columnModesFilePath();
    QString disksPath;

    void runCat(CommandViewModel &model)
    {
        model.commandText()->setText(QStringLiteral("cat ") + disksPath);
        awaitTask(model.executeCommand());
    }

private slots:
    void init()
    {
        // Writes a test started without waiting land first (file work runs in order).
        awaitTask(FileUtils::readFile(QDir::homePath() + QStringLiteral("/no-such-file")));
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
        disksPath = QDir::home().filePath(QStringLiteral("disks.txt"));
        QFile file(disksPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(kDisks);
    }

    // Aligned re-reads the shown output: the columns change, and nothing is run, logged or
    // recorded again; Standard reads it back the standard way.
    void switchRereadsWithoutARun()
    {
        CommandViewModel model;
        ColumnModeSwitch modeSwitch(&model);
        auto *standard = modeSwitch.findChild<QToolButton *>(QStringLiteral("standardColumns"));
        auto *aligned = modeSwitch.findChild<QToolButton *>(QStringLiteral("alignedColumns"));
        QVERIFY(standard && aligned);
        QVERIFY(standard->isChecked());
        QVERIFY(!aligned->isEnabled()); // nothing to read again yet

        runCat(model);
        QCOMPARE(columnsOf(model), (std::vector<std::string>{"Filesystem", "Size", "Mounted", "on"}));
        QVERIFY(aligned->isEnabled());
        const QString logText = model.logText();
        const QStringList history = model.history().history();
        const QByteArray commandLog = readAll(FileUtils::commandLogFilePath());
        QFile::remove(disksPath); // a run now would fail: the re-read must use the kept output

        QTest::mouseClick(aligned, Qt::LeftButton);
        QTRY_COMPARE(columnsOf(model), (std::vector<std::string>{"Filesystem", "Size", "Mounted on"}));
        QCOMPARE(model.rows()->row(1).back().second, std::string("/mnt/Backup Disk"));
        QVERIFY(aligned->isChecked());
        QVERIFY(!standard->isChecked());
        QCOMPARE(model.logText(), logText);
        QCOMPARE(model.history().history(), history);
        QTRY_COMPARE(readAll(modesPath), QByteArray(R"({"cat":"aligned"})"));
        QCOMPARE(readAll(FileUtils::commandLogFilePath()), commandLog);

        QTest::mouseClick(standard, Qt::LeftButton);
        QTRY_COMPARE(columnsOf(model), (std::vector<std::string>{"Filesystem", "Size", "Mounted", "on"}));
        QTRY_COMPARE(readAll(modesPath), QByteArray("{}"));
        QCOMPARE(model.logText(), logText);
    }

    // The mode belongs to the command word, in any letter case, and outlives the program: a new
    // view model reads it from the file, and the next run of that word is read aligned at once.
    void modeIsRememberedPerWordAcrossRestart()
    {
        {
            CommandViewModel model;
            awaitTask(model.init());
            runCat(model);
            QCOMPARE(awaitTask(model.setColumnMode(ColumnModes::Mode::aligned)), std::nullopt);
            QCOMPARE(columnsOf(model), (std::vector<std::string>{"Filesystem", "Size", "Mounted on"}));
        }
        CommandViewModel model;
        ColumnModeSwitch modeSwitch(&model);
        awaitTask(model.init());
        // Before a run, the switch shows the typed command word's mode, in any letter case.
        model.commandText()->setText(QStringLiteral("CAT /etc/hostname"));
        QCOMPARE(model.columnMode(), ColumnModes::Mode::aligned);
        runCat(model);
        QCOMPARE(model.columnMode(), ColumnModes::Mode::aligned);
        QVERIFY(modeSwitch.findChild<QToolButton *>(QStringLiteral("alignedColumns"))->isChecked());
        QCOMPARE(columnsOf(model), (std::vector<std::string>{"Filesystem", "Size", "Mounted on"}));

        // Another word keeps the default.
        model.commandText()->setText(QStringLiteral("head -n 3 ") + disksPath);
        awaitTask(model.executeCommand());
        QCOMPARE(model.columnMode(), ColumnModes::Mode::standard);
        QCOMPARE(columnsOf(model), (std::vector<std::string>{"Filesystem", "Size", "Mounted", "on"}));
    }

    // Unreadable or wrong files give the defaults and are never lost: the next write keeps the
    // old file aside and puts a whole new one in place (a new file renamed over the old one).
    void fileIsReplacedWholeAndAnUnreadableOneKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("not JSON") << QByteArray("{\"cat\": ali");
        QTest::addRow("not an object") << QByteArray("[\"cat\"]");
        QTest::addRow("unknown mode") << QByteArray(R"({"cat":"guessed"})");
        QTest::addRow("not UTF-8") << QByteArray("{\"c\xe9t\":\"aligned\"}");
    }
    void fileIsReplacedWholeAndAnUnreadableOneKept()
    {
        QFETCH(QByteArray, content);
        QVERIFY(QDir().mkpath(QFileInfo(modesPath).absolutePath()));
        {
            QFile file(modesPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const ino_t before = inodeOf(modesPath);

        CommandViewModel model;
        awaitTask(model.init());
        runCat(model);
        QCOMPARE(model.columnMode(), ColumnModes::Mode::standard);

        QCOMPARE(awaitTask(model.setColumnMode(ColumnModes::Mode::aligned)), std::nullopt);
        QCOMPARE(readAll(modesPath), QByteArray(R"({"cat":"aligned"})"));
        QVERIFY(inodeOf(modesPath) != before);
        const QStringList kept = QDir(QFileInfo(modesPath).absolutePath())
                                     .entryList({QStringLiteral("column_modes.json.unreadable-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(QFileInfo(modesPath).absolutePath() + QLatin1Char('/') + kept.front()), content);
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(QFileInfo(modesPath).absolutePath()).entryList(QDir::Files).size(), 4); // + history, log
    }

    // While a run is going on there is nothing to read again: the switch is disabled, and a
    // call changes nothing.
    void noSwitchDuringARun()
    {
        CommandViewModel model;
        ColumnModeSwitch modeSwitch(&model);
        runCat(model);
        model.commandText()->setText(QStringLiteral("sleep 1"));
        QCoro::Task<> run = model.executeCommand();
        QVERIFY(model.isRunning());
        QVERIFY(!modeSwitch.findChild<QToolButton *>(QStringLiteral("alignedColumns"))->isEnabled());
        QCOMPARE(awaitTask(model.setColumnMode(ColumnModes::Mode::aligned)), std::nullopt);
        QCOMPARE(model.columnMode(), ColumnModes::Mode::standard);
        awaitTask(std::move(run));
        QVERIFY(!QFile::exists(modesPath));
    }
};

QTEST_MAIN(ColumnModeSwitchTest)
#include "column_mode_switch_test.moc"
