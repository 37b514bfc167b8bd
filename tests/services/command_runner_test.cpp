// The local runner against real child processes.

#include "await_task.h"
#include "services/command_runner.h"
#include "utils/utf8.h"
#include "utils/work_pool.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <vector>

#include <sys/types.h>

// QTest data columns and QFETCH carry values in QVariant, so RunOutcome and RunFailure must be
// registered here before they can be columns in the _data tables below.
Q_DECLARE_METATYPE(RunOutcome)
Q_DECLARE_METATYPE(RunFailure)

namespace {

// Starts one run on a fresh CommandRunner and blocks until its task finishes. When no cancel is
// given, the runner gets an empty cancellation pointer.
RunOutcome run(const QString &executable, const QStringList &arguments, std::shared_ptr<Cancellation> cancel = {})
{
    // awaitTask turns the coroutine task into a plain value, so each test reads like straight-line
    // code.
    return awaitTask(CommandRunner().run(executable, arguments, std::move(cancel)));
}

// The standard output of a run that succeeded, as text.
QString stdoutText(const RunOutcome &outcome) { return textOf(outcome.standardOutput); }

// The scripts hold octal escapes such as '\\342' that sh's printf, not the C++ compiler, turns
// into bytes.
QString sh(const char *script) { return QString::fromUtf8(script); }

// Permissions are set after closing, so the mode does not depend on how the file was opened.
// QVERIFY returns only from this helper, so the calling test goes on after a failed write, but it
// is already marked as failed.
void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

// The threads of this process.
qsizetype threadCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// Owner read and write only. A file written with this mode cannot be executed, which
// filesThatCannotRun and searchesPathLikeExecvp rely on.
const QFile::Permissions kReadWrite = QFile::ReadOwner | QFile::WriteOwner;
// Adds the owner's execute bit, so exec gets as far as reading the file.
const QFile::Permissions kExecutable = kReadWrite | QFile::ExeOwner;

} // namespace

