// quorlen-table --run: the command line run here as the desktop runs it, its rows printed.

#include "tool_process.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace {

const QStringList kFormats{QStringLiteral("table"), QStringLiteral("json"), QStringLiteral("csv"),
                           QStringLiteral("tsv")};

// The output of a command run directly, as input for the standard-input mode.
QByteArray outputOf(const QStringList &command)
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

ToolRun runToolOnInput(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral(QUORLEN_TABLE_BINARY), arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return ToolRun{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, 0,
                   process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

class TableRunTest : public QObject {
    Q_OBJECT

private slots:
    // The rows of a run equal those of the same output piped into the standard-input mode, in
    // every format: the same parser choice, the same writers.
    void sameRowsAsStandardInput_data()
    {
        QTest::addColumn<QStringList>("command");
        static QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char *name : {"plain", "two  spaces", "tab\there", "quote\"comma,", "k\xc3\xa4se"}) {
            QFile file(dir.filePath(QString::fromUtf8(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QList<QStringList> commands{
            {QStringLiteral("ls"), QStringLiteral("-l"), dir.path()},
            {QStringLiteral("printf"), QStringLiteral("%s\\t%s\\n"), QStringLiteral("NAME"), QStringLiteral("SIZE"),
             QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("b"), QStringLiteral("2")},
        };
        for (const QStringList &command : commands) {
            for (const QString &format : kFormats)
                QTest::addRow("%s as %s", qPrintable(command.first()), qPrintable(format)) << (QStringList{format} + command);
        }
    }
    void sameRowsAsStandardInput()
    {
        QFETCH(QStringList, command);
        const QString format = command.takeFirst();
        const ToolRun piped = runToolOnInput(QStringList{QStringLiteral("--format"), format} + command, outputOf(command));
        QCOMPARE(piped.exitCode, 0);
        QVERIFY(!piped.out.isEmpty());

        const ToolRun run = runTool(QStringList{QStringLiteral("--run"), QStringLiteral("--format"), format} + command);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, piped.out);
    }

    // The words after the options form one command line, split again at single spaces; no shell.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("json");

        QTest::addRow("echo, its line breaks from its own -e")
            << QStringList{"echo", "-e", "NAME\\nhello"} << QByteArray("[\n{\"NAME\":\"hello\"}\n]\n");
        QTest::addRow("an empty word is an empty argument")
            << QStringList{"printf", "[%s]\\n", "COL", "a", "", "b"}
            << QByteArray("[\n{\"[COL]\":\"[a]\"},\n{\"[COL]\":\"[]\"},\n{\"[COL]\":\"[b]\"}\n]\n");
        QTest::addRow("two spaces inside one word give an empty argument too")
            << QStringList{"printf [%s]\\n COL a  b"}
            << QByteArray("[\n{\"[COL]\":\"[a]\"},\n{\"[COL]\":\"[]\"},\n{\"[COL]\":\"[b]\"}\n]\n");
        QTest::addRow("trimmed like the command field, tabs and line breaks too")
            << QStringList{" \t printf", "COL\\n[%s]\\n", "x \n"} << QByteArray("[\n{\"COL\":\"[x]\"}\n]\n");
        QTest::addRow("no expansion, no pipe, no separator")
            << QStringList{"printf", "%s\\n", "COL", "$HOME", "*", ";true", "|cat", "~"}
            << QByteArray("[\n{\"COL\":\"$HOME\"},\n{\"COL\":\"*\"},\n{\"COL\":\";true\"},\n{\"COL\":\"|cat\"},\n"
                          "{\"COL\":\"~\"}\n]\n");
        QTest::addRow("standard error of a successful run is dropped")
            << QStringList{"printf", "COL\\nv\\n", "excess"} << QByteArray("[\n{\"COL\":\"v\"}\n]\n");
        QTest::addRow("standard input closed: cat ends at once") << QStringList{"cat"} << QByteArray("[]\n");
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, json);
        const ToolRun run = runTool(QStringList{"--format=json", "--run"} + arguments);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, json);
    }

    // A failed run: the failure's text on standard error, as the desktop shows it, status 1 and
    // nothing on standard output.
    void failure_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("err");

        QTest::addRow("non-zero exit without standard error")
            << QStringList{"false"} << QByteArray("Process failed: \n  Command: false \n");
        QTest::addRow("non-zero exit, its standard error in the text")
            << QStringList{"ls", "/no-such-quorlen-dir"}
            << QByteArray("Process failed: %LS%: cannot access '/no-such-quorlen-dir': No such file or directory\n\n"
                          "  Command: ls /no-such-quorlen-dir\n");
        QTest::addRow("missing executable")
            << QStringList{"no-such-quorlen-program", "x"}
            << QByteArray("Process failed: No such file or directory\n  Command: no-such-quorlen-program x\n");
        QTest::addRow("after --, a command line that begins with a dash")
            << QStringList{"--", "-no-such-quorlen-program"}
            << QByteArray("Process failed: No such file or directory\n  Command: -no-such-quorlen-program \n");
        QTest::addRow("a directory is not an executable")
            << QStringList{"/"} << QByteArray("Process failed: Permission denied\n  Command: / \n");
        QTest::addRow("output not UTF-8")
            << QStringList{"printf", "ok\\n\\377"}
            << QByteArray("Invalid UTF-8 in standard output at byte 3\n  Command: printf ok\\n\\377\n");
        QTest::addRow("output that stops inside a character")
            << QStringList{"printf", "\\303"}
            << QByteArray("Invalid UTF-8 in standard output at byte 0\n  Command: printf \\303\n");
    }
    void failure()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, err);
        const ToolRun run = runTool(QStringList{"--run"} + arguments);
        // The child's name for itself is the path that the runner found.
        QCOMPARE(run.err, err.replace("%LS%", QStandardPaths::findExecutable(QStringLiteral("ls")).toUtf8()));
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 1);
    }

    // A stop signal kills the child and ends the program by that same signal, so that the shell
    // sees 128 + its number and a script stops too; nothing is printed. The child may be quiet or
    // pouring out output that the program is taking in.
    void stopSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<qint64>("residentKiB"); // the program's size that shows the output coming in
        const QStringList quiet{"sleep", "3600"};
        const QStringList pouring{"head", "-c", "1000000000000", "/dev/zero"};
        for (const auto &[signal, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
            QTest::addRow("%s, quiet child", name) << signal << quiet << qint64(0);
            QTest::addRow("%s, output pouring in", name) << signal << pouring << qint64(64 * 1024);
        }
    }
    void stopSignal()
    {
        QFETCH(int, signal);
        QFETCH(QStringList, command);
        QFETCH(qint64, residentKiB);
        const QByteArray childLine = command.join(' ').toUtf8();
        ToolProcess tool(QStringList{"--run"} + command);
        QTRY_VERIFY_WITH_TIMEOUT(tool.children(childLine).size() == 1, 20000);
        const qint64 child = tool.children(childLine).first();
        QTRY_VERIFY_WITH_TIMEOUT(tool.residentKiB() >= residentKiB, 20000);
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), signal) == 0);
        const ToolRun run = tool.finish();
        QCOMPARE(run.signal, signal);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        QVERIFY2(!processExists(child), "the child outlived the program");
    }

    // An output too large for the memory the program may use: "not enough memory" and status 1,
    // never a hang (the failure of the awaited run must reach the caller).
    void outOfMemory()
    {
        ToolSetup setup;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator cannot start under an address-space limit. It can refuse every
        // single allocation above a size instead (returning null, which Qt turns into
        // std::bad_alloc); taking in the whole output needs one far above it.
        const QString sanitizerOptions = setup.environment.value(QStringLiteral("ASAN_OPTIONS"));
        setup.environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                 sanitizerOptions + QStringLiteral(":allocator_may_return_null=1:max_allocation_size_mb=64"));
        const QString bytes = QStringLiteral("200000000");
#else
        setup.addressSpace = rlim_t{640} << 20;
        const QString bytes = QStringLiteral("250000000");
#endif
        const ToolRun run = runTool({"--run", "head", "-c", bytes, "/dev/zero"}, setup);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QByteArray());
        // The sanitizer may warn before it; the program's own line comes last.
        QVERIFY2(run.err.endsWith("quorlen-table: not enough memory to run the command\n"), run.err.constData());
    }

    // A shell starts a background job with SIGINT ignored; the job must not take it back.
    void ignoredInterruptStaysIgnored()
    {
        ToolProcess tool({"--run", "sleep", "3601"}, /*ignoreInterrupt=*/true);
        QTRY_VERIFY_WITH_TIMEOUT(tool.children("sleep 3601").size() == 1, 20000);
        QVERIFY(tool.signalMask("SigIgn:") & signalBit(SIGINT));
        QVERIFY(!(tool.signalMask("SigCgt:") & signalBit(SIGINT)));
        QVERIFY(tool.signalMask("SigCgt:") & signalBit(SIGTERM));
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), SIGTERM) == 0);
        QCOMPARE(tool.finish().signal, SIGTERM);
    }
};

QTEST_GUILESS_MAIN(TableRunTest)
#include "table_run_test.moc"
