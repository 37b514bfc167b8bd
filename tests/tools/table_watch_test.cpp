// quorlen-table --watch: a real command run at every tick, whose output follows a plan written
// beforehand (tick N prints N.out, or fails with N.fail on standard error), and what the program
// prints of each tick or of what changed between ticks.

#include "tool_process.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

// One tick of a plan: the command's output, or its failure (the text on standard error, exit 1).
struct PlannedTick {
    QByteArray output;
    QByteArray failure = {}; // null: the tick prints output
};
PlannedTick fails(QByteArray text) { return PlannedTick{{}, std::move(text)}; }

// A directory on PATH holding a program `name` that plays the plan, one tick per run, counting
// the runs in a file beside it.
class Plan {
public:
    Plan(const QString &name, const QList<PlannedTick> &ticks)
    {
        QVERIFY(m_dir.isValid());
        for (qsizetype i = 0; i < ticks.size(); ++i) {
            const QString base = m_dir.filePath(QString::number(i + 1));
            if (!ticks[i].failure.isNull())
                write(base + QStringLiteral(".fail"), ticks[i].failure);
            else
                write(base + QStringLiteral(".out"), ticks[i].output);
        }
        const QString program = m_dir.filePath(name);
        write(program, "#!/bin/sh\n"
                       "dir=$(dirname \"$0\")\n"
                       "n=$(($(cat \"$dir/counter\" 2>/dev/null || echo 0) + 1))\n"
                       "echo $n > \"$dir/counter\"\n"
                       "if [ -f \"$dir/$n.fail\" ]; then cat \"$dir/$n.fail\" >&2; exit 1; fi\n"
                       "if [ -f \"$dir/$n.out\" ]; then exec cat \"$dir/$n.out\"; fi\n"
                       "exec sleep 3600\n"); // past the plan: a run that waits
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_setup.environment.insert(QStringLiteral("PATH"),
                                   m_dir.path() + QLatin1Char(':') + m_setup.environment.value(QStringLiteral("PATH")));
    }

