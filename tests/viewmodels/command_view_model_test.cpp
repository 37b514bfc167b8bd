// The view model driven headless: real child processes, real files in the test's HOME.

#include "await_task.h"
#include "services/parser_factory.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDir>
#include <nlohmann/json.hpp>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as empty bytes, so a missing file and an empty one compare
// equal; initWithMissingOrBrokenFile relies on this for its "missing" row.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent directories are created first, so paths below HOME need no setup. A QVERIFY failure here
// records the failure and returns from this helper only; the calling test goes on.
void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // An empty set leaves the mode the file was created with. The permissions are set after close,
    // so they apply to the finished file; the gate script needs owner execute to be run by its
    // path.
    if (permissions)
        QVERIFY(file.setPermissions(permissions));
}

// The entry texts of the command log, each line "[timestamp] text" checked on the way.
QStringList logEntries()
{
    // The command log is read straight from disk, so the result shows what the view model wrote,
    // not what it holds in memory.
    QStringList entries;
    const QString log = QString::fromUtf8(readAll(FileUtils::commandLogFilePath()));
    // Each entry starts with a bracketed timestamp with three or six fractional digits and one
    // space; only the text after that prefix is kept.
    static const QRegularExpression entry(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?\] )"));
    // Empty lines are skipped, so a blank line inside a multi-line failure text does not appear in
    // the rejoined entry.
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Example: "[stamp] echo a", "[stamp] Error: x", "  Command: y" give the entries "echo a"
        // and "Error: x\n  Command: y".
        const QRegularExpressionMatch match = entry.match(line);
        // A failure text with line breaks continues on the next lines of the file.
        if (match.hasMatch())
            entries << line.mid(match.capturedLength());
        else if (!entries.isEmpty())
            entries.last() += QLatin1Char('\n') + line;
        else
            entries << line;
    }
    // A line with no timestamp before any entry becomes an entry of its own, so a malformed log
    // still shows up in comparisons instead of vanishing.
    return entries;
}

// Expected file contents come from CommandHistory's own serialisation, so comparisons are byte for
// byte with what the view model writes.
QByteArray historyJson(const QStringList &history, const QStringList &favorites = {})
{
    // The list is given newest first and added oldest first. After adding "echo a" then "echo b",
    // the history reads {"echo b", "echo a"}, which matches a list given that way.
    CommandHistory h;
    for (auto it = history.crbegin(); it != history.crend(); ++it)
        h.addCommand(*it);
    // Each name is toggled once, in order. A name given twice would be toggled off again, as
    // toggleFavoriteIsStored shows.
    for (const QString &f : favorites)
        h.toggleFavorite(f);
    // dump() without an indent gives compact JSON, so the view model's file must also be written
    // compact to compare equal.
    return QByteArray::fromStdString(h.toJson().dump());
}

// numbered(3) gives "echo 0", "echo 1", "echo 2". historyLength uses it both for a stored file and
// for the expected history.
QStringList numbered(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("echo %1").arg(i);
    return lines;
}

// What the screens would see at each notification.
struct Snapshot {
    // The full log text at the moment of the notification.
    QString logText;
    bool isRunning;
    // Empty while idle; set to the command line while its run is in flight.
    std::optional<QString> currentCommand;
    // Kept as a pointer so tests can compare identity: a new pointer means a new table was
    // published.
    std::shared_ptr<const ParsedTable> rows;
};

// Snapshots are taken synchronously inside each changed emission, so their count equals the number
// of notifications.
class Recorder {
public:
    explicit Recorder(CommandViewModel &model)
    {
        // The connection lives with m_context. m_context is declared after snapshots, so it is
        // destroyed first and the connection is cut before the vector goes away.
        QObject::connect(&model, &CommandViewModel::changed, &m_context, [this, &model] {
            snapshots.push_back({model.logText(), model.isRunning(), model.currentCommand(), model.rows()});
        });
    }
    std::vector<Snapshot> snapshots;

private:
    // The receiver object that scopes the connection to this Recorder.
    QObject m_context;
};

// A disk listing whose header and last value hold a space: the standard reading cuts both.
const QByteArray kDisks = "Filesystem  Size  Mounted on\n"
                          "/dev/sda2    233G  /\n"
                          "/dev/sdb1    1.8T  /mnt/Backup Disk\n";
// A split on white space splits both the header "Mounted on" and the value "Backup Disk", giving
// four headers.
const std::vector<std::string> kStandardColumns{"Filesystem", "Size", "Mounted", "on"};
// The aligned reading keeps "Mounted on" whole as one column.
const std::vector<std::string> kAlignedColumns{"Filesystem", "Size", "Mounted on"};

