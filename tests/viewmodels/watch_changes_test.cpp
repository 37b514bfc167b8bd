// A watch with "Show changes": real runs of a command whose output the test sets before each tick
// (locally, and on two servers of the test sshd), real data files in the test's HOME.

#include "await_task.h"
#include "sshd_test_server.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <set>
#include <tuple>

using namespace std::chrono_literals;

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
    file.write(content);
}

// The shown rows as text, one per row: its mark ('+' added, '~' changed, '-' removed, ' ' else),
// then its cells, a changed cell followed by '*'.
QStringList marked(const CommandViewModel &model)
{
    const std::shared_ptr<const ParsedTable> rows = model.rows();
    const std::shared_ptr<const ChangeMarks> marks = model.changeMarks();
    QStringList lines;
    for (std::size_t r = 0; r < rows->rowCount(); ++r) {
        QString line;
        const ChangeMarks::Row mark = marks ? marks->row(r) : ChangeMarks::Row::unchanged;
        line += mark == ChangeMarks::Row::added     ? QLatin1Char('+')
                : mark == ChangeMarks::Row::changed ? QLatin1Char('~')
                : mark == ChangeMarks::Row::removed ? QLatin1Char('-')
                                                    : QLatin1Char(' ');
        QStringList cells;
        for (std::size_t c = 0; c < rows->columnCount(); ++c) {
            const std::string_view cell = rows->cell(r, c);
            cells << QString::fromUtf8(cell.data(), qsizetype(cell.size())) + (marks && marks->cellChanged(r, c) ? QStringLiteral("*") : QString());
        }
        lines << line + cells.join(QLatin1Char(' '));
    }
    return lines;
}

// Four ticks: tick 2 changes B, loses C and gains D; tick 3 moves rows and changes B's size;
// tick 4 changes nothing.
const QList<QByteArray> kPlan{"NAME STATE SIZE\nA up 1\nB up 2\nC up 3\n", "NAME STATE SIZE\nA up 1\nB down 2\nD up 4\n",
                              "NAME STATE SIZE\nD up 4\nA up 1\nB down 5\n", "NAME STATE SIZE\nD up 4\nA up 1\nB down 5\n"};

} // namespace

class WatchChangesTest : public QObject {
    Q_OBJECT

    const QString nowPath = QDir::homePath() + QStringLiteral("/now");
    const QString line = QStringLiteral("cat ") + nowPath;

    // Runs one tick of the watch per output, each output in place before its tick.
    void runTicks(CommandViewModel &model, const QList<QByteArray> &outputs)
    {
        for (const QByteArray &output : outputs) {
            writeRaw(nowPath, output);
            const std::size_t before = model.keptTickCount();
            awaitTask(model.watchTick());
            QVERIFY(!model.isRunning());
            QVERIFY(model.keptTickCount() >= std::min<std::size_t>(before + 1, 2));
        }
    }

    void watching(CommandViewModel &model)
    {
        model.commandText()->setText(line);
        QCOMPARE(awaitTask(model.setShowChanges(true)), std::nullopt);
    }

private slots:
    void init()
    {
        // Writes a test started without waiting land first (file work runs in order).
        awaitTask(FileUtils::readFile(QDir::homePath() + QStringLiteral("/no-such-file")));
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
    }