// Each private slot is a QtTest function. A slot ending in _data supplies the rows for the slot of
// the same name, which runs once per row.
class CommandRunnerTest : public QObject {
    Q_OBJECT

private slots:
    // Each row names a program, its arguments and the exact standard output text expected, byte
    // for byte after decoding.
    void output_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::addRow("echo joins its two arguments") << "echo" << QStringList{"hello", "world"} << "hello world\n";
        // printf reuses "[%s]" for every argument, so an empty argument shows as [] and "-l"
        // arrives as plain data.
        QTest::addRow("empty arguments reach the child")
            << "printf" << QStringList{"[%s]", "", "-l", ""} << "[][-l][]";
        // The arguments reach the program directly, so every shell-special character comes back
        // exactly as written.
        QTest::addRow("no shell: glob, quotes, variables, pipes stay as typed")
            << "printf" << QStringList{"[%s]", "*", "$HOME", "\"a b\"", "'q'", "|", ">x", "a\\ b"}
            << "[*][$HOME][\"a b\"]['q'][|][>x][a\\ b]";
        QTest::addRow("non-ASCII arguments and output") << "printf" << QStringList{"%s", "é✓ 日本 😀"} << "é✓ 日本 😀";
        QTest::addRow("standard error dropped on success")
            << "sh" << QStringList{"-c", sh("echo out; echo oops >&2")} << "out\n";
        QTest::addRow("only standard error gives empty text")
            << "sh" << QStringList{"-c", sh("echo oops >&2")} << "";
        QTest::addRow("cat reads end of input at once") << "cat" << QStringList{} << "";
        // These three octal bytes are the UTF-8 form of U+FEFF. The expected text starts with that
        // character, so decoding does not strip a byte-order mark.
        QTest::addRow("leading byte-order mark kept") << "printf" << QStringList{"\\357\\273\\277x"} << QChar(0xFEFF) + QString("x");
        // The first byte of a three-byte character is written 0.2 s before the rest. The decoded
        // text must still be one ✓, so decoding has to wait for the whole stream.
        QTest::addRow("multi-byte sequence split across writes")
            << "sh" << QStringList{"-c", sh("printf '\\342'; sleep 0.2; printf '\\234\\223\\n'")} << "✓\n";
        QTest::addRow("no final line break added or removed") << "printf" << QStringList{"a\n\n"} << "a\n\n";
        // A three-second silence must not end the run before the child does.
        QTest::addRow("output after a long pause") << "sh" << QStringList{"-c", sh("sleep 3; echo late")} << "late\n";
    }

    void output()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        const RunOutcome result = run(executable, arguments);
        // The localFailure text is printed only if the check fails, to show why the run failed.
        QVERIFY2(result.ok(), qPrintable(runText::localFailure(result)));
        QCOMPARE(stdoutText(result), expected);
        QVERIFY(result.failure == RunFailure::none);
    }

    void inheritsEnvironmentAndWorkingDirectory()
    {
        // The variable is set in this process, and the child must see it without any explicit
        // environment being passed. It is unset afterwards so later tests do not see it.
        qputenv("QUORLEN_RUNNER_PROBE", "probe value");
        QCOMPARE(stdoutText(run("printenv", {"QUORLEN_RUNNER_PROBE"})), QString("probe value\n"));
        qunsetenv("QUORLEN_RUNNER_PROBE");
        QCOMPARE(stdoutText(run("pwd", {})), QDir::currentPath() + "\n");
    }

    void largeOutputOnBothStreams()
    {
        // Megabytes on standard error first: a runner that read only standard output would hang.
        const RunOutcome result = run("sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' e >&2;"
                                                  "head -c 3000000 /dev/zero | tr '\\0' o;"
                                                  "head -c 3000000 /dev/zero | tr '\\0' e >&2"});
        // Six million bytes went to standard error and three million to standard output. Only the
        // standard output is compared here.
        QVERIFY(result.ok());
        QCOMPARE(stdoutText(result), QString(3000000, QLatin1Char('o')));
    }

    // Tens of megabytes on both streams at the same time, in large writes.
    void largeOutputOnBothStreamsAtOnce()
    {
        // head runs in the background so both streams are written at once. The wait keeps sh alive
        // until that head finishes.
        const RunOutcome result = run("sh", {"-c", "head -c 50000000 /dev/zero & "
                                                   "head -c 20000000 /dev/zero | tr '\\0' e >&2; wait"});
        QVERIFY2(result.ok(), qPrintable(runText::localFailure(result)));
        QCOMPARE(result.standardOutput.size(), qsizetype(50000000));
        // Fifty million NUL bytes must pass decoding, since NUL is valid UTF-8 (see
        // utf8Validation).
        QVERIFY(result.standardOutput == QByteArray(50000000, '\0'));
        QCOMPARE(result.standardError.size(), qsizetype(20000000));
        QVERIFY(result.standardError == QByteArray(20000000, 'e'));
    }

    // A child that leaves a process behind which holds its output open: the run ends with the
    // child and keeps what the child wrote, without waiting for the end of the output.
    void endsWithTheChildWhenAGrandchildHoldsTheOutput()
    {
        // In sh -c, "$0" is the first argument after the script, here the pid file. The
        // backgrounded sleep inherits both output pipes.
        const QString pidFile = QDir::homePath() + "/grandchild.pid";
        const RunOutcome result = run("sh",
                                      {"-c", "sleep 300 & echo $! > \"$0\"; echo started; echo note >&2", pidFile});
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t grandchild = file.readAll().trimmed().toInt();
        QVERIFY(grandchild > 0);
        // A return of 0 shows the grandchild was still alive after run returned. So the run did
        // not wait for the pipes to close. The kill also removes the sleeper.
        QCOMPARE(::kill(grandchild, SIGKILL), 0); // still there, holding the pipes
        QVERIFY2(result.ok(), qPrintable(runText::localFailure(result)));
        QCOMPARE(result.standardOutput, QByteArray("started\n"));
        QCOMPARE(result.standardError, QByteArray("note\n"));
    }

    // Every way a run ends gives back the descriptors it opened. (Not a start that fails in
    // exec: QProcess keeps one descriptor of each such start itself.)
    void runsLeaveNoDescriptorsOpen()
    {
        // QDir::System is added because the /proc/self/fd entries are symbolic links, many of them
        // to pipes rather than plain files.
        const auto openDescriptors = [] { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); };
        // Runs once before counting, so descriptors opened once and then kept are not counted as
        // leaks.
        run("true", {}); // whatever the first run sets up once
        const qsizetype before = openDescriptors();
        // i % 5 cycles through five ways a run can end, ten times each.
        for (int i = 0; i < 50; ++i) {
            switch (i % 5) {
            case 0:
                QVERIFY(run("printf", {"out"}).ok());
                break;
            case 1:
                // A non-zero exit is a process failure even though standard error was written.
                QVERIFY(run("sh", {"-c", "echo err >&2; exit 2"}).failure == RunFailure::process);
                break;
            case 2:
                // A lone \377 byte is never valid UTF-8, so the run ends as a decoding failure.
                QVERIFY(run("printf", {"\\377"}).failure == RunFailure::decoding);
                break;
            case 3:
                // The shell kills itself with SIGKILL after writing. The run is still a process
                // failure, even though output was written.
                QVERIFY(run("sh", {"-c", "echo out; kill -KILL $$"}).failure == RunFailure::process);
                break;
            case 4: {
                auto cancel = std::make_shared<Cancellation>();
                QCoro::Task<RunOutcome> task = CommandRunner().run("sleep", {"30"}, cancel);
                // Cancels right after the start and before the task is awaited.
                cancel->cancel();
                QVERIFY(awaitTask(std::move(task)).failure == RunFailure::cancelled);
                break;
            }
            }
        }
        // The count must be equal, not just no higher, after all fifty runs.
        QCOMPARE(openDescriptors(), before);
    }

    // The outcome holds both streams and the exit code; the texts above are made from it.
    void outcomeHoldsStreamsAndExitStatus_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<RunFailure>("failure");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::addRow("success with standard error") << "printf out; printf err >&2" << RunFailure::none
                                                     << QByteArray("out") << QByteArray("err") << 0;
        // With a non-zero exit, standard output is empty although the script printed "out".
        // Standard error and the status 4 are kept.
        QTest::addRow("non-zero exit drops the output") << "printf out; printf err >&2; exit 4" << RunFailure::process
                                                        << QByteArray() << QByteArray("err") << 4;
    }
    void outcomeHoldsStreamsAndExitStatus()
    {
        QFETCH(QString, script);
        QFETCH(RunFailure, failure);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        const RunOutcome result = run("sh", {"-c", script});
        QVERIFY(result.failure == failure);
        QCOMPARE(result.standardOutput, out);
        QCOMPARE(result.standardError, err);
        // exitStatus is optional. Both rows here expect a value.
        QCOMPARE(result.exitStatus, std::optional<int>(status));
        // command records the executable first, then each argument as given.
        QCOMPARE(result.command, (QStringList{"sh", "-c", script}));
    }

    // The texts the desktop and quorlen-table show, made from an outcome.
    void edgeTexts_data()
    {
        QTest::addColumn<RunOutcome>("outcome");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        // These outcomes only set the streams and command. Their local column is "", which
        // edgeTexts compares only for outcomes that are not ok.
        const auto ran = [](QByteArray out, QByteArray err) {
            RunOutcome outcome;
            outcome.standardOutput = out;
            outcome.standardError = err;
            outcome.command = {"ls", "-la"};
            return outcome;
        };
        QTest::addRow("output alone") << ran("a\n", "") << "" << "a\n";
        // The remote text puts a STDERR block before the STDOUT block when standard error is not
        // empty. Output alone comes back unchanged.
        QTest::addRow("standard error first")
            << ran("a\n", "warn\n") << "" << "STDERR:\nwarn\n\n\nSTDOUT:\na\n";
        QTest::addRow("only standard error") << ran("", "e") << "" << "STDERR:\ne\n\nSTDOUT:\n";
        // The local text is "Process failed: " plus the message, then "\n  Command: ". Next comes
        // the executable and then each argument with a space in front. So {"false"} ends in "false
        // " and {"cat", "", "x"} gives "cat  x".
        QTest::addRow("process failure without arguments")
            << RunOutcome::failed(RunFailure::process, "bad\n", {"false"}) << "Process failed: bad\n\n  Command: false "
            << "✗ SSH Error: bad\n";
        // A decoding failure shows its message without the "Process failed: " prefix. Remotely,
        // each failure except cancellation is "✗ SSH Error: " plus the message.
        QTest::addRow("decoding")
            << RunOutcome::failed(RunFailure::decoding, "Invalid UTF-8 in standard output at byte 3", {"cat", "", "x"})
            << "Invalid UTF-8 in standard output at byte 3\n  Command: cat  x"
            << "✗ SSH Error: Invalid UTF-8 in standard output at byte 3";
        QTest::addRow("host key mismatch") << RunOutcome::failed(RunFailure::hostKeyMismatch, "Host key mismatch: x")
                                           << "Host key mismatch: x" << "✗ SSH Error: Host key mismatch: x";
        QTest::addRow("not configured") << RunOutcome::failed(RunFailure::notConfigured, "SSH not configed.")
                                        << "SSH not configed." << "✗ SSH Error: SSH not configed.";
        // A cancellation reads "Cancelled" both locally and remotely, even with an empty message.
        QTest::addRow("cancelled") << RunOutcome::failed(RunFailure::cancelled, {}) << "Cancelled" << "Cancelled";
    }
    void edgeTexts()
    {
        QFETCH(RunOutcome, outcome);
        QFETCH(QString, local);
        QFETCH(QString, remote);
        // runText::localFailure is only compared for outcomes that are not ok.
        if (!outcome.ok())
            QCOMPARE(runText::localFailure(outcome), local);
        QCOMPARE(textOf(runText::remoteResult(outcome)), remote);
    }

    void remoteOutputAloneIsShared()
    {
        RunOutcome outcome;
        outcome.standardOutput = QByteArray(1 << 20, 'x');
        // Equal data pointers show that the result shares the outcome's buffer instead of holding
        // a copy of the 1 MiB.
        QCOMPARE(runText::remoteResult(outcome).constData(), outcome.standardOutput.constData());
    }

    void processErrors_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("text");
        QTest::addRow("exit 1 with empty standard error")
            << "false" << QStringList{} << "Process failed: \n  Command: false ";
        QTest::addRow("message is standard error, output dropped")
            << "sh" << QStringList{"-c", "echo out; printf 'bad\\n' >&2; exit 3"}
            << "Process failed: bad\n\n  Command: sh -c echo out; printf 'bad\\n' >&2; exit 3";
        // When the start itself fails, the message is the system's error text. The empty last
        // argument still adds a trailing space.
        QTest::addRow("missing executable")
            << "quorlen-no-such-program" << QStringList{"a", ""}
            << "Process failed: No such file or directory\n  Command: quorlen-no-such-program a ";
        QTest::addRow("missing path") << "/nonexistent/tool" << QStringList{}
                                      << "Process failed: No such file or directory\n  Command: /nonexistent/tool ";
        // Executing a directory gives "Permission denied", not "No such file or directory".
        QTest::addRow("a directory") << "/tmp" << QStringList{} << "Process failed: Permission denied\n  Command: /tmp ";
        QTest::addRow("empty executable") << "" << QStringList{}
                                          << "Process failed: No such file or directory\n  Command:  ";
    }

    void processErrors()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, arguments);
        QFETCH(QString, text);
        const RunOutcome result = run(executable, arguments);
        // The command field holds the executable and its arguments even when the program never
        // started.
        QVERIFY(!result.ok());
        QVERIFY(result.failure == RunFailure::process);
        QCOMPARE(result.command.value(0), executable);
        QCOMPARE(result.command.mid(1), arguments);
        QCOMPARE(runText::localFailure(result), text);
    }

    void filesThatCannotRun()
    {
        const QString home = QDir::homePath();
        writeFile(home + "/plain", "echo hi\n", kReadWrite);
        // The literal is split so \x7f cannot absorb the following "E", which is a hex digit. The
        // size 12 is the 1 + 11 visible bytes, without the closing NUL.
        writeFile(home + "/garbage", QByteArray("\x7f" "ELF garbage", 12), kExecutable);
        const RunOutcome plain = run(home + "/plain", {});
        QVERIFY(plain.failure == RunFailure::process);
        // A file without the execute bit fails with "Permission denied".
        QCOMPARE(plain.message, QString("Permission denied"));
        const RunOutcome garbage = run(home + "/garbage", {});
        QVERIFY(garbage.failure == RunFailure::process);
        // A file that is executable but not a valid program fails in exec with "Exec format
        // error".
        QVERIFY2(garbage.message.contains("Exec format error"),
                 qPrintable(garbage.message));
    }

    void searchesPathLikeExecvp()
    {
        const QString home = QDir::homePath();
        QVERIFY(QDir().mkpath(home + "/first") && QDir().mkpath(home + "/second"));
        // The first match on PATH is not executable, so the search must go on to the second
        // directory, as execvp does.
        writeFile(home + "/first/quorlen-tool", "#!/bin/sh\necho first\n", kReadWrite); // not runnable
        writeFile(home + "/second/quorlen-tool", "#!/bin/sh\necho second \"$@\"\n", kExecutable);
        // A name whose only match is not executable must fail with "Permission denied", not "No
        // such file or directory".
        writeFile(home + "/first/quorlen-locked", "#!/bin/sh\n", kReadWrite);
        const QByteArray savedPath = qgetenv("PATH");
        qputenv("PATH", (home + "/first:" + home + "/second:" + QString::fromLocal8Bit(savedPath)).toLocal8Bit());
        const RunOutcome found = run("quorlen-tool", {"x"});
        const RunOutcome locked = run("quorlen-locked", {});
        // PATH is restored before any check. A failing QCOMPARE returns at once and would
        // otherwise leave the changed PATH for later tests.
        qputenv("PATH", savedPath);
        QCOMPARE(stdoutText(found), QString("second x\n"));
        QVERIFY(!locked.ok());
        QCOMPARE(locked.message, QString("Permission denied"));
    }

    void killedBySignalIsAFailure()
    {
        // The shell sends itself SIGTERM, signal 15, after writing a line. The partial output does
        // not make the run a success.
        const RunOutcome result = run("sh", {"-c", "echo partial; kill -TERM $$"});
        QVERIFY(!result.ok());
        QVERIFY(result.failure == RunFailure::process);
        QVERIFY2(result.message.contains("signal 15"),
                 qPrintable(runText::localFailure(result)));
    }

    void invalidUtf8_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stream");
        // "ok" takes bytes 0 and 1, so the invalid \377 is at byte 2.
        QTest::addRow("standard output") << QStringList{"-c", "printf 'ok\\377'"} << "output at byte 2";
        // Standard error is checked too, even when the exit status is 0.
        QTest::addRow("standard error of a successful run") << QStringList{"-c", "printf '\\377' >&2"} << "error at byte 0";
        // The offset given is where the sequence that was cut short begins, not where the text
        // ends.
        QTest::addRow("truncated sequence at the end") << QStringList{"-c", "printf 'a\\342\\234'"} << "output at byte 1";
        // These bytes encode a surrogate, which UTF-8 does not allow, so the error is at byte 0.
        QTest::addRow("surrogate") << QStringList{"-c", "printf '\\355\\240\\200'"} << "output at byte 0";
    }

    void invalidUtf8()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stream);
        const RunOutcome result = run("sh", arguments);
        QVERIFY(!result.ok());
        QVERIFY(result.failure == RunFailure::decoding);
        QVERIFY2(runText::localFailure(result).contains(stream), qPrintable(runText::localFailure(result)));
    }

    void largeOutputIsCheckedInParts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qsizetype>("firstInvalid"); // -1: valid
        // Wherever the parts are cut, the cuts fall inside characters of three and four bytes.
        const QByteArray wide = QByteArray("中文\n").repeated(3 << 20);
        // "😀😀😀\n" is 13 bytes, repeated 2 × 2^20 times: 27,262,976 bytes.
        const QByteArray emoji = QByteArray("😀😀😀\n").repeated(2 << 20);
        QTest::addRow("three-byte characters") << wide << qsizetype(-1);
        QTest::addRow("four-byte characters") << emoji << qsizetype(-1);
        // Rounding down to a multiple of 7 lands on a line start, so the replacement swaps exactly
        // one three-byte character.
        const qsizetype middle = wide.size() / 2 / 7 * 7; // where a line starts
        QTest::addRow("a sequence cut short in the middle")
            << QByteArray(wide).replace(middle, 3, "\xe4\xb8\n") << middle;
        QTest::addRow("a stray byte in the last part")
            << QByteArray(emoji).replace(emoji.size() - 1, 1, "\x80") << emoji.size() - 1;
        QTest::addRow("two faults: the first one counts")
            << QByteArray(wide).replace(wide.size() - 5, 1, "\xff").replace(7, 1, "\xff") << qsizetype(7);
    }

    // A large output comes whole through the pipe and is checked in parts on several threads,
    // off the UI thread: the answer is the one a check of the whole gives.
    void largeOutputIsCheckedInParts()
    {
        QFETCH(QByteArray, content);
        QFETCH(qsizetype, firstInvalid);
        const QString path = QDir::home().filePath(QStringLiteral("large-output.txt"));
        writeFile(path, content, kReadWrite);
        // cat passes the file through unchanged, so the output is exactly content.
        const RunOutcome result = run("cat", {path});
        if (firstInvalid < 0) {
            QVERIFY2(result.ok(), qPrintable(runText::localFailure(result)));
            QVERIFY(result.standardOutput == content);
        } else {
            QVERIFY(result.failure == RunFailure::decoding);
            // The message must give the same byte offset that a check of the whole output would
            // find.
            QCOMPARE(result.message, QStringLiteral("Invalid UTF-8 in standard output at byte %1").arg(firstInvalid));
        }
    }

    void utf8Validation_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("firstInvalid");
        // Covers one-, two-, three- and four-byte sequences in one valid string.
        QTest::addRow("ASCII and all lengths") << QByteArray("a\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80") << -1;
        QTest::addRow("highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << -1;
        // The size 3 is given because the embedded NUL would otherwise end the literal.
        QTest::addRow("NUL is valid") << QByteArray("a\0b", 3) << -1;
        QTest::addRow("lone continuation") << QByteArray("a\x80") << 1;
        QTest::addRow("overlong two bytes") << QByteArray("\xC1\xBF") << 0;
        QTest::addRow("overlong three bytes") << QByteArray("x\xE0\x9F\xBF") << 1;
        QTest::addRow("overlong four bytes") << QByteArray("\xF0\x8F\xBF\xBF") << 0;
        QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80") << 0;
        QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 0;
        QTest::addRow("F5 lead byte") << QByteArray("\xF5\x80\x80\x80") << 0;
        QTest::addRow("truncated") << QByteArray("ab\xF0\x9F\x98") << 2;
        // An ASCII byte where a continuation byte is due makes the offset that of the lead byte,
        // 0.
        QTest::addRow("ASCII inside a sequence") << QByteArray("\xE2\x9C" "a") << 0;
    }

    void utf8Validation()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, firstInvalid);
        QCOMPARE(utf8::firstInvalid(bytes), qsizetype(firstInvalid));
        // decodeStrict gives a value exactly when firstInvalid finds no fault.
        QCOMPARE(utf8::decodeStrict(bytes).has_value(), firstInvalid < 0);
    }

    void cancelKillsTheChild()
    {
        const QString pidFile = QDir::homePath() + "/sleep.pid";
        auto cancel = std::make_shared<Cancellation>();
        // The shell writes its own pid, then exec replaces it with sleep under that same pid.
        QCoro::Task<RunOutcome> task = CommandRunner().run("sh", {"-c", "echo $$ > \"$0\"; exec sleep 30", pidFile}, cancel);
        // QTRY_VERIFY polls and runs the event loop until the shell has written the pid.
        QTRY_VERIFY(QFile(pidFile).size() > 0);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = file.readAll().trimmed().toInt();
        QVERIFY(pid > 0);
        cancel->cancel();
        const RunOutcome result = awaitTask(std::move(task));
        QVERIFY(!result.ok());
        QVERIFY(result.failure == RunFailure::cancelled);
        QCOMPARE(runText::localFailure(result), QString("Cancelled"));
        // A zombie still answers kill(pid, 0). A result of -1 means the child was both killed and
        // reaped.
        QCOMPARE(::kill(pid, 0), -1); // gone and reaped
    }

    // Runs at the same time share the one reader thread: however many run, the process starts no
    // thread for them, and each gets its own output, whole.
    void concurrentRunsShareOneReader()
    {
        // The warm-up run comes first, so threads it starts once are in the baseline count.
        QVERIFY(run("true", {}).ok()); // whatever the first run sets up once
        const qsizetype before = threadCount();
        constexpr int kRuns = 24;
        std::vector<QCoro::Task<RunOutcome>> tasks;
        for (int i = 0; i < kRuns; ++i) {
            // Each run writes a start line, sleeps a second, then writes 300000 copies of its own
            // letter, a newline and an error line.
            tasks.push_back(CommandRunner().run(
                "sh", {"-c", QStringLiteral("echo start %1; sleep 1; head -c 300000 /dev/zero | tr '\\0' %2; echo; echo err%1 >&2")
                                 .arg(i).arg(QChar(u'a' + i % 26))}));
        }
        // The count is taken while all 24 runs are still sleeping.
        QCOMPARE(threadCount(), before);
        for (int i = 0; i < kRuns; ++i) {
            // Tasks are awaited in order. Each output must match its own index and letter, so no
            // output got mixed with another run's.
            const RunOutcome result = awaitTask(std::move(tasks[std::size_t(i)]));
            QVERIFY2(result.ok(), qPrintable(runText::localFailure(result)));
            QCOMPARE(result.standardOutput, QByteArray("start " + QByteArray::number(i) + "\n")
                                                + QByteArray(300000, char('a' + i % 26)) + "\n");
            QCOMPARE(result.standardError, "err" + QByteArray::number(i) + "\n");
        }
    }

    // A run that waits for minutes holds no thread of the work pool: meanwhile every pool
    // thread and this one can work at once.
    void aWaitingRunLeavesTheWorkPoolFree()
    {
        auto cancel = std::make_shared<Cancellation>();
        QCoro::Task<RunOutcome> waiting = CommandRunner().run("sleep", {"300"}, cancel);
        // Each of these many items waits up to 20 seconds for all the others to arrive. met
        // reaches everyone only if every item ran at the same time. A run holding a pool thread
        // would make some of those waits time out.
        const std::size_t everyone = workPool().threadCount() + 1;
        std::mutex mutex;
        std::condition_variable all;
        std::size_t arrived = 0;
        std::atomic<std::size_t> met = 0;
        workPool().parallelFor(everyone, [&](std::size_t) {
            std::unique_lock lock(mutex);
            if (++arrived == everyone)
                all.notify_all();
            if (all.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == everyone; }))
                ++met;
        });
        QCOMPARE(met.load(), everyone);
        // Cancelling here keeps the sleep 300 from running after the test.
        cancel->cancel();
        QVERIFY(awaitTask(std::move(waiting)).failure == RunFailure::cancelled);
    }

    void cancelledBeforeStartRunsNothing()
    {
        const QString marker = QDir::homePath() + "/ran";
        auto cancel = std::make_shared<Cancellation>();
        cancel->cancel();
        // The cancellation is already set when run starts, so touch must never start and the
        // marker must not exist.
        const RunOutcome result = run("touch", {marker}, cancel);
        QVERIFY(result.failure == RunFailure::cancelled);
        QVERIFY(!QFile::exists(marker));
    }
};

// Builds main around a QCoreApplication with no GUI. The moc include supplies the code for
// Q_OBJECT in this source file.
QTEST_GUILESS_MAIN(CommandRunnerTest)
#include "command_runner_test.moc"