    const ToolSetup &setup() const { return m_setup; }
    ToolSetup &setup() { return m_setup; }
    // How many runs have started.
    int runs() const
    {
        QFile file(m_dir.filePath(QStringLiteral("counter")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
    }

private:
    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    QTemporaryDir m_dir;
    ToolSetup m_setup;
};

// Expected JSON lines written with single quotes, for legibility: no cell here holds one.
QByteArray json(const char *text) { return QByteArray(text).replace('\'', '"'); }

const QRegularExpression kTime(QStringLiteral(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)"));

// The text with every tick time replaced by TIME.
QByteArray withoutTimes(const QByteArray &text)
{
    return QString::fromUtf8(text).replace(kTime, QStringLiteral("TIME")).toUtf8();
}

QList<QDateTime> timesIn(const QByteArray &text)
{
    QList<QDateTime> times;
    for (const QRegularExpressionMatch &m : kTime.globalMatch(QString::fromUtf8(text)))
        times.append(QDateTime::fromString(m.captured(), Qt::ISODateWithMs));
    return times;
}

const QByteArray kPsTick1 = "USER PID %CPU COMMAND\n"
                            "root 1 0.0 init\n"
                            "root 2 0.1 sshd\n"
                            "www 30 1.5 nginx\n"
                            "root 3 0.0 sh -c x\\y\n";
const QByteArray kPsTick3 = "USER PID %CPU COMMAND\n"
                            "www 30 2.5 nginx -g\n"
                            "root 1 0.0 init\n"
                            "root 77 0.1 bash -l\n";
const QByteArray kPsTick4 = kPsTick3 + "root 77 0.0 bash -l\n";
const QByteArray kPsTick5 = "USER PID %CPU TTY COMMAND\n"
                            "www 30 2.5 ? nginx -g\n"
                            "root 1 0.0 ? init\n"
                            "root 77 0.1 pts/0 bash -l\n";

} // namespace

Q_DECLARE_METATYPE(PlannedTick)

class TableWatchTest : public QObject {
    Q_OBJECT

private slots:
    // Every tick as one run prints it: the table under its separator line, one JSON array a
    // line, CSV and TSV with their header line. A failed tick prints nothing on standard output
    // (the table its separator) and the watch goes on; the last tick decides the exit status.
    void formats_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("out");
        QTest::addRow("table") << "table"
                               << QByteArray("--- tick 1 \xc2\xb7 TIME\nNAME  SIZE\na     1\nb     2\n\n"
                                             "--- tick 2 \xc2\xb7 TIME\n\n"
                                             "--- tick 3 \xc2\xb7 TIME\n\n"
                                             "--- tick 4 \xc2\xb7 TIME\nNAME  SIZE\nb     3\n");
        QTest::addRow("json lines") << "json"
                                    << QByteArray("[{\"NAME\":\"a\",\"SIZE\":\"1\"},{\"NAME\":\"b\",\"SIZE\":\"2\"}]\n"
                                                  "[]\n"
                                                  "[{\"NAME\":\"b\",\"SIZE\":\"3\"}]\n");
        QTest::addRow("csv") << "csv" << QByteArray("NAME,SIZE\r\na,1\r\nb,2\r\nNAME,SIZE\r\nb,3\r\n");
        QTest::addRow("tsv") << "tsv" << QByteArray("NAME\tSIZE\na\t1\nb\t2\nNAME\tSIZE\nb\t3\n");
    }
    void formats()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, out);
        const Plan plan(QStringLiteral("sizes"), {{"NAME SIZE\na 1\nb 2\n"}, fails("disk gone\n"), {"NAME SIZE\n"},
                                                  {"NAME SIZE\nb 3\n"}});
        const ToolRun run = runTool({"--run", "--watch", "0.05", "--count", "4", "--format", format, "sizes"},
                                    plan.setup());
        QCOMPARE(withoutTimes(run.out), out);
        QCOMPARE(run.err, QByteArray("Process failed: disk gone\n\n  Command: sizes \n"));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(plan.runs(), 4);
    }

    // --changes: JSON lines of added, removed and changed rows, matched by ps's PID wherever the
    // rows moved; tick 1 adds every row; a failed tick is skipped (the next one is compared with
    // the last good one); a repeated key numbers its rows and is noted; a column that appears
    // changes every row that has a value in it.
    void changes()
    {
        const Plan plan(QStringLiteral("ps"), {{kPsTick1}, fails("ps: boom\n"), {kPsTick3}, {kPsTick4}, {kPsTick5}});
        const ToolRun run = runTool({"--run", "--watch", "0.05", "--count", "5", "--changes", "ps", "aux"}, plan.setup());
        QCOMPARE(withoutTimes(run.out),
                 json("{'tick':1,'time':'TIME','change':'added','key':{'PID':'1'},'row':{'USER':'root','PID':'1','%CPU':'0.0','COMMAND':'init'}}\n"
                 "{'tick':1,'time':'TIME','change':'added','key':{'PID':'2'},'row':{'USER':'root','PID':'2','%CPU':'0.1','COMMAND':'sshd'}}\n"
                 "{'tick':1,'time':'TIME','change':'added','key':{'PID':'30'},'row':{'USER':'www','PID':'30','%CPU':'1.5','COMMAND':'nginx'}}\n"
                 "{'tick':1,'time':'TIME','change':'added','key':{'PID':'3'},'row':{'USER':'root','PID':'3','%CPU':'0.0','COMMAND':'sh -c x\\\\y'}}\n"
                 "{'tick':3,'time':'TIME','change':'removed','key':{'PID':'2'},'row':{'USER':'root','PID':'2','%CPU':'0.1','COMMAND':'sshd'}}\n"
                 "{'tick':3,'time':'TIME','change':'removed','key':{'PID':'3'},'row':{'USER':'root','PID':'3','%CPU':'0.0','COMMAND':'sh -c x\\\\y'}}\n"
                 "{'tick':3,'time':'TIME','change':'changed','key':{'PID':'30'},'row':{'USER':'www','PID':'30','%CPU':'2.5','COMMAND':'nginx -g'},'before':{'USER':'www','PID':'30','%CPU':'1.5','COMMAND':'nginx'}}\n"
                 "{'tick':3,'time':'TIME','change':'added','key':{'PID':'77'},'row':{'USER':'root','PID':'77','%CPU':'0.1','COMMAND':'bash -l'}}\n"
                 "{'tick':4,'time':'TIME','change':'added','key':{'PID':'77','#':2},'row':{'USER':'root','PID':'77','%CPU':'0.0','COMMAND':'bash -l'}}\n"
                 "{'tick':5,'time':'TIME','change':'removed','key':{'PID':'77','#':2},'row':{'USER':'root','PID':'77','%CPU':'0.0','COMMAND':'bash -l'}}\n"
                 "{'tick':5,'time':'TIME','change':'changed','key':{'PID':'30'},'row':{'USER':'www','PID':'30','%CPU':'2.5','TTY':'?','COMMAND':'nginx -g'},'before':{'USER':'www','PID':'30','%CPU':'2.5','COMMAND':'nginx -g'}}\n"
                 "{'tick':5,'time':'TIME','change':'changed','key':{'PID':'1'},'row':{'USER':'root','PID':'1','%CPU':'0.0','TTY':'?','COMMAND':'init'},'before':{'USER':'root','PID':'1','%CPU':'0.0','COMMAND':'init'}}\n"
                 "{'tick':5,'time':'TIME','change':'changed','key':{'PID':'77','#':1},'row':{'USER':'root','PID':'77','%CPU':'0.1','TTY':'pts/0','COMMAND':'bash -l'},'before':{'USER':'root','PID':'77','%CPU':'0.1','COMMAND':'bash -l'}}\n"));
        QCOMPARE(run.err, QByteArray("Process failed: ps: boom\n\n  Command: ps aux\n"
                                     "quorlen-table: tick 4: 1 key (PID) is held by several rows; they are matched in "
                                     "the order they appear, \"#\" in \"key\" numbering them\n"
                                     "quorlen-table: tick 5: every key (PID) is held by one row again\n"));
        QCOMPARE(run.exitCode, 0);
        // One time per tick, shared by its lines, in the order of the ticks.
        const QList<QDateTime> times = timesIn(run.out);
        QCOMPARE(times.size(), 13);
        QCOMPARE(times[0], times[3]);
        QVERIFY(times[3] < times[4]);
    }

    // Keys other than the command's: position (vmstat's own), the user's columns; --where and
    // --sort apply to each tick before the comparison, so a row that leaves the filter is removed.
    void keysAndSelection_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QList<QByteArray>>("outputs");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("lines");

        QTest::addRow("vmstat: samples by position")
            << "vmstat" << QList<QByteArray>{"procs -----memory-----\n r  b   free\n 1  0   900\n 2  0   800\n",
                                             "procs -----memory-----\n r  b   free\n 1  0   900\n 3  0   700\n 1  1   100\n"}
            << QStringList{} << json("{'tick':2,'time':'TIME','change':'changed','key':{'#':2},'row':{'r':'3','b':'0','free':'700'},'before':{'r':'2','b':'0','free':'800'}}\n"
                 "{'tick':2,'time':'TIME','change':'added','key':{'#':3},'row':{'r':'1','b':'1','free':'100'}}\n");
        QTest::addRow("two key columns of the user's")
            << "units" << QList<QByteArray>{"NAME TYPE STATE\nweb service up\nweb socket up\n",
                                            "NAME TYPE STATE\nweb socket down\nweb timer up\n"}
            << QStringList{"--key", "NAME", "--key=TYPE"} << json("{'tick':2,'time':'TIME','change':'removed','key':{'NAME':'web','TYPE':'service'},'row':{'NAME':'web','TYPE':'service','STATE':'up'}}\n"
                 "{'tick':2,'time':'TIME','change':'changed','key':{'NAME':'web','TYPE':'socket'},'row':{'NAME':'web','TYPE':'socket','STATE':'down'},'before':{'NAME':'web','TYPE':'socket','STATE':'up'}}\n"
                 "{'tick':2,'time':'TIME','change':'added','key':{'NAME':'web','TYPE':'timer'},'row':{'NAME':'web','TYPE':'timer','STATE':'up'}}\n");
        QTest::addRow("--key position for a command of another kind")
            << "units" << QList<QByteArray>{"NAME STATE\na up\nb up\n", "NAME STATE\nb up\n"}
            << QStringList{"--key", "position"} << json("{'tick':2,'time':'TIME','change':'removed','key':{'#':2},'row':{'NAME':'b','STATE':'up'}}\n"
                 "{'tick':2,'time':'TIME','change':'changed','key':{'#':1},'row':{'NAME':'b','STATE':'up'},'before':{'NAME':'a','STATE':'up'}}\n");
        QTest::addRow("--where and --sort on each tick")
            << "ps" << QList<QByteArray>{"PID %CPU\n1 0.5\n2 1.5\n3 2.0\n", "PID %CPU\n1 1.2\n2 0.1\n3 2.0\n"}
            << QStringList{"--where", "%CPU >= 1", "--sort", "%CPU:value:desc"}
            << json("{'tick':2,'time':'TIME','change':'removed','key':{'PID':'2'},'row':{'PID':'2','%CPU':'1.5'}}\n"
                 "{'tick':2,'time':'TIME','change':'added','key':{'PID':'1'},'row':{'PID':'1','%CPU':'1.2'}}\n");
        QTest::addRow("an aligned reading keys ss by its whole address titles")
            << "ss" << QList<QByteArray>{"State  Local Address:Port  Peer Address:Port\n"
                                        "ESTAB  10.0.0.5:22         10.0.0.9:51514\n"
                                        "ESTAB  10.0.0.5:22         10.0.0.7:40000\n",
                                        "State  Local Address:Port  Peer Address:Port\n"
                                        "ESTAB  10.0.0.5:22         10.0.0.7:40000\n"
                                        "CLOSE  10.0.0.5:22         10.0.0.9:51514\n"}
            << QStringList{"--columns", "aligned"} << json("{'tick':2,'time':'TIME','change':'changed','key':{'Local Address:Port':'10.0.0.5:22','Peer Address:Port':'10.0.0.9:51514'},'row':{'State':'CLOSE','Local Address:Port':'10.0.0.5:22','Peer Address:Port':'10.0.0.9:51514'},'before':{'State':'ESTAB','Local Address:Port':'10.0.0.5:22','Peer Address:Port':'10.0.0.9:51514'}}\n");
    }
    void keysAndSelection()
    {
        QFETCH(QString, program);
        QFETCH(QList<QByteArray>, outputs);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, lines);
        QList<PlannedTick> ticks;
        for (const QByteArray &output : outputs)
            ticks.append({output});
        const Plan plan(program, ticks);
        const ToolRun run =
            runTool(QStringList{"--run", "--watch", "0.05", "--count", "2", "--changes"} + options + QStringList{program},
                    plan.setup());
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        // Tick 1 adds every row; what matters here is tick 2.
        const QList<QByteArray> all = withoutTimes(run.out).split('\n');
        QByteArray second;
        for (const QByteArray &line : all) {
            if (line.startsWith("{\"tick\":2,"))
                second += line + '\n';
            else if (!line.isEmpty())
                QVERIFY2(line.startsWith("{\"tick\":1,\"time\":\"TIME\",\"change\":\"added\""), line.constData());
        }
        QCOMPARE(second, lines);
    }

    // The exit status after --count is the last tick's; a --key column that the rows lack is a
    // usage error, as for --where, and ends the watch at once.
    void endOfTheWatch_data()
    {
        QTest::addColumn<QList<PlannedTick>>("ticks");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("runs");
        QTest::addRow("the last tick failed")
            << QList<PlannedTick>{{"A\n1\n"}, fails("late\n")} << QStringList{} << 1
            << QByteArray("Process failed: late\n\n  Command: plan \n") << 2;
        QTest::addRow("a failed tick before a good last one")
            << QList<PlannedTick>{fails("early\n"), {"A\n1\n"}} << QStringList{} << 0
            << QByteArray("Process failed: early\n\n  Command: plan \n") << 2;
        QTest::addRow("an unknown --key column")
            << QList<PlannedTick>{{"A\n1\n"}, {"A\n1\n"}} << QStringList{"--key", "B"} << 2
            << QByteArray("quorlen-table: unknown column \"B\" in --key (columns: \"A\")\n") << 1;
        QTest::addRow("an unknown --where column")
            << QList<PlannedTick>{{"A\n1\n"}, {"A\n1\n"}} << QStringList{"--where", "B=1"} << 2
            << QByteArray("quorlen-table: unknown column \"B\" (columns: \"A\")\n") << 1;
    }
    void endOfTheWatch()
    {
        QFETCH(QList<PlannedTick>, ticks);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        QFETCH(int, runs);
        const Plan plan(QStringLiteral("plan"), ticks);
        const ToolRun run = runTool(QStringList{"--run", "--watch", "0.05", "--count", "2", "--changes"} + options
                                        + QStringList{"plan"},
                                    plan.setup());
        QCOMPARE(run.err, err);
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(plan.runs(), runs);
    }

    // Ticks never overlap: a run longer than the interval delays the next tick, which then starts
    // at once; a short run waits for the interval, counted from its tick's start.
    void ticksDoNotOverlap_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<double>("runSeconds");
        QTest::addColumn<double>("minimumGap"); // between tick starts
        QTest::addRow("runs longer than the interval") << "0.05" << 0.4 << 0.4;
        QTest::addRow("runs shorter than the interval") << "0.4" << 0.1 << 0.4;
    }
    void ticksDoNotOverlap()
    {
        QFETCH(QString, interval);
        QFETCH(double, runSeconds);
        QFETCH(double, minimumGap);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString log = dir.filePath(QStringLiteral("log"));
        // Each run notes its start and end, in seconds since the epoch.
        const QString program = dir.filePath(QStringLiteral("slow"));
        {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("#!/bin/sh\ndate +%s.%N >> %1\nsleep %2\ndate +%s.%N >> %1\nprintf 'A\\n1\\n'\n")
                           .arg(log)
                           .arg(runSeconds)
                           .toUtf8());
        }
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const ToolRun run = runTool({"--run", "--watch", interval, "--count", "3", "--format", "table", program});
        QCOMPARE(run.exitCode, 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> stamps = file.readAll().trimmed().split('\n');
        QCOMPARE(stamps.size(), 6);
        for (int tick = 1; tick < 3; ++tick)
            QVERIFY2(stamps[2 * tick].toDouble() >= stamps[2 * tick - 1].toDouble(),
                     "a run started before the previous one ended");
        // The ticks' own times, in their separator lines.
        const QList<QDateTime> times = timesIn(run.out);
        QCOMPARE(times.size(), 3);
        for (int tick = 1; tick < 3; ++tick)
            QVERIFY2(times[tick - 1].msecsTo(times[tick]) >= qint64(minimumGap * 1000) - 5, run.out.constData());
    }

    // The tick time is local, with the offset from UTC of that moment.
    void tickTime_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("offset");
        QTest::addRow("east of UTC, half hours") << "<+0530>-5:30" << "+05:30";
        QTest::addRow("west of UTC") << "<-0330>3:30" << "-03:30";
        QTest::addRow("UTC") << "UTC0" << "+00:00";
    }
    void tickTime()
    {
        QFETCH(QString, zone);
        QFETCH(QString, offset);
        Plan plan(QStringLiteral("plan"), {{"A\n1\n"}});
        plan.setup().environment.insert(QStringLiteral("TZ"), zone);
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        const ToolRun run = runTool({"--run", "--watch", "1", "--count", "1", "--changes", "plan"}, plan.setup());
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(run.exitCode, 0);
        const QRegularExpressionMatch time =
            QRegularExpression(QStringLiteral("\"time\":\"([^\"]*)\"")).match(QString::fromUtf8(run.out));
        QVERIFY(time.hasMatch());
        QVERIFY2(kTime.match(time.captured(1)).capturedLength() == time.captured(1).size(), qPrintable(time.captured(1)));
        QVERIFY2(time.captured(1).endsWith(offset), qPrintable(time.captured(1)));
        const QDateTime at = QDateTime::fromString(time.captured(1), Qt::ISODateWithMs);
        QVERIFY2(at >= before && at <= after, qPrintable(time.captured(1)));
    }

    // A stop signal ends the watch by that signal: while it waits for the next tick (what was
    // printed stays whole), or during a run (the child is killed), on any tick.
    void stopSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("runsBefore"); // ticks printed before the signal comes
        QTest::addColumn<bool>("duringARun");
        for (const auto &[signal, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
            QTest::addRow("%s while waiting for the next tick", name) << signal << 1 << false;
            QTest::addRow("%s during the first run", name) << signal << 0 << true;
            QTest::addRow("%s during a later run", name) << signal << 2 << true;
        }
    }
    void stopSignal()
    {
        QFETCH(int, signal);
        QFETCH(int, runsBefore);
        QFETCH(bool, duringARun);
        QList<PlannedTick> ticks;
        for (int i = 0; i < runsBefore; ++i)
            ticks.append({"A\n" + QByteArray::number(i) + "\n"});
        const Plan plan(QStringLiteral("plan"), ticks); // after the plan, a run waits
        ToolProcess tool({"--run", "--watch", duringARun ? "0.05" : "3600", "--format", "json", "plan"}, plan.setup());
        if (duringARun)
            QTRY_VERIFY_WITH_TIMEOUT(tool.children(QByteArray("sleep 3600")).size() == 1, 20000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(plan.runs() == runsBefore && tool.children().isEmpty(), 20000);
        const QList<qint64> children = tool.children();
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), signal) == 0);
        const ToolRun run = tool.finish();
        QCOMPARE(run.signal, signal);
        QByteArray out;
        for (int i = 0; i < runsBefore; ++i)
            out += "[{\"A\":\"" + QByteArray::number(i) + "\"}]\n";
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, QByteArray());
        for (qint64 child : children)
            QVERIFY2(!processExists(child), "the child outlived the program");
    }

    // SIGINT ignored at the start (a background job of a shell) stays ignored between ticks too.
    void ignoredInterruptStaysIgnored()
    {
        Plan plan(QStringLiteral("plan"), {{"A\n1\n"}});
        plan.setup().ignoreInterrupt = true;
        ToolProcess tool({"--run", "--watch", "3600", "--format", "json", "plan"}, plan.setup());
        QTRY_VERIFY_WITH_TIMEOUT(plan.runs() == 1 && tool.children().isEmpty()
                                     && (tool.signalMask("SigCgt:") & signalBit(SIGTERM)) != 0,
                                 20000);
        QVERIFY(tool.signalMask("SigIgn:") & signalBit(SIGINT));
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), SIGINT) == 0);
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), SIGTERM) == 0);
        const ToolRun run = tool.finish();
        QCOMPARE(run.signal, SIGTERM);
        QCOMPARE(run.out, QByteArray("[{\"A\":\"1\"}]\n"));
    }
};

QTEST_GUILESS_MAIN(TableWatchTest)
#include "table_watch_test.moc"