    // The live tick against the one before: marks, the status line and the shown rows (the
    // tick's rows, then the rows it lost).
    void liveTickIsCompared_data()
    {
        QTest::addColumn<QList<QByteArray>>("outputs");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("rows");
        QTest::addRow("one tick has nothing to compare")
            << QList<QByteArray>{kPlan[0]} << QString() << QStringList{" A up 1", " B up 2", " C up 3"};
        QTest::addRow("added, removed and changed")
            << kPlan.mid(0, 2) << QStringLiteral("1 added · 1 removed · 1 changed")
            << QStringList{" A up 1", "~B down* 2", "+D up 4", "-C up 3"};
        QTest::addRow("moved rows are no change")
            << QList<QByteArray>{"N V\na 1\nb 2\nc 3\n", "N V\nc 3\na 1\nb 2\n"} << QStringLiteral("0 added · 0 removed · 0 changed")
            << QStringList{" c 3", " a 1", " b 2"};
        QTest::addRow("a repeated key pairs rows by order")
            << QList<QByteArray>{"N V\na 1\na 2\nb 3\nb 4\nc 5\n", "N V\na 1\na 7\nb 3\nb 4\n"}
            << QStringLiteral("0 added · 1 removed · 1 changed · 2 keys repeat: matched by order")
            << QStringList{" a 1", "~a 7*", " b 3", " b 4", "-c 5"};
        QTest::addRow("one repeated key")
            << QList<QByteArray>{"N V\na 1\na 2\n", "N V\na 2\na 1\n"}
            << QStringLiteral("0 added · 0 removed · 2 changed · 1 key repeats: matched by order")
            << QStringList{"~a 2*", "~a 1*"};
        QTest::addRow("a column that appears changes the rows with a value")
            << QList<QByteArray>{"N V\na 1\nb 2\n", "N V W\na 1 x\nb 2\n"} << QStringLiteral("0 added · 0 removed · 1 changed")
            << QStringList{"~a 1 x*", " b 2 "};
    }
    void liveTickIsCompared()
    {
        QFETCH(QList<QByteArray>, outputs);
        QFETCH(QString, status);
        QFETCH(QStringList, rows);
        CommandViewModel model;
        watching(model);
        runTicks(model, outputs);
        QCOMPARE(model.keptTickCount(), std::size_t(outputs.size()));
        QCOMPARE(model.changeStatus(), status);
        QCOMPARE(bool(model.changeMarks()), outputs.size() > 1);
        QCOMPARE(marked(model), rows);
        QCOMPARE(model.shownTick(), std::nullopt);
    }

    // Stepping back through the kept ticks shows each with its marks against the tick before it
    // (ticks that no longer hold their rows are read again); stepping on past the last is Live.
    void steppingThroughTicks()
    {
        CommandViewModel model;
        watching(model);
        runTicks(model, kPlan);
        QCOMPARE(model.keptTickCount(), std::size_t(4));
        for (std::size_t i = 0; i + 1 < 4; ++i) {
            QVERIFY(model.tickTime(i).isValid());
            QVERIFY(model.tickTime(i) <= model.tickTime(i + 1));
        }
        struct Step {
            int delta;
            std::optional<std::size_t> shown;
            QString status;
            QStringList rows;
        };
        const QString none = QStringLiteral("0 added · 0 removed · 0 changed");
        const QStringList tick3{" D up 4", " A up 1", "~B down 5*"};
        const std::vector<Step> steps{
            {-1, 2, QStringLiteral("0 added · 0 removed · 1 changed"), tick3},
            {-1, 1, QStringLiteral("1 added · 1 removed · 1 changed"), {" A up 1", "~B down* 2", "+D up 4", "-C up 3"}},
            {-1, 0, QString(), {" A up 1", " B up 2", " C up 3"}},
            {-1, 0, QString(), {" A up 1", " B up 2", " C up 3"}}, // the oldest stays
            {+1, 1, QStringLiteral("1 added · 1 removed · 1 changed"), {" A up 1", "~B down* 2", "+D up 4", "-C up 3"}},
            {+1, 2, QStringLiteral("0 added · 0 removed · 1 changed"), tick3},
            {+1, std::nullopt, none, {" D up 4", " A up 1", " B down 5"}}, // Live
            {+1, std::nullopt, none, {" D up 4", " A up 1", " B down 5"}},
        };
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const Step &step = steps[s];
            model.stepTick(step.delta);
            QCOMPARE(model.shownTick(), step.shown);
            QTRY_COMPARE(marked(model), step.rows);
            QCOMPARE(model.changeStatus(), step.status);
        }

        // A kept tick on show stays on show while new ticks come.
        model.showTick(1);
        QTRY_COMPARE(model.changeStatus(), QStringLiteral("1 added · 1 removed · 1 changed"));
        runTicks(model, {"NAME STATE SIZE\nE up 9\n"});
        QCOMPARE(model.shownTick(), std::optional<std::size_t>(1));
        QCOMPARE(model.changeStatus(), QStringLiteral("1 added · 1 removed · 1 changed"));
        model.showTick(std::nullopt);
        QCOMPARE(model.changeStatus(), QStringLiteral("1 added · 3 removed · 0 changed"));

