// The program's settings and their file "settings.json" in the test's HOME, read by the view
// model's start and written when a setting changes.

#include "await_task.h"
#include "models/app_settings.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeRaw(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QStringList keptAside(const QString &path)
{
    return QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
}

} // namespace

class AppSettingsTest : public QObject {
    Q_OBJECT

    const QString path = FileUtils::settingsFilePath();

private slots:
    void init()
    {
        // Writes a test started without waiting land first (file work runs in order).
        awaitTask(FileUtils::readFile(QDir::homePath() + QStringLiteral("/no-such-file")));
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
    }

    // What a file gives, what the next change writes, and whether the old file was kept aside
    // as unreadable. Counts out of range are clamped; members it does not know stay.
    void fileRules_data()
    {
        QTest::addColumn<QByteArray>("content"); // none: no file
        QTest::addColumn<int>("loaded");
        QTest::addColumn<QByteArray>("written"); // after setting 5
        QTest::addColumn<bool>("unreadable");
        QTest::addRow("no file") << QByteArray() << 32 << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("a count") << QByteArray(R"({"connectionsAtOnce":8})") << 8 << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("empty object") << QByteArray("{}") << 32 << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("zero") << QByteArray(R"({"connectionsAtOnce":0})") << 1 << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("negative") << QByteArray(R"({"connectionsAtOnce":-3})") << 1 << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("above the most") << QByteArray(R"({"connectionsAtOnce":257})") << 256 << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("beyond 64 bits") << QByteArray(R"({"connectionsAtOnce":18446744073709551615})") << 256
                                        << QByteArray(R"({"connectionsAtOnce":5})") << false;
        QTest::addRow("other members kept") << QByteArray(R"({"zoom":1.5,"connectionsAtOnce":4,"a":[1]})") << 4
                                            << QByteArray(R"({"connectionsAtOnce":5,"a":[1],"zoom":1.5})") << false;
        QTest::addRow("a count in quotes") << QByteArray(R"({"connectionsAtOnce":"8"})") << 32
                                           << QByteArray(R"({"connectionsAtOnce":5})") << true;
        QTest::addRow("a fraction") << QByteArray(R"({"connectionsAtOnce":8.5})") << 32 << QByteArray(R"({"connectionsAtOnce":5})") << true;
        QTest::addRow("not an object") << QByteArray("[8]") << 32 << QByteArray(R"({"connectionsAtOnce":5})") << true;
        QTest::addRow("not JSON") << QByteArray("{\"connectionsAtOnce\":") << 32 << QByteArray(R"({"connectionsAtOnce":5})") << true;
    }
    void fileRules()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, loaded);
        QFETCH(QByteArray, written);
        QFETCH(bool, unreadable);
        if (!content.isEmpty())
            writeRaw(path, content);
        CommandViewModel model;
        awaitTask(model.init());
        QCOMPARE(model.connectionsAtOnce(), loaded);
        QCOMPARE(readAll(path), content); // reading never writes

        QSignalSpy changed(&model, &CommandViewModel::changed);
        QCOMPARE(awaitTask(model.setConnectionsAtOnce(5)), std::nullopt);
        QCOMPARE(model.connectionsAtOnce(), 5);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(readAll(path), written);
        const QStringList kept = keptAside(path);
        QCOMPARE(kept.size(), unreadable ? 1 : 0);
        if (unreadable)
            QCOMPARE(readAll(QFileInfo(path).absolutePath() + QLatin1Char('/') + kept.front()), content);

        // The next start reads what was written.
        CommandViewModel next;
        awaitTask(next.init());
        QCOMPARE(next.connectionsAtOnce(), 5);
    }

    // Only a change is written: the default of a program that never changed it, or a value set
    // to what it already is, leaves the file alone; values are clamped to 1..256.
    void onlyChangesAreWritten()
    {
        CommandViewModel model;
        awaitTask(model.init());
        QCOMPARE(model.connectionsAtOnce(), AppSettings::kDefaultConnectionsAtOnce);
        model.commandText()->setText(QStringLiteral("true"));
        awaitTask(model.executeCommand());
        QVERIFY(!QFile::exists(path));

        QCOMPARE(awaitTask(model.setConnectionsAtOnce(1000)), std::nullopt);
        QCOMPARE(model.connectionsAtOnce(), 256);
        QCOMPARE(readAll(path), QByteArray(R"({"connectionsAtOnce":256})"));
        QFile::remove(path);
        QSignalSpy changed(&model, &CommandViewModel::changed);
        QCOMPARE(awaitTask(model.setConnectionsAtOnce(300)), std::nullopt);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(awaitTask(model.setConnectionsAtOnce(0)), std::nullopt);
        QCOMPARE(model.connectionsAtOnce(), 1);
    }

    // A change made while the file loads stands; the file's other settings still arrive.
    void changeWhileLoadingStands()
    {
        writeRaw(path, R"({"connectionsAtOnce":8,"zoom":2})");
        CommandViewModel model;
        QCoro::Task<> starting = model.init();
        QCoro::Task<std::optional<QString>> setting = model.setConnectionsAtOnce(3);
        awaitTask(std::move(starting));
        QCOMPARE(awaitTask(std::move(setting)), std::nullopt);
        QCOMPARE(model.connectionsAtOnce(), 3);
        QCOMPARE(awaitTask(model.setConnectionsAtOnce(4)), std::nullopt);
        QCOMPARE(readAll(path), QByteArray(R"({"connectionsAtOnce":4,"zoom":2})"));
    }

    // A write that cannot happen says why, and the setting holds in memory.
    void failedWriteIsTold()
    {
        writeRaw(FileUtils::home() + QStringLiteral("/.quorlen_history/settings.json/blocker"), "x"); // a folder in its place
        CommandViewModel model;
        awaitTask(model.init());
        const std::optional<QString> error = awaitTask(model.setConnectionsAtOnce(9));
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("settings.json")), qPrintable(*error));
        QCOMPARE(model.connectionsAtOnce(), 9);
    }
};

QTEST_MAIN(AppSettingsTest)
#include "app_settings_test.moc"