// A program that waits until its first argument names an existing file, then prints its second.
QString gateProgram()
{
    // The script is written only when absent, so every test in the same HOME reuses one copy. It
    // polls every 0.02 s, and owner execute lets its path serve as the command.
    const QString path = QDir::homePath() + QStringLiteral("/gate");
    if (!QFile::exists(path))
        writeFile(path, "#!/bin/sh\nwhile [ ! -e \"$1\" ]; do sleep 0.02; done\necho \"$2\"\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Creates an empty file at the path, which releases any gate script waiting on it. init removes
// the gate-* files, so each test starts with its gates closed.
void open(const QString &gate) { writeFile(gate, {}); }

// A loopback port where nothing listens: connections to it are refused at once.
int refusedPort()
{
    // listen() without a port takes a free one from the system.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    // After close, nothing listens on that port, so a connection to it is refused instead of
    // timing out.
    probe.close();
    return port;
}

// Accepts connections on loopback and never says a word; counts them and the open ones.
class SilentServer : public QObject {
public:
    SilentServer()
    {
        // This must come before listen(). A queue of 512 leaves room for the seventy-server case,
        // whose connections all arrive together.
        m_server.setListenBacklogSize(512);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued sockets, so all pending ones
            // are drained in a loop.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++accepted;
                ++open;
                // accepted only grows; open drops as each peer disconnects, so open returns to 0
                // once every client has gone.
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    --open;
                    socket->deleteLater();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    // Zero until listen() has succeeded.
    int port() const { return m_server.serverPort(); }
    // Every connection ever taken; connectionsAtOnce uses it to prove that no more than the limit
    // were made.
    int accepted = 0;
    // Connections not yet disconnected by the client.
    int open = 0;

private:
    QTcpServer m_server;
};

// Entries named prefix1, prefix2, ... at one address, in the groups given.
QList<SSHConfig> entries(const QString &prefix, int count, int port, const QStringList &groups = {})
{
    // Numbering starts at 1: entries("web", 3, 22) gives web1, web2, web3, all with the same host,
    // user, password and port.
    QList<SSHConfig> list;
    for (int i = 1; i <= count; ++i) {
        SSHConfig config{prefix + QString::number(i), QStringLiteral("127.0.0.1"), QStringLiteral("nobody"),
                         QStringLiteral("secret"), port};
        // Every entry gets the same group list, so a whole batch falls in or out of a group
        // together.
        config.groups = groups;
        list.append(config);
    }
    return list;
}

// The names of a run's servers, in server order.
QStringList partNames(const RunRecord &run)
{
    // A part without a server gives an empty name, so the list always has one name per part.
    QStringList names;
    for (const auto &part : run.parts)
        names.append(part->server ? part->server->name : QString());
    return names;
}

} // namespace

// Drives CommandViewModel with real child processes and files. The history path is computed once,
// when the test object is built.
class CommandViewModelTest : public QObject {
    Q_OBJECT

    const QString historyPath = FileUtils::getHistoryFilePath();

private slots:
    // Runs before every test function, so each one starts without a history, command-log entries
    // or open gates.
    void init()
    {
        // Writes a test started without waiting land first (file work runs in order).
        awaitTask(FileUtils::readFile(QDir::homePath() + QStringLiteral("/no-such-file")));
        // Removes the whole directory, not just its files, so a directory that a test left in
        // place of a file is gone too.
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
        // Only regular files are removed; the gate script itself is named "gate", which the
        // pattern does not match, so it survives.
        for (const QString &name : QDir::home().entryList({"gate-*"}, QDir::Files))
            QFile::remove(QDir::home().filePath(name));
    }

    void initialState()
    {
        // A fresh model, without init(), shows the defaults before any file is read.
        CommandViewModel model;
        QCOMPARE(model.commandText()->text(), QString());
        QCOMPARE(model.intervalText()->text(), QStringLiteral("5"));
        QVERIFY(model.isLocal() && !model.isRunning() && !model.isWatching());
        // rows() is already a non-null empty table, so views need no null check.
        QVERIFY(model.rows() && model.rows()->empty());
        QVERIFY(!model.selectedServer() && !model.currentCommand());
    }

    void successfulRunNotifiesTwiceAndRecords()
    {
        CommandViewModel model;
        // Recording starts before the run, so the snapshot at its start is captured.
        Recorder recorder(model);
        // Kept to prove that the start of a run publishes a different table object.
        const auto previousRows = model.rows();
        // The C++ text holds backslash-t and backslash-n, which reach printf as written; printf,
        // not the view model, turns them into tab and line break.
        model.commandText()->setText(QStringLiteral("printf a\\tb\\n1\\t2\\n"));
        awaitTask(model.executeCommand());

        // One notification at the start and one at the end, none in between.
        QCOMPARE(recorder.snapshots.size(), std::size_t(2));
        const Snapshot &started = recorder.snapshots[0];
        QCOMPARE(started.logText, QStringLiteral(">> Local: printf a\\tb\\n1\\t2\\n"));
        QVERIFY(started.isRunning);
        QCOMPARE(started.currentCommand, std::optional<QString>("printf a\\tb\\n1\\t2\\n"));
        QVERIFY(started.rows->empty());
        QVERIFY(started.rows != previousRows); // a new table, so the grid starts afresh

        const Snapshot &ended = recorder.snapshots[1];
        // The log layout: command line, the ">> Original Output" header, the output as written
        // (its final line break included), then a line break and ">> Done.".
        QCOMPARE(ended.logText, QStringLiteral(">> Local: printf a\\tb\\n1\\t2\\n\n>> Original Output\na\tb\n1\t2\n\n>> Done."));
        QVERIFY(!ended.isRunning);
        QCOMPARE(ended.currentCommand, std::nullopt);
        // The rows equal a direct parse that is given the command line and the output, so the
        // parser choice may depend on the command.
        QCOMPARE(*ended.rows, ParserFactory::parse("printf a\\tb\\n1\\t2\\n", "a\tb\n1\t2\n"));
        QVERIFY(!ended.rows->empty());

        // A success is recorded in three places: in memory, in the history file and in the command
        // log.
        QCOMPARE(model.history().history(), QStringList{"printf a\\tb\\n1\\t2\\n"});
        QCOMPARE(readAll(historyPath), historyJson({"printf a\\tb\\n1\\t2\\n"}));
        QCOMPARE(logEntries(), QStringList{"printf a\\tb\\n1\\t2\\n"});
    }

    // Outputs large enough to be parsed in parts on several threads give the rows of one parse
    // of the whole output, and the log text shows the output unchanged.
    void parsingOffTheThreadEqualsParsingOnIt_data()
    {
        QTest::addColumn<QByteArray>("output");
        // Each listing line is about forty bytes, so 120000 lines come to several megabytes.
        QByteArray listing("USER PID %CPU COMMAND\n");
        QByteArray ragged("NAME SIZE\n");
        for (int i = 0; i < 120000; ++i) {
            // Values cycle, as in i % 7 and i % 10, so rows differ while the columns stay uniform.
            listing += "user" + QByteArray::number(i % 7) + ' ' + QByteArray::number(i) + " 0." + QByteArray::number(i % 10)
                       + " /usr/bin/prog --option " + QByteArray::number(i * 31) + '\n';
            // Short and long lines, blank lines and wide characters near every cut.
            ragged += (i % 5 == 0 ? QByteArray("\n") : QByteArray()) + "é✓日本 " + QByteArray::number(i)
                      + (i % 3 ? QByteArray(" extra field") : QByteArray()) + '\n';
        }
        // The same data feeds both rows, so a difference between them comes from line shape alone.
        QTest::addRow("a uniform listing") << listing;
        QTest::addRow("ragged lines") << ragged;
    }
    void parsingOffTheThreadEqualsParsingOnIt()
    {
        QFETCH(QByteArray, output);
        // 2 << 20 is 2,097,152 bytes; the check guards the data from shrinking below that.
        QVERIFY(output.size() > (2 << 20)); // at least two parts of the default size
        const QString path = QDir::homePath() + QStringLiteral("/large-output.txt");
        // The output is read by cat from a real file, so the child process produces the exact
        // bytes.
        writeFile(path, output);
        CommandViewModel model;
        const QString line = QStringLiteral("cat ") + path;
        model.commandText()->setText(line);
        awaitTask(model.executeCommand());
        QVERIFY(model.rows());
        const std::string_view text(output.constData(), std::size_t(output.size()));
        // The rows from the threaded parse must equal one single-threaded parse of the whole text.
        QVERIFY(*model.rows() == ParserFactory::parse(line.toStdString(), text));
        // The log keeps the whole output unchanged, followed by the usual end marker.
        QCOMPARE(model.logText(), ">> Local: " + line + "\n>> Original Output\n" + QString::fromUtf8(output) + "\n>> Done.");
    }

    void blankCommandDoesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << "";
        QTest::addRow("spaces") << "   ";
        QTest::addRow("tabs and line breaks") << "\t\r\n\v\f";
        // No-break space, em space, ideographic space, NEL, byte-order mark and line separator all
        // count as blank.
        QTest::addRow("Unicode spaces, NEL, byte-order mark")
            << QString(QChar(0x00A0)) + QChar(0x2003) + QChar(0x3000) + QChar(0x0085) + QChar(0xFEFF) + QChar(0x2028);
    }

    void blankCommandDoesNothing()
    {
        QFETCH(QString, text);
        CommandViewModel model;
        // A first real run gives a log text and a command-log entry to compare against afterwards.
        model.commandText()->setText(QStringLiteral("echo before"));
        awaitTask(model.executeCommand());
        const QString logText = model.logText();
        model.commandText()->setText(text);
        // The spy is attached only after the first run, so it counts nothing but the blank
        // attempt.
        QSignalSpy changed(&model, &CommandViewModel::changed);
        awaitTask(model.executeCommand());
        // A blank line makes no notification, no log change and no command-log entry.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(model.logText(), logText);
        QCOMPARE(logEntries(), QStringList{"echo before"});
    }

    void commandLineSplitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("output");
        // Splitting happens on single spaces, so the two spaces give an empty argument; printf
        // reuses "[%s]" for each argument, giving "[]" then "[-la]".
        QTest::addRow("two spaces give an empty argument") << "printf [%s]  -la" << "printf [%s]  -la" << "[][-la]";
        QTest::addRow("outer spaces trimmed") << " printf [%s] -h " << "printf [%s] -h" << "[-h]";
        QTest::addRow("outer Unicode white space trimmed")
            << QChar(0x2003) + QString("printf [%s] x") + QChar(0x0085) + QChar(0xFEFF) << "printf [%s] x" << "[x]";
        QTest::addRow("inner tab does not split") << "printf [%s] a\tb" << "printf [%s] a\tb" << "[a\tb]";
        // No shell is involved: the quotes split into two literal arguments, and the asterisk
        // reaches printf unexpanded.
        QTest::addRow("quotes and glob reach the child") << "printf [%s] \"a b\" *" << "printf [%s] \"a b\" *"
                                                         << "[\"a][b\"][*]";
        // The trailing no-break space and space are trimmed together, so the recorded line ends at
        // "x".
        QTest::addRow("trailing space inside after trim") << "printf [%s] x\u00A0 " << "printf [%s] x" << "[x]";
    }

    void commandLineSplitting()
    {
        QFETCH(QString, text);
        QFETCH(QString, recorded);
        QFETCH(QString, output);
        CommandViewModel model;
        model.commandText()->setText(text);
        awaitTask(model.executeCommand());
        // The format has no line break, so the output is followed directly by "\n>> Done.".
        QCOMPARE(model.logText(), ">> Local: " + recorded + "\n>> Original Output\n" + output + "\n>> Done.");
        QCOMPARE(model.history().history(), QStringList{recorded});
        QCOMPARE(logEntries(), QStringList{recorded});
    }

    void repeatedLineKeepsOrderButStillWrites()
    {
        CommandViewModel model;
        // The runs are "echo a", "echo b", "echo a"; the history file is removed before each "echo
        // a".
        for (const char *line : {"echo a", "echo b", "echo a"}) {
            // A file that reappears after the third run proves that a run whose line was already
            // stored still writes the file.
            if (QByteArray(line) == "echo a" && QFile::exists(historyPath))
                QVERIFY(QFile::remove(historyPath)); // the write happens even when nothing changed
            model.commandText()->setText(QString::fromUtf8(line));
            awaitTask(model.executeCommand());
        }
        // The repeated line keeps its earlier place, behind "echo b", and appears only once.
        QCOMPARE(model.history().history(), (QStringList{"echo b", "echo a"}));
        QCOMPARE(readAll(historyPath), historyJson({"echo b", "echo a"}));
        // The command log, unlike the history, keeps every run.
        QCOMPARE(logEntries(), (QStringList{"echo a", "echo b", "echo a"}));
    }

    void historyLength_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("expected");
        // The history holds at most 100 lines: the new line plus the 99 newest of the old ones.
        QTest::addRow("100 stored, a new line drops the oldest")
            << 100 << "echo new" << QStringList{"echo new"} + numbered(99);
        QTest::addRow("150 stored, a new line cuts to 100") << 150 << "echo new" << QStringList{"echo new"} + numbered(99);
        // A line already stored causes no trimming, even above 100 lines, and leaves the order as
        // it was.
        QTest::addRow("150 stored, a known line leaves all 150") << 150 << "echo 120" << numbered(150);
    }

    void historyLength()
    {
        QFETCH(int, stored);
        QFETCH(QString, command);
        QFETCH(QStringList, expected);
        // Hand-written compact JSON with "history" before "favorites"; the view model's write must
        // match it byte for byte.
        const auto file = [](const QStringList &lines) {
            return "{\"history\":[\"" + lines.join("\",\"").toUtf8() + "\"],\"favorites\":[]}";
        };
        writeFile(historyPath, file(numbered(stored)));
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        // init() loads the file and notifies exactly once.
        awaitTask(model.init());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model.history().history(), numbered(stored));
        model.commandText()->setText(command);
        // The run triggers the write that applies the 100-line limit.
        awaitTask(model.executeCommand());
        QCOMPARE(model.history().history(), expected);
        QCOMPARE(readAll(historyPath), file(expected));
    }

    void failedRuns_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("failure");
        QTest::addRow("exit 1 without standard error")
            << true << "false" << "Process failed: \n  Command: false ";
        QTest::addRow("missing program") << true << "quorlen-no-such-program -x"
                                         << "Process failed: No such file or directory\n  Command: quorlen-no-such-program -x";
        // printf turns the escape \377 into the single byte 0xFF, which cannot start UTF-8, so
        // decoding fails at byte 0.
        QTest::addRow("invalid UTF-8") << true << "printf \\377"
                                       << "Invalid UTF-8 in standard output at byte 0\n  Command: printf \\377";
        QTest::addRow("SSH mode without a server") << false << "uptime" << "SSH not configed.";
    }

    void failedRuns()
    {
        QFETCH(bool, local);
        QFETCH(QString, command);
        QFETCH(QString, failure);
        CommandViewModel model;
        if (!local)
            model.toggleExecuteMode();
        QSignalSpy changed(&model, &CommandViewModel::changed);
        model.commandText()->setText(command);
        awaitTask(model.executeCommand());
        // A failed run still notifies twice: at its start and at its end.
        QCOMPARE(changed.count(), 2);
        // A failure shows no output section: only the command line and the error line.
        QCOMPARE(model.logText(), (local ? ">> Local: " : ">> SSH: ") + command + "\n✗ Error: " + failure);
        QVERIFY(model.rows()->empty());
        QVERIFY(!model.latestRun()->outcome.ok());
        // The failure text of the record equals the one shown in the log.
        QCOMPARE(model.latestRun()->failure, std::optional<QString>(failure));
        QVERIFY(!model.latestRun()->rows);
        QVERIFY(model.latestRun()->ended.isValid());
        QVERIFY(model.history().history().isEmpty());
        // A failed run neither adds to the history nor creates the history file.
        QVERIFY(!QFile::exists(historyPath));
        // The failure is logged as an "Error: " entry in place of the command.
        QCOMPARE(logEntries(), QStringList{"Error: " + failure});
        QVERIFY(!model.isRunning());
    }

    void sshFailureIsOutput()
    {
        CommandViewModel model;
        model.toggleExecuteMode();
        // Nothing listens on port 1: the SSH runner answers with its error text, never a failure.
        model.setSSHConfig(SSHConfig{"local", "127.0.0.1", "nobody", "secret", 1});
        model.commandText()->setText(QStringLiteral("uptime"));
        awaitTask(model.executeCommand());
        // The SSH error text appears as the output of a finished run, so the run counts as done
        // and its line is recorded.
        QVERIFY2(model.logText().startsWith(">> SSH: uptime\n>> Original Output\n✗ SSH Error: "), qPrintable(model.logText()));
        QVERIFY(model.logText().endsWith("\n>> Done."));
        QCOMPARE(model.history().history(), QStringList{"uptime"});
        QCOMPARE(logEntries(), QStringList{"uptime"});
        QVERIFY(model.isLocal() == false);
        // The record names the server it ran on, but keeps no password.
        const std::shared_ptr<const RunRecord> record = model.latestRun();
        QVERIFY(record->server);
        QCOMPARE(record->server->host, QStringLiteral("127.0.0.1"));
        QCOMPARE(record->server->port, 1);
        QVERIFY(record->server->password.isEmpty());
        // The record still classifies the outcome as a connection failure, even though the run
        // ended normally.
        QCOMPARE(record->outcome.failure, RunFailure::connection);
    }

    void historyWriteFailure()
    {
        // A directory in place of the file makes the history write fail.
        QVERIFY(QDir().mkpath(historyPath)); // a directory in the way
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        model.commandText()->setText(QStringLiteral("printf h\\nv\\n"));
        awaitTask(model.executeCommand());
        QCOMPARE(changed.count(), 2);
        const QString log = model.logText();
        // The write error follows ">> Done.", after the output, and names the history file.
        QVERIFY2(log.startsWith(">> Local: printf h\\nv\\n\n>> Original Output\nh\nv\n\n>> Done.\n✗ Error: ")
                     && log.contains("history.json"),
                 qPrintable(log));
        // The rows of the run stay, and the line stays in memory for the next write.
        QCOMPARE(*model.rows(), ParserFactory::parse("printf h\\nv\\n", "h\nv\n"));
        QVERIFY(!model.rows()->empty());
        QCOMPARE(model.history().history(), QStringList{"printf h\\nv\\n"});
        // The command-log entry of the run is skipped: only the error entry is logged.
        QCOMPARE(logEntries().size(), 1);
        QVERIFY(logEntries().first().startsWith("Error: "));

        // Once the directory is gone, the next run writes the file with both lines, the new one
        // first.
        QVERIFY(QDir(historyPath).removeRecursively());
        model.commandText()->setText(QStringLiteral("echo two"));
        awaitTask(model.executeCommand());
        QCOMPARE(readAll(historyPath), historyJson({"echo two", "printf h\\nv\\n"}));
    }

    void commandLogWriteFailure_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("firstError");
        // With "false", the run's own failure comes first and the failed append of its error entry
        // follows.
        QTest::addRow("while recording a failure") << "false" << "Process failed: ";
        // With a successful run, the run's append fails, and the error entry for that failure
        // fails to append again.
        QTest::addRow("in the command-log append, then again for the error entry") << "echo ok" << "Cannot append to ";
    }

    void commandLogWriteFailure()
    {
        QFETCH(QString, command);
        QFETCH(QString, firstError);
        // A directory at the command-log path makes every append fail.
        QVERIFY(QDir().mkpath(FileUtils::commandLogFilePath()));
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        model.commandText()->setText(command);
        awaitTask(model.executeCommand());
        // The run still ends: idle again, notified twice, every failure shown.
        QCOMPARE(changed.count(), 2);
        QVERIFY(!model.isRunning());
        QCOMPARE(model.currentCommand(), std::nullopt);
        // Splitting on the error marker and dropping the text before the first one leaves one item
        // per error shown.
        const QStringList errors = model.logText().split("\n✗ Error: ").mid(1);
        QVERIFY2(errors.size() >= 2, qPrintable(model.logText()));
        QVERIFY(errors.first().startsWith(firstError));
        QVERIFY(errors.last().startsWith("Cannot append to ") && errors.last().contains("commands.log"));
    }

    void overlappingRunsKeepTheLatestDisplay()
    {
        // Each gate call below blocks its run until the named file is created with open().
        const QString gate = gateProgram();
        const QString home = QDir::homePath();
        CommandViewModel model;
        Recorder recorder(model);

        // The older run ends first: the newer run stays running and keeps its log text.
        model.commandText()->setText(gate + " " + home + "/gate-a older");
        // A QCoro task starts running at once, up to its first suspension, so this run is already
        // in flight before the next line.
        QCoro::Task<> older = model.executeCommand();
        model.commandText()->setText(gate + " " + home + "/gate-b newer");
        QCoro::Task<> newer = model.executeCommand();
        open(home + "/gate-a");
        // Only gate-a has been opened, so the newer run is still blocked while the older one
        // finishes.
        awaitTask(std::move(older));
        QVERIFY(model.isRunning());
        QCOMPARE(model.currentCommand(), std::optional<QString>(gate + " " + home + "/gate-b newer"));
        // The display shows only the newer run's header; the older run's end did not overwrite it.
        QCOMPARE(model.logText(), ">> Local: " + gate + " " + home + "/gate-b newer");
        QVERIFY(model.rows()->empty());
        // The latest record is the newer run's, still in flight.
        const std::shared_ptr<const RunRecord> newerRecord = model.latestRun();
        QCOMPARE(newerRecord->commandLine, gate + " " + home + "/gate-b newer");
        // A record taken while a run is in flight has no end time and no rows.
        QVERIFY(!newerRecord->ended.isValid());
        QVERIFY(!newerRecord->rows);
        open(home + "/gate-b");
        awaitTask(std::move(newer));
        QVERIFY(!model.isRunning());
        QVERIFY(model.logText().endsWith("\n>> Original Output\nnewer\n\n>> Done."));
        // Its record holds what the display shows: the same output bytes and the same rows. The
        // end is a new record of the same run; the one taken while it ran is unchanged.
        const std::shared_ptr<const RunRecord> newerEnded = model.latestRun();
        // Same run id, new record object: the in-flight record taken earlier is left as it was.
        QCOMPARE(newerEnded->id, newerRecord->id);
        QVERIFY(!newerRecord->ended.isValid() && !newerRecord->rows);
        QVERIFY(newerEnded->isLocal());
        QVERIFY(newerEnded->started <= newerEnded->ended);
        QVERIFY(newerEnded->outcome.ok());
        QCOMPARE(newerEnded->outcome.standardOutput, QByteArray("newer\n"));
        QCOMPARE(newerEnded->rows, model.rows());
        // Piece 2 of the log points at the same bytes as the record's output, so the display
        // shares the buffer rather than holding a second copy.
        QCOMPARE(model.log().piece(2).data(), newerEnded->outcome.standardOutput.constData());

        // The older run ends last: it leaves the newer run's result alone.
        model.commandText()->setText(gate + " " + home + "/gate-c slow");
        // older was moved from above, so it can take the new task.
        older = model.executeCommand();
        model.commandText()->setText(QStringLiteral("echo fast"));
        // "echo fast" starts after gate-c and finishes while gate-c is still blocked.
        awaitTask(model.executeCommand());
        const QString shown = model.logText();
        const auto rows = model.rows();
        const auto fastRecord = model.latestRun();
        open(home + "/gate-c");
        awaitTask(std::move(older));
        // When the slow run ends after a newer one, it changes none of the display, the rows or
        // the latest record.
        QCOMPARE(model.logText(), shown);
        QCOMPARE(model.rows(), rows);
        QCOMPARE(model.latestRun(), fastRecord);
        QCOMPARE(fastRecord->commandLine, QStringLiteral("echo fast"));
        QVERIFY(!model.isRunning());

        // Every run recorded itself, and every run notified exactly twice.
        QCOMPARE(model.history().history(),
                 (QStringList{gate + " " + home + "/gate-c slow", "echo fast", gate + " " + home + "/gate-b newer",
                              gate + " " + home + "/gate-a older"}));
        QCOMPARE(logEntries().size(), 4);
        // Four runs with two notifications each give 8 snapshots.
        QCOMPARE(recorder.snapshots.size(), std::size_t(8));
    }

    // Reading the shown output in another column mode publishes a new record of the same run;
    // the record published before keeps its rows, and the new one shares its output and log.
    void columnModeSwitchPublishesANewRecord()
    {
        const QString path = QDir::homePath() + QStringLiteral("/disks.txt");
        writeFile(path, kDisks);
        CommandViewModel model;
        model.commandText()->setText(QStringLiteral("cat ") + path);
        // The first reading uses the standard mode, which splits the header into four names.
        awaitTask(model.executeCommand());
        const std::shared_ptr<const RunRecord> before = model.latestRun();
        QCOMPARE(before->columnMode, ColumnModes::Mode::standard);
        QCOMPARE(before->rows->columns(), kStandardColumns);

        // setColumnMode returns an error text, or nullopt on success.
        QCOMPARE(awaitTask(model.setColumnMode(ColumnModes::Mode::aligned)), std::nullopt);
        const std::shared_ptr<const RunRecord> after = model.latestRun();
        QVERIFY(after != before);
        QCOMPARE(after->id, before->id);
        QCOMPARE(after->ended, before->ended);
        QCOMPARE(after->columnMode, ColumnModes::Mode::aligned);
        QCOMPARE(after->rows, model.rows());
        QCOMPARE(after->rows->columns(), kAlignedColumns);
        // The output buffer is shared between the two records, not copied.
        QCOMPARE(after->output.constData(), before->output.constData());
        QVERIFY(after->log.sharesPiecesWith(before->log));
        // The earlier record still holds its standard mode and rows after the switch.
        QCOMPARE(before->columnMode, ColumnModes::Mode::standard);
        QCOMPARE(before->rows->columns(), kStandardColumns);
    }

    // A read in another mode that ends after a new run started leaves that run's display alone.
    void columnModeReadDoesNotReachANewerRun()
    {
        const QString path = QDir::homePath() + QStringLiteral("/disks.txt");
        writeFile(path, kDisks);
        const QString gate = gateProgram();
        const QString home = QDir::homePath();
        CommandViewModel model;
        model.commandText()->setText(QStringLiteral("cat ") + path);
        awaitTask(model.executeCommand());

        // The re-read is started, and then a new run starts before the re-read is awaited.
        QCoro::Task<std::optional<QString>> reread = model.setColumnMode(ColumnModes::Mode::aligned);
        model.commandText()->setText(gate + " " + home + "/gate-a newer");
        QCoro::Task<> newer = model.executeCommand();
        const std::shared_ptr<const RunRecord> running = model.latestRun();
        // The re-read reports no error, yet it publishes nothing, since a newer run has started
        // since.
        QCOMPARE(awaitTask(std::move(reread)), std::nullopt);
        QVERIFY(model.isRunning());
        QCOMPARE(model.latestRun(), running);
        // The running command's empty table stays on display.
        QVERIFY(model.rows()->empty());

        open(home + "/gate-a");
        awaitTask(std::move(newer));
        QCOMPARE(model.latestRun()->id, running->id);
        QCOMPARE(model.latestRun()->output, QByteArray("newer\n"));
        // The newer run is read in the standard mode; the aligned re-read of the older output did
        // not change it.
        QCOMPARE(model.latestRun()->columnMode, ColumnModes::Mode::standard);
    }

    void cancelRunEndsWithCancelled()
    {
        CommandViewModel model;
        // With nothing in flight, cancelRun makes no notification and no entry.
        model.cancelRun(); // nothing in flight: nothing happens
        QSignalSpy changed(&model, &CommandViewModel::changed);
        model.commandText()->setText(QStringLiteral("sleep 30"));
        QCoro::Task<> run = model.executeCommand();
        // The task is already in flight here, because QCoro tasks start eagerly.
        model.cancelRun();
        awaitTask(std::move(run));
        QCOMPARE(changed.count(), 2);
        // A cancelled run ends like a failed one, with the error "Cancelled", and adds no history.
        QCOMPARE(model.logText(), QStringLiteral(">> Local: sleep 30\n✗ Error: Cancelled"));
        QCOMPARE(logEntries(), QStringList{"Error: Cancelled"});
        QVERIFY(model.history().history().isEmpty());
        QVERIFY(!model.isRunning());
    }

    void cancelReachesTheSshRunner()
    {
        // A server that accepts and then says nothing: the run would wait for its greeting forever.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        CommandViewModel model;
        model.toggleExecuteMode();
        model.setSSHConfig(SSHConfig{"silent", "127.0.0.1", "nobody", "secret", silent.serverPort()});
        model.commandText()->setText(QStringLiteral("uptime"));
        QCoro::Task<> run = model.executeCommand();
        // Waiting until the connection arrives makes the cancel hit a run that is waiting on the
        // server, not one that has yet to connect.
        QTRY_VERIFY(silent.hasPendingConnections());
        model.cancelRun();
        awaitTask(std::move(run));
        QCOMPARE(model.logText(), QStringLiteral(">> SSH: uptime\n✗ Error: Cancelled"));
        QCOMPARE(logEntries(), QStringList{"Error: Cancelled"});
        QVERIFY(model.history().history().isEmpty());
    }

    void destroyedDuringARun()
    {
        auto *model = new CommandViewModel;
        model->commandText()->setText(QStringLiteral("sleep 30"));
        // The child is started before the delete.
        QCoro::Task<> run = model->executeCommand();
        delete model; // kills the child; the run ends without touching the model
        // The task outlives the model and still finishes.
        awaitTask(std::move(run));
        // Neither the run nor an error is logged once the model is gone.
        QVERIFY(logEntries().isEmpty());
    }

    void watchMode()
    {
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        // An empty field: watching, but ticks do nothing until a command is typed.
        model.startWatch(1s);
        QVERIFY(model.isWatching());
        QCOMPARE(changed.count(), 2); // stopWatch, then the end of startWatch
        model.commandText()->setText(QStringLiteral("echo tick"));
        // At least two runs show that the timer keeps firing; the 20 s limit leaves room for slow
        // machines.
        QTRY_VERIFY_WITH_TIMEOUT(logEntries().count("echo tick") >= 2, 20000);

        // A new startWatch replaces the timer; there is never more than one.
        model.startWatch(1s);
        model.startWatch(1s);
        // Timers are children of the model, so an active count of 1 shows that the earlier ones
        // were stopped.
        const QList<QTimer *> timers = model.findChildren<QTimer *>();
        QCOMPARE(std::count_if(timers.cbegin(), timers.cend(), [](QTimer *t) { return t->isActive(); }), 1);

        // An edit takes effect at the next tick.
        model.commandText()->setText(QStringLiteral("echo edited"));
        // Each tick reads the field again, so the edited line runs without a new startWatch.
        QTRY_VERIFY_WITH_TIMEOUT(logEntries().contains("echo edited"), 20000);

        model.stopWatch();
        QVERIFY(!model.isWatching());
        const QList<QTimer *> remaining = model.findChildren<QTimer *>();
        QVERIFY(std::none_of(remaining.cbegin(), remaining.cend(), [](QTimer *t) { return t->isActive(); }));
        changed.clear();
        // stopWatch notifies even when nothing changes.
        model.stopWatch(); // not watching: still notifies
        QCOMPARE(changed.count(), 1);
    }

    void watchTicksDoNotPileUp()
    {
        // Runs longer than the interval: a tick while the last one's run goes on starts nothing.
        CommandViewModel model;
        model.commandText()->setText(QStringLiteral("sleep 1.5"));
        model.startWatch(1s);
        // Ticks come at 0, 1, 2, 3 and 4 s. Runs start at 0, at 2 (the first ended at 1.5) and at
        // 4, which is three; the 1 s and 3 s ticks find a run still going.
        QTest::qWait(4500);
        model.stopWatch();
        // A run in flight when watching stops goes on to its end.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRunning(), 5000);
        // Gives the last run's command-log write time to land before counting.
        QTest::qWait(300);
        const qsizetype runs = logEntries().count("sleep 1.5");
        // Two to three runs allow for timing drift; a run per tick would make five.
        QVERIFY2(runs >= 2 && runs <= 3, qPrintable(QString::number(runs))); // one run per tick would be 5
    }

    void startWatchRunsAtOnce()
    {
        CommandViewModel model;
        model.commandText()->setText(QStringLiteral("echo now"));
        QSignalSpy changed(&model, &CommandViewModel::changed);
        // The interval is an hour, so only the immediate run can happen within this test.
        model.startWatch(3600s);
        // stopWatch, the run's start, the end of startWatch; the run ends later.
        QCOMPARE(changed.count(), 3);
        QVERIFY(model.isRunning());
        QTRY_COMPARE(logEntries(), QStringList{"echo now"});
        model.stopWatch();
    }

    void toggleFavoriteIsStored()
    {
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        model.toggleFavorite(); // empty field: nothing
        // An empty field makes toggleFavorite do nothing at all, not even a write.
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(historyPath));

        model.commandText()->setText(QStringLiteral(" df -h "));
        // The text is trimmed, so " df -h " is stored as "df -h".
        model.toggleFavorite();
        QCOMPARE(changed.count(), 1);
        QVERIFY(model.isFavorite());
        // The file write runs asynchronously, so the check polls until it lands.
        QTRY_COMPARE(readAll(historyPath), historyJson({}, {"df -h"}));

        model.commandText()->setText(QStringLiteral("ls"));
        model.toggleFavorite();
        model.commandText()->setText(QStringLiteral("df -h"));
        // "df -h" is already a favourite, so this toggle removes it.
        model.toggleFavorite();
        QVERIFY(!model.isFavorite());
        QTRY_COMPARE(readAll(historyPath), historyJson({}, {"ls"}));
        model.toggleFavorite();
        // Adding a favourite back puts it at the end, after "ls".
        QCOMPARE(model.history().favorites(), (QStringList{"ls", "df -h"}));
        QTRY_COMPARE(readAll(historyPath), historyJson({}, {"ls", "df -h"}));
    }

    void saveHistory()
    {
        CommandViewModel model;
        model.commandText()->setText(QStringLiteral("top"));
        model.toggleFavorite();
        QSignalSpy changed(&model, &CommandViewModel::changed);
        // Returns nullopt on success and notifies once.
        QCOMPARE(awaitTask(model.saveHistory()), std::nullopt);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(readAll(historyPath), historyJson({}, {"top"}));

        // A directory in place of the file makes the next save fail.
        QVERIFY(QFile::remove(historyPath) && QDir().mkpath(historyPath));
        changed.clear();
        const std::optional<QString> error = awaitTask(model.saveHistory());
        // On failure, the error text names the file and the call does not notify.
        QVERIFY(error && error->contains("history.json"));
        QCOMPARE(changed.count(), 0);
    }

    void initLoadsAndKeepsWhatCameBefore()
    {
        writeFile(historyPath, historyJson({"echo old"}, {"echo old"}));
        CommandViewModel model;
        // The task starts reading the file at once; the toggle below happens before that read's
        // result is applied.
        QCoro::Task<> loading = model.init();
        // A favourite toggled while the file loads (its write is queued after the read).
        model.commandText()->setText(QStringLiteral("htop"));
        model.toggleFavorite();
        awaitTask(std::move(loading));
        QCOMPARE(model.history().history(), QStringList{"echo old"});
        // The loaded favourites come first and the favourite toggled during the load comes last.
        QCOMPARE(model.history().favorites(), (QStringList{"echo old", "htop"}));
        // The toggle's write held only "htop"; the file gets the merged history back.
        QCOMPARE(awaitTask(FileUtils::readFile(historyPath)),
                 std::optional<QByteArray>(historyJson({"echo old"}, {"echo old", "htop"})));
    }

    void initWithMissingOrBrokenFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("missing") << QByteArray();
        QTest::addRow("not JSON") << QByteArray("{history");
        QTest::addRow("a number in history") << QByteArray("{\"history\":[1],\"favorites\":[\"x\"]}");
    }

    void initWithMissingOrBrokenFile()
    {
        QFETCH(QByteArray, content);
        // Empty content means no file at all, so the "missing" row never writes one.
        if (!content.isEmpty())
            writeFile(historyPath, content);
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        awaitTask(model.init());
        QCOMPARE(changed.count(), 1);
        // A missing or broken file gives an empty history, with one notification all the same.
        QCOMPARE(model.history(), CommandHistory{});
        // For "missing", readAll of the absent file gives empty bytes, equal to the empty content.
        QCOMPARE(readAll(historyPath), content); // left alone until the next write
    }

    void initWithManyFavourites()
    {
        // Every favourite twice, in two rounds: the first occurrences keep their order.
        const int count = 50'000;
        QStringList favorites;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < count; ++i)
                favorites << QStringLiteral("fav %1").arg(i);
        }
        // 100,000 favourites, each name twice, written in a single JSON line.
        writeFile(historyPath, "{\"history\":[\"ls\"],\"favorites\":[\"" + favorites.join("\",\"").toUtf8() + "\"]}");
        CommandViewModel model;
        awaitTask(model.init());
        // The first 50,000 names are each name's first occurrence, in order.
        const QStringList unique = favorites.mid(0, count);
        QCOMPARE(model.history().favorites(), unique);

        model.commandText()->setText(QStringLiteral("fav 25000"));
        QVERIFY(model.isFavorite());
        // Toggling an existing favourite removes it from the middle of the list.
        model.toggleFavorite();
        QVERIFY(!model.isFavorite());
        model.toggleFavorite(); // back, now last
        QStringList expected = unique;
        // Position 25,000 holds "fav 25000", since the names are numbered from 0.
        expected.removeAt(25'000);
        expected << QStringLiteral("fav 25000");
        QCOMPARE(model.history().favorites(), expected);
        // The saved file holds the reordered favourites, with the history line "ls" kept.
        QCOMPARE(awaitTask(model.saveHistory()), std::nullopt);
        QCOMPARE(readAll(historyPath), historyJson({"ls"}, expected));
    }

    // The selection made by Connect follows the server list's later updates and deletions.
    void selectionFollowsTheServerList_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("followed");  // the selection became the updated entry
        QTest::addColumn<bool>("cleared");   // the selection is gone
        QTest::addColumn<int>("notices");    // change notifications
        QTest::addRow("update of the selected entry") << "update 1" << true << false << 1;
        QTest::addRow("update of another entry") << "update 0" << false << false << 0;
        // The right position but old values that do not match: the selection keeps its entry.
        QTest::addRow("update at its position of other values") << "update-other 1" << false << false << 0;
        QTest::addRow("delete of the selected entry") << "delete 1" << false << true << 1;
        QTest::addRow("delete after it") << "delete 2" << false << false << 0;
        // After the delete at 0, the selected entry sits at position 0, so an update there reaches
        // it.
        QTest::addRow("delete before it, then update it") << "delete 0;update 0" << true << false << 1;
        // After the delete at 0, position 1 holds "c", so an update there leaves the selection
        // alone.
        QTest::addRow("delete before it, then update its old position") << "delete 0;update 1" << false << false << 0;
        QTest::addRow("delete before it, then delete it") << "delete 0;delete 0" << false << true << 1;
    }

    void selectionFollowsTheServerList()
    {
        QFETCH(QString, change);
        QFETCH(bool, followed);
        QFETCH(bool, cleared);
        QFETCH(int, notices);
        QList<SSHConfig> list{{"a", "10.0.0.1", "root", "pa", 22}, {"b", "10.0.0.2", "ops", "old", 22},
                              {"c", "10.0.0.3", "ops", "pc", 2222}};
        const SSHConfig selected = list[1];
        const SSHConfig updated{"b2", "10.0.0.22", "ops", "new", 2200};
        CommandViewModel model;
        // A selection with a position is what lets list changes reach it.
        model.setSSHConfig(selected, 1);
        QSignalSpy changed(&model, &CommandViewModel::changed);
        for (const QString &step : change.split(u';')) {
            const QStringList words = step.split(u' ');
            const qsizetype position = words[1].toInt();
            if (words[0] == "delete") {
                // takeAt keeps the local list in step with the model, so later positions refer to
                // the same entries.
                model.serverDeleted(position, list.takeAt(position));
            } else {
                // For update-other, the old value passed does not match the selected entry, while
                // the list slot is still replaced.
                const SSHConfig old = words[0] == "update-other" ? SSHConfig{"x", "h", "u", "p", 1} : list[position];
                list[position] = updated;
                model.serverUpdated(position, old, updated);
            }
        }
        // Only a change that touches the selection notifies.
        QCOMPARE(changed.count(), notices);
        if (cleared)
            QCOMPARE(model.selectedServer(), std::nullopt);
        else
            QCOMPARE(model.selectedServer(), std::optional<SSHConfig>(followed ? updated : selected));
    }

    void selectionWithoutAPositionFollowsNothing()
    {
        const SSHConfig server{"web", "example.invalid", "admin", "pw", 22};
        CommandViewModel model;
        // Without a position, updates and deletes at position 0 cannot be matched to the
        // selection.
        model.setSSHConfig(server);
        model.serverUpdated(0, server, SSHConfig{"web", "example.invalid", "admin", "other", 22});
        model.serverDeleted(0, server);
        QCOMPARE(model.selectedServer(), std::optional<SSHConfig>(server));
    }

    void modeAndServer()
    {
        CommandViewModel model;
        QSignalSpy changed(&model, &CommandViewModel::changed);
        model.toggleExecuteMode();
        QVERIFY(!model.isLocal());
        const SSHConfig server{"web", "example.invalid", "admin", "pw", 2222};
        model.setSSHConfig(server);
        QCOMPARE(model.selectedServer(), std::optional<SSHConfig>(server));
        QVERIFY(!model.isLocal()); // selecting a server keeps the mode
        model.toggleExecuteMode();
        QVERIFY(model.isLocal());
        // Three notifications: toggle, server selection, toggle.
        QCOMPARE(changed.count(), 3);
    }

    // Several entries, or a group, make a run over several servers; one entry is a run as ever.
    // The selection follows the server list as a single one does: a deletion takes the entry out,
    // and a selection left with one entry is that entry's.
    void selectionOfSeveral()
    {
        const QList<SSHConfig> list = entries(QStringLiteral("web"), 3, 22);
        CommandViewModel model;
        QCOMPARE(model.targetLabel(), QString());
        // Positions 0, 1 and 2 tie each entry to its place in the server list.
        model.setServerSelection(list, {0, 1, 2});
        QCOMPARE(model.targetLabel(), QStringLiteral("3 servers"));
        // With several entries selected there is no single selected server; runTargets lists them
        // all.
        QCOMPARE(model.selectedServer(), std::nullopt);
        QCOMPARE(model.runTargets(), list);

        // Deleting position 1 removes web2 from the selection and moves web3 to position 1.
        model.serverDeleted(1, list[1]);
        QCOMPARE(model.targetLabel(), QStringLiteral("2 servers"));
        QCOMPARE(model.selectedServers(), (QList{list[0], list[2]}));
        // web3 moved up to position 1: an update there reaches it.
        SSHConfig renamed = list[2];
        renamed.name = QStringLiteral("web3b");
        model.serverUpdated(1, list[2], renamed);
        // After deleting web1, one entry is left, so the selection becomes a single server at
        // position 0, labelled with its name.
        model.serverDeleted(0, list[0]);
        QCOMPARE(model.selectedServer(), std::optional<SSHConfig>(renamed));
        QCOMPARE(model.selectedPosition(), std::optional<qsizetype>(0));
        QCOMPARE(model.targetLabel(), QStringLiteral("web3b"));

        // Selecting a group clears the servers, and selecting a server clears the group.
        model.selectGroup(QStringLiteral("db"));
        QCOMPARE(model.targetLabel(), QStringLiteral("db"));
        QCOMPARE(model.selectedServer(), std::nullopt);
        QVERIFY(model.selectedServers().isEmpty());
        model.setSSHConfig(list[0]);
        QCOMPARE(model.selectedGroup(), std::nullopt);

        // The value is clamped: 0 becomes 1, and 1000 becomes SSHService::kMaxSessions.
        awaitTask(model.setConnectionsAtOnce(0));
        QCOMPARE(model.connectionsAtOnce(), 1);
        awaitTask(model.setConnectionsAtOnce(1000));
        QCOMPARE(model.connectionsAtOnce(), SSHService::kMaxSessions);
    }

    // A group's members are looked up at each run, in the order of the server list; one that
    // has none fails at once. A single entry still runs as one server, without parts.
    void groupResolvedAtEachRun()
    {
        // Every entry uses a refused port, so each connection fails at once.
        const int port = refusedPort();
        QList<SSHConfig> list = entries(QStringLiteral("web"), 2, port, {QStringLiteral("web")});
        // The list is web1, db1, web2, so the group "web" skips the entry between them.
        list.insert(1, entries(QStringLiteral("db"), 1, port, {QStringLiteral("db")}).first());
        const auto save = [](const QList<SSHConfig> &servers) {
            nlohmann::ordered_json array = nlohmann::ordered_json::array();
            for (const SSHConfig &config : servers)
                array.push_back(config.toJson());
            // Written as a JSON array of the entries' own serialisation, at the path the server
            // list loads from.
            writeFile(FileUtils::getSSHConfigFilePath(), QByteArray::fromStdString(array.dump()));
        };
        save(list);
        CommandViewModel model;
        awaitTask(model.servers()->load());
        model.toggleExecuteMode();
        model.selectGroup(QStringLiteral("web"));
        model.commandText()->setText(QStringLiteral("uptime"));
        awaitTask(model.executeCommand());
        // Members come in list order, each as its own part, and both fail to connect.
        QCOMPARE(partNames(*model.latestRun()), (QStringList{"web1", "web2"}));
        QCOMPARE(model.latestRun()->serversFailed(), std::size_t(2));
        QVERIFY2(model.latestRun()->parts[0]->failure->startsWith("✗ SSH Error: Cannot connect"),
                 qPrintable(model.latestRun()->parts[0]->failure.value_or("")));
        QCOMPARE(model.latestRun()->group, QStringLiteral("web"));

        // web3, in both groups, is put first, so the next run of "web" starts with it.
        list.prepend(entries(QStringLiteral("web"), 3, port, {QStringLiteral("db"), QStringLiteral("web")}).last());
        save(list);
        awaitTask(model.servers()->load());
        // The group is resolved again at this run, so it picks up the reloaded list.
        awaitTask(model.executeCommand());
        QCOMPARE(partNames(*model.latestRun()), (QStringList{"web3", "web1", "web2"}));

        model.selectGroup(QStringLiteral("none"));
        awaitTask(model.executeCommand());
        // An empty group fails before any part is made.
        QCOMPARE(model.logText(), QStringLiteral(">> SSH: uptime\n✗ Error: No server is in the group \"none\"."));
        QVERIFY(model.latestRun()->parts.empty());

        // A single entry runs as one server, and its connection error is shown as output.
        model.setServerSelection({list.first()});
        awaitTask(model.executeCommand());
        QVERIFY2(model.logText().startsWith(">> SSH: uptime\n>> Original Output\n✗ SSH Error: Cannot connect"), qPrintable(model.logText()));
        QVERIFY(!model.latestRun()->coversSeveralServers());
        // The first five entries are the 2 + 3 per-server errors of the group runs; the group
        // failure and the single run's line follow.
        QCOMPARE(logEntries().mid(5), (QStringList{"Error: No server is in the group \"none\".", "uptime"}));
    }

    // At most connectionsAtOnce() servers are connected to at once, and that many really are,
    // beyond the size of any thread pool of old; the others wait their turn. Cancel stops them
    // all: those connected and those waiting. Each row: the connections at once and the servers.
    void connectionsAtOnce_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<int>("servers");
        QTest::addRow("two at a time") << 2 << 5;
        // Seventy together need seventy connections at the same moment.
        QTest::addRow("seventy together") << 70 << 70;
    }
    void connectionsAtOnce()
    {
        QFETCH(int, atOnce);
        QFETCH(int, servers);
        SilentServer silent;
        CommandViewModel model;
        model.toggleExecuteMode();
        // The limit is set before the run, which reads it when it starts.
        awaitTask(model.setConnectionsAtOnce(atOnce));
        model.setServerSelection(entries(QStringLiteral("s"), servers, silent.port()));
        model.commandText()->setText(QStringLiteral("uptime"));
        QCoro::Task<> run = model.executeCommand();
        // The silent server never greets, so exactly atOnce connections stay open and waiting.
        QTRY_COMPARE_WITH_TIMEOUT(silent.accepted, atOnce, 20000);
        // The parts the view model shows agree: the first ones started, the rest waiting.
        QTRY_COMPARE(model.latestRun()->parts.size(), std::size_t(servers));
        // Waiting for the last allowed part to start keeps the count below from racing the
        // start-up.
        QTRY_VERIFY(model.latestRun()->parts[std::size_t(atOnce - 1)]->hasStarted());
        const auto &parts = model.latestRun()->parts;
        QCOMPARE(int(std::count_if(parts.begin(), parts.end(), [](const auto &p) { return p->hasStarted(); })), atOnce);
        QCOMPARE(silent.accepted, atOnce);

        // Cancel ends both the connected parts and the ones still queued.
        model.cancelRun();
        awaitTask(std::move(run));
        const RunRecord &ended = *model.latestRun();
        QCOMPARE(ended.failure, std::optional<QString>("Cancelled"));
        // Every server counts as done after the cancel, including those that never started.
        QCOMPARE(ended.serversDone(), std::size_t(servers));
        for (const auto &part : ended.parts)
            QCOMPARE(part->failure, std::optional<QString>("Cancelled"));
        // No queued part connected after the cancel.
        QCOMPARE(silent.accepted, atOnce);
        // The cancelled clients close their sockets, so open drops back to 0.
        QTRY_COMPARE(silent.open, 0);
        // One command-log entry per server, named with its prefix, whether it started or not.
        QCOMPARE(logEntries().size(), servers);
        QVERIFY(logEntries().contains("s1: Error: Cancelled"));
        QVERIFY(model.history().history().isEmpty());
        // The log holds the servers that ran, each ended by the cancel.
        QCOMPARE(model.logText().count(QStringLiteral("\n✗ Error: Cancelled")), atOnce);
    }

    // Watch mode with a group: every tick runs the group.
    void watchRunsTheGroup()
    {
        // Two entries on a refused port, so every tick ends quickly with two connection errors.
        const QList<SSHConfig> list = entries(QStringLiteral("w"), 2, refusedPort());
        CommandViewModel model;
        model.toggleExecuteMode();
        model.setServerSelection(list);
        model.commandText()->setText(QStringLiteral("uptime"));
        model.startWatch(1s);
        // Four entries mean at least two ticks' worth of runs across the two servers.
        QTRY_VERIFY_WITH_TIMEOUT(logEntries().size() >= 4, 20000);
        model.stopWatch();
        QTRY_VERIFY(!model.isRunning()); // a tick's run goes on to its end
        const QStringList logged = logEntries();
        // The filter keeping the whole list shows that every entry is such a connection error.
        QCOMPARE(logged.filter(QRegularExpression(QStringLiteral("^w[12]: Error: ✗ SSH Error: Cannot connect"))), logged);
        // Each tick runs both servers to the end, so their counts match.
        QCOMPARE(logged.filter(QStringLiteral("w1: ")).size(), logged.filter(QStringLiteral("w2: ")).size());
        // The line is recorded once, however many ticks ran.
        QCOMPARE(model.history().history(), QStringList{"uptime"});
    }
};

// Runs the tests under a QCoreApplication, without a GUI, with an event loop for the awaited tasks
// and timers.
QTEST_GUILESS_MAIN(CommandViewModelTest)
#include "command_view_model_test.moc"