        // The plot's source: every kept tick's rows, oldest first.
        const auto tables = awaitTask(model.tickTables());
        QCOMPARE(tables.size(), std::size_t(5));
        QCOMPARE(tables[0].first, model.tickTime(0));
        QCOMPARE(tables[1].second->rowCount(), std::size_t(3));
        QCOMPARE(tables[1].second->row(1), (ParsedTable::Row{{"NAME", "B"}, {"STATE", "down"}, {"SIZE", "2"}}));
        QCOMPARE(tables[4].second->rowCount(), std::size_t(1));
    }

    // Stopping the watch keeps the ticks; the next run that no watch started ends them, and so
    // does a watch tick of another command.
    void ticksLastUntilTheNextRun_data()
    {
        QTest::addColumn<bool>("byWatch");
        QTest::addRow("a run of its own") << false;
        QTest::addRow("a watch of another command") << true;
    }
    void ticksLastUntilTheNextRun()
    {
        QFETCH(bool, byWatch);
        CommandViewModel model;
        watching(model);
        writeRaw(nowPath, kPlan[0]);
        model.startWatch(3600s); // the first tick now
        QTRY_COMPARE(model.keptTickCount(), std::size_t(1));
        writeRaw(nowPath, kPlan[1]);
        awaitTask(model.watchTick());
        model.stopWatch();
        QCOMPARE(model.keptTickCount(), std::size_t(2));
        QVERIFY(model.changeMarks());
        QVERIFY(model.showsTicks());

        model.commandText()->setText(QStringLiteral("printf N\\nZ\\n"));
        if (byWatch)
            awaitTask(model.watchTick());
        else
            awaitTask(model.executeCommand());
        QCOMPARE(model.keptTickCount(), std::size_t(byWatch ? 1 : 0));
        QVERIFY(!model.changeMarks());
        QCOMPARE(model.changeStatus(), QString());
        QCOMPARE(model.rows()->rowCount(), std::size_t(1));
    }

    // The oldest ticks go beyond the count or the bytes limit; the last two always stay. A kept
    // tick on show that goes gives way to Live.
    void tickLimits()
    {
        CommandViewModel model;
        watching(model);
        model.setTickLimits(3, WatchTicks::kDefaultBytes);
        QList<QByteArray> outputs;
        for (int i = 0; i < 5; ++i)
            outputs << QByteArray("N V\nrow ") + QByteArray::number(i) + '\n';
        runTicks(model, outputs);
        QCOMPARE(model.keptTickCount(), std::size_t(3));
        const auto tables = awaitTask(model.tickTables());
        QCOMPARE(tables.size(), std::size_t(3));
        for (std::size_t i = 0; i < 3; ++i)
            QCOMPARE(tables[i].second->row(0), (ParsedTable::Row{{"N", "row"}, {"V", std::to_string(i + 2)}}));
        QVERIFY(model.keptTickBytes() > std::size_t(3 * outputs[0].size()));

        model.showTick(0);
        model.setTickLimits(3, 1);
        QCOMPARE(model.keptTickCount(), std::size_t(2));
        QCOMPARE(model.shownTick(), std::nullopt);
        QCOMPARE(model.changeStatus(), QStringLiteral("0 added · 0 removed · 1 changed"));
    }

    // With "Show changes" the ticks of a watch are one result, so the grid keeps its view, and
    // the last tick's rows stay on show while the next runs; without it every run is a new
    // result and nothing is kept, as ever.
    void oneResultAcrossTicks_data()
    {
        QTest::addColumn<bool>("showChanges");
        QTest::addRow("on") << true;
        QTest::addRow("off") << false;
    }
    void oneResultAcrossTicks()
    {
        QFETCH(bool, showChanges);
        CommandViewModel model;
        model.commandText()->setText(line);
        if (showChanges)
            QCOMPARE(awaitTask(model.setShowChanges(true)), std::nullopt);
        writeRaw(nowPath, kPlan[0]);
        std::vector<CommandViewModel::RowsResult> results;
        std::size_t emptyAfterFirst = 0;
        QObject context;
        connect(&model, &CommandViewModel::changed, &context, [&] {
            if (!model.rows()->empty())
                results.push_back(model.rowsResult());
            else if (!results.empty())
                ++emptyAfterFirst;
        });
        model.startWatch(1s); // the real timer
        QTRY_VERIFY_WITH_TIMEOUT(model.latestRun() && model.latestRun()->id >= 3 && !model.isRunning(), 20000);
        model.stopWatch();
        QTRY_VERIFY(!model.isRunning());
        if (showChanges)
            QTRY_VERIFY(model.keptTickCount() >= 3); // the last tick may still be compared
        QVERIFY(results.size() >= 3);
        std::set<std::tuple<quint64, quint64, quint64>> distinct;
        for (const auto &r : results)
            distinct.emplace(r.run, r.reread, r.watch);
        if (showChanges) {
            QCOMPARE(distinct.size(), std::size_t(1));
            QCOMPARE(emptyAfterFirst, std::size_t(0));
            QVERIFY(model.keptTickCount() >= 3);
            QCOMPARE(model.changeStatus(), QStringLiteral("0 added · 0 removed · 0 changed"));
        } else {
            QVERIFY(distinct.size() >= 3);
            QVERIFY(emptyAfterFirst > 0);
            QCOMPARE(model.keptTickCount(), std::size_t(0));
            QVERIFY(!model.changeMarks());
            QCOMPARE(model.changeStatus(), QString());
        }
    }

    // "Show changes" is written to "settings.json" once set, beside the members already there,
    // and read back by the next start. Turning it off drops the kept ticks.
    void showChangesIsRemembered_data()
    {
        QTest::addColumn<QByteArray>("content"); // none: no file
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("written");
        QTest::addRow("no file") << QByteArray() << false << true << QByteArray(R"({"showChanges":true})");
        QTest::addRow("beside a count") << QByteArray(R"({"connectionsAtOnce":4})") << false << true
                                        << QByteArray(R"({"connectionsAtOnce":4,"showChanges":true})");
        QTest::addRow("on, turned off") << QByteArray(R"({"showChanges":true})") << true << false
                                        << QByteArray(R"({"showChanges":false})");
        QTest::addRow("no boolean") << QByteArray(R"({"showChanges":"yes"})") << false << true << QByteArray(R"({"showChanges":true})");
    }
    void showChangesIsRemembered()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        QFETCH(bool, set);
        QFETCH(QByteArray, written);
        const QString path = FileUtils::settingsFilePath();
        if (!content.isEmpty())
            writeRaw(path, content);
        {
            CommandViewModel model;
            awaitTask(model.init());
            QCOMPARE(model.showChanges(), loaded);
            model.commandText()->setText(line);
            writeRaw(nowPath, kPlan[0]);
            awaitTask(model.watchTick());
            QCOMPARE(readAll(path), content); // reading and running never write
            QCOMPARE(model.keptTickCount(), std::size_t(loaded ? 1 : 0));

            QSignalSpy changed(&model, &CommandViewModel::changed);
            QCOMPARE(awaitTask(model.setShowChanges(set)), std::nullopt);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(readAll(path), written);
            QCOMPARE(model.keptTickCount(), std::size_t(0)); // off drops them; on keeps from the next tick
        }
        CommandViewModel next;
        awaitTask(next.init());
        QCOMPARE(next.showChanges(), set);
    }

    // The user's key columns: the ticks compared again at once, the choice remembered per command
    // word in "row_keys.json"; a key the table lacks gives the default; none gives it back.
    void usersRowKey()
    {
        const QString path = FileUtils::rowKeysFilePath();
        CommandViewModel model;
        awaitTask(model.init());
        watching(model);
        runTicks(model, {"NAME PORT STATE\nweb 80 up\nweb 443 up\n", "NAME PORT STATE\nweb 443 down\nweb 80 up\n"});
        QCOMPARE(model.rowKey(), (RowKey{{"NAME"}, false}));
        QCOMPARE(model.changeStatus(), QStringLiteral("0 added · 0 removed · 2 changed · 1 key repeats: matched by order"));
        QVERIFY(!QFile::exists(path));

        QSignalSpy changed(&model, &CommandViewModel::changed);
        QCOMPARE(awaitTask(model.setRowKeyColumns({QStringLiteral("NAME"), QStringLiteral("PORT")})), std::nullopt);
        QVERIFY(changed.count() >= 2); // the choice, then the ticks compared again
        QCOMPARE(model.rowKey(), (RowKey{{"NAME", "PORT"}, false}));
        QCOMPARE(model.changeStatus(), QStringLiteral("0 added · 0 removed · 1 changed"));
        QCOMPARE(marked(model), (QStringList{"~web 443 down*", " web 80 up"}));
        QCOMPARE(readAll(path), QByteArray(R"({"cat":["NAME","PORT"]})"));

        // A kept tick shown after the change is compared with the new key too.
        runTicks(model, {"NAME PORT STATE\nweb 80 down\nweb 443 down\n"});
        model.stepTick(-1);
        QTRY_COMPARE(marked(model), (QStringList{"~web 443 down*", " web 80 up"}));
        model.stepTick(+1);

        // A column the table lacks: the default key, the choice still stored.
        QCOMPARE(awaitTask(model.setRowKeyColumns({QStringLiteral("HOST")})), std::nullopt);
        QCOMPARE(model.rowKey(), (RowKey{{"NAME"}, false}));
        QCOMPARE(model.changeStatus(), QStringLiteral("0 added · 0 removed · 2 changed · 1 key repeats: matched by order"));
        QCOMPARE(readAll(path), QByteArray(R"({"cat":["HOST"]})"));

        {
            CommandViewModel next;
            awaitTask(next.init());
            next.commandText()->setText(QStringLiteral("cat /etc/hosts"));
            QCOMPARE(next.rowKeyColumns(), QStringList{QStringLiteral("HOST")});
        }

        QCOMPARE(awaitTask(model.setRowKeyColumns({})), std::nullopt);
        QCOMPARE(model.rowKeyColumns(), QStringList());
        QCOMPARE(readAll(path), QByteArray("{}"));
    }

    // A watch over two servers: the key puts "Server" first, so the same rows on both are told
    // apart, each server's changes counted.
    void severalServers()
    {
        QString reason;
        const std::optional<SshdTestServer> server = SshdTestServer::load(&reason);
        if (!server)
            QSKIP(qPrintable(reason));
        // Where the test sshd's user can read it.
        QTemporaryDir shared(QStringLiteral("/tmp/watch-XXXXXX"));
        QVERIFY(QFile::setPermissions(shared.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                         | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                         | QFileDevice::ExeGroup));
        const QString now = shared.path() + QStringLiteral("/now");
        QList<SSHConfig> servers;
        for (const QString &name : {QStringLiteral("one"), QStringLiteral("two")}) {
            SSHConfig config = server->config();
            config.name = name;
            servers << config;
        }
        CommandViewModel model;
        model.setServerSelection(servers);
        model.toggleExecuteMode();
        model.commandText()->setText(QStringLiteral("cat ") + now);
        QCOMPARE(awaitTask(model.setShowChanges(true)), std::nullopt);
        const QByteArray first("NAME STATE\nA up\nB up\n");
        const QByteArray second("NAME STATE\nA down\nC up\n");
        for (const QByteArray &output : {first, second, second}) {
            writeRaw(now, output);
            QVERIFY(QFile::setPermissions(now, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                                   | QFileDevice::ReadGroup));
            awaitTask(model.watchTick());
        }
        QCOMPARE(model.keptTickCount(), std::size_t(3));
        QCOMPARE(model.rowKey(), (RowKey{{"Server", "NAME"}, false}));
        QCOMPARE(model.changeStatus(), QStringLiteral("0 added · 0 removed · 0 changed"));
        model.stepTick(-1);
        QTRY_COMPARE(marked(model), (QStringList{"~one A down*", "+one C up", "~two A down*", "+two C up", "-one B up", "-two B up"}));
        QCOMPARE(model.changeStatus(), QStringLiteral("2 added · 2 removed · 2 changed"));
        // The oldest tick no longer holds its rows: read again from each server's output.
        model.stepTick(-1);
        QTRY_COMPARE(marked(model), (QStringList{" one A up", " one B up", " two A up", " two B up"}));

        // The user's key gets "Server" first too.
        QCOMPARE(awaitTask(model.setRowKeyColumns({QStringLiteral("STATE")})), std::nullopt);
        QCOMPARE(model.rowKey(), (RowKey{{"Server", "STATE"}, false}));
    }
};

QTEST_GUILESS_MAIN(WatchChangesTest)
#include "watch_changes_test.moc"
