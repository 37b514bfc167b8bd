// quorlen-table --server: the command line run on a saved server (the test sshd, its password in
// the session's Secret Service), as the desktop's SSH mode runs it.

#include "await_task.h"
#include "models/ssh_config.h"
#include "sshd_test_server.h"
#include "tool_process.h"
#include "utils/file_utils.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(QList<SSHConfig>)

namespace {

const QByteArray kError = QByteArrayLiteral("✗ SSH Error: ");

} // namespace

class TableServerTest : public QObject {
    Q_OBJECT

private:
    std::optional<SshdTestServer> m_server;

    void save(const QList<SSHConfig> &servers) const
    {
        const std::optional<QString> error = awaitTask(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), servers));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
    }
    SSHConfig named(const QString &name, int port = 0) const
    {
        SSHConfig config = m_server->config(port);
        config.name = name;
        return config;
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_server = SshdTestServer::load(&reason);
        if (!m_server)
            QSKIP(qPrintable(reason));
        QVERIFY2(QDBusConnection::sessionBus().interface()
                     && QDBusConnection::sessionBus().interface()->isServiceRegistered(
                         QStringLiteral("org.freedesktop.secrets")),
                 "no Secret Service on the session bus: run through scripts/run-tests.sh");
    }

    void init() { QFile::remove(FileUtils::getSSHConfigFilePath()); }

    void run_data()
    {
        QTest::addColumn<QList<SSHConfig>>("servers");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("json");
        if (!m_server)
            return;
        const SSHConfig test = named(QStringLiteral("test"));
        const SSHConfig refusesSessions = named(QStringLiteral("test"), m_server->portWithoutSessions);
        const SSHConfig other = named(QStringLiteral("other"), m_server->portWithoutSessions);
        const QStringList printfLine{"--", "printf", "'NAME SIZE\\nx 1\\n'"};
        const QByteArray rows("[\n{\"NAME\":\"x\",\"SIZE\":\"1\"}\n]\n");

        QTest::addRow("the whole line reaches the remote shell") << QList{other, test} << printfLine << rows;
        QTest::addRow("the first server of that name") << QList{test, refusesSessions} << printfLine << rows;
        QTest::addRow("remote exit status is not read")
            << QList{test} << QStringList{"printf 'COL\\nv\\n'; exit 3"} << QByteArray("[\n{\"COL\":\"v\"}\n]\n");
        // Only the run's outcome says it failed, never what the command printed.
        QTest::addRow("output that begins like an SSH failure")
            << QList{test} << QStringList{"printf '✗ SSH Error: x\\n1 2 3 4\\n'"}
            << QByteArray("[\n{\"✗\":\"1\",\"SSH\":\"2\",\"Error:\":\"3\",\"x\":\"4\"}\n]\n");
        QTest::addRow("an SSH failure of the first server of that name")
            << QList{refusesSessions, test} << printfLine << QByteArray();
    }
    void run()
    {
        QFETCH(QList<SSHConfig>, servers);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, json);
        save(servers);
        const ToolRun run = runTool(QStringList{"--format", "json", "--server", "test"} + arguments);
        if (json.isEmpty()) {
            QVERIFY2(run.err.startsWith(kError), run.err.constData());
            QCOMPARE(run.out, QByteArray());
            QCOMPARE(run.exitCode, 1);
        } else {
            QCOMPARE(run.err, QByteArray());
            QCOMPARE(run.out, json);
            QCOMPARE(run.exitCode, 0);
        }
    }

    // A rejected password: the SSH error on standard error, status 1, and no password anywhere.
    void wrongPassword()
    {
        SSHConfig wrong = named(QStringLiteral("box"));
        wrong.password = QStringLiteral("not-the-password-%1").arg(QRandomGenerator::global()->generate());
        save({wrong});
        const ToolRun run = runTool({"--server", "box", "echo", "hi"});
        QVERIFY2(run.err.startsWith(kError + "Authentication failed"), run.err.constData());
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 1);
        for (const QString &password : {wrong.password, m_server->password}) {
            QVERIFY(!run.err.contains(password.toUtf8()));
            QVERIFY(!run.out.contains(password.toUtf8()));
        }
    }

    // A Host alias of ~/.ssh/config with no saved entry of that name: key login with what the
    // file resolves, the passphrase from the Secret Service where one is kept. Each row: the key
    // file the alias names, whether a passphrase is kept for it, and what the run gives.
    void sshConfigAlias_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addRow("plain key") << "id_ed25519" << false << QByteArray("[\n{\"A\":\"1\"}\n]\n") << QByteArray();
        QTest::addRow("encrypted key, passphrase kept") << "id_rsa" << true << QByteArray("[\n{\"A\":\"1\"}\n]\n")
                                                        << QByteArray();
        QTest::addRow("encrypted key, nothing kept: no prompt, a clear failure")
            << "id_rsa" << false << QByteArray() << QByteArray("is protected by a passphrase, and none was given; none is kept in the Secret Service");
        QTest::addRow("a key the server refuses") << "stranger_ed25519" << false << QByteArray()
                                                  << QByteArray("accepted none of the keys");
    }
    void sshConfigAlias()
    {
        QFETCH(QString, key);
        QFETCH(bool, kept);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const QString ssh = QDir::homePath() + "/.ssh";
        QVERIFY(QDir().mkpath(ssh));
        QFile config(ssh + "/config");
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(QStringLiteral("Host box\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\nHost *\n  User nobody\n")
                         .arg(m_server->portWithoutPassword)
                         .arg(m_server->user, m_server->keyPath(key))
                         .toUtf8());
        config.close();
        SSHConfig entry = m_server->keyConfig(m_server->keyPath(key));
        entry.name = QStringLiteral("box");
        entry.password = m_server->keyPassphrase;
        // Saving the entry keeps its passphrase; the file then goes, so only the alias names it.
        save({entry});
        if (!kept)
            save({});
        QFile::remove(FileUtils::getSSHConfigFilePath());

        ToolSetup setup;
        setup.environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
        const ToolRun run = runTool({"--format", "json", "--server", "box", "printf 'A\\n1\\n'"}, setup);
        QFile::remove(ssh + "/config");
        QVERIFY2(run.err.contains(err), run.err.constData());
        QCOMPARE(run.out, out);
        QCOMPARE(run.exitCode, out.isEmpty() ? 1 : 0);
        QVERIFY(!run.err.contains(m_server->keyPassphrase.toUtf8()));
    }

    // An alias that ssh reaches through a proxy is not used: Quorlen connects directly, so it
    // would reach another machine or none. Status 2, as for an unknown name, and nothing is
    // connected or run. Each row: the ~/.ssh/config text (%PORT% the test server's key port,
    // %USER% its user; ~/.ssh/more.conf gets `included`) and the proxy named, or "" when the run
    // goes ahead.
    void sshConfigAliasThroughAProxy_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("included");
        QTest::addColumn<QByteArray>("proxy");
        const QByteArray box = "Host box\n  HostName 127.0.0.1\n  Port %PORT%\n  User %USER%\n  IdentityFile %KEY%\n";
        QTest::addRow("ProxyJump none: runs") << box + "  ProxyJump none\n" << QByteArray() << QByteArray();
        QTest::addRow("ProxyJump in the host's block") << box + "  ProxyJump bastion\n" << QByteArray()
                                                       << QByteArray("ProxyJump bastion");
        QTest::addRow("ProxyJump in a Host * block") << box + "Host *\n  ProxyJump ops@bastion:2200\n" << QByteArray()
                                                     << QByteArray("ProxyJump ops@bastion:2200");
        QTest::addRow("ProxyCommand in an included file")
            << "Include more.conf\n" + box << QByteArray("Host box\n  ProxyCommand touch %d/proxy-ran\n")
            << QByteArray("ProxyCommand touch %d/proxy-ran");
    }
    void sshConfigAliasThroughAProxy()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, included);
        QFETCH(QByteArray, proxy);
        const QString ssh = QDir::homePath() + "/.ssh";
        QVERIFY(QDir().mkpath(ssh));
        config.replace("%PORT%", QByteArray::number(m_server->portWithoutPassword))
            .replace("%USER%", m_server->user.toUtf8())
            .replace("%KEY%", QFile::encodeName(m_server->keyPath("id_ed25519")));
        writeFile(ssh + "/config", config);
        writeFile(ssh + "/more.conf", included);
        const qint64 logOffset = m_server->logSize();
        ToolSetup setup;
        setup.environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
        const ToolRun run = runTool({"--format", "json", "--server", "box", "printf 'A\\n1\\n'"}, setup);
        QFile::remove(ssh + "/config");
        QFile::remove(ssh + "/more.conf");
        if (proxy.isEmpty()) {
            QCOMPARE(run.err, QByteArray());
            QCOMPARE(run.out, QByteArray("[\n{\"A\":\"1\"}\n]\n"));
            QCOMPARE(run.exitCode, 0);
            return;
        }
        QCOMPARE(run.err, "quorlen-table: no saved server is named \"box\", and the host box of " + QFile::encodeName(ssh)
                              + "/config is reached through " + proxy + "; Quorlen connects directly, so it is not used\n");
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(m_server->clientPortSince(logOffset, m_server->portWithoutPassword), 0);
        QVERIFY(!QFile::exists(QDir::homePath() + "/proxy-ran"));
    }

    // A hostile ~/.ssh/config does not hold up a run of one of its aliases: each row runs within
    // moments where it used to take minutes, or never ended.
    void hostileSshConfig_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("fifo"); // made in ~/.ssh
        const QByteArray box = "Host box\n  HostName 127.0.0.1\n  Port %PORT%\n  User %USER%\n  IdentityFile ~/.ssh/box\n";
        QTest::addRow("the file included three times over by itself")
            << "Include ~/.ssh/config ~/.ssh/config ~/.ssh/config\n" + box << QString();
        QTest::addRow("an Include of a FIFO") << "Include pipe\n" + box << "pipe";
        QTest::addRow("a FIFO at the key's .pub") << box << "box.pub";
    }
    void hostileSshConfig()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, fifo);
        const QString ssh = QDir::homePath() + "/.ssh";
        QDir(ssh).removeRecursively();
        QVERIFY(QDir().mkpath(ssh));
        config.replace("%PORT%", QByteArray::number(m_server->portWithoutPassword)).replace("%USER%", m_server->user.toUtf8());
        writeFile(ssh + "/config", config);
        QVERIFY(QFile::copy(m_server->keyPath("id_ed25519"), ssh + "/box"));
        if (!fifo.isEmpty())
            QVERIFY(::mkfifo(QFile::encodeName(ssh + '/' + fifo).constData(), 0600) == 0);
        ToolSetup setup;
        setup.environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
        QElapsedTimer timer;
        timer.start();
        const ToolRun run = runTool({"--format", "json", "--server", "box", "printf 'A\\n1\\n'"}, setup);
        const qint64 took = timer.elapsed();
        QDir(ssh).removeRecursively();
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, QByteArray("[\n{\"A\":\"1\"}\n]\n"));
        QVERIFY2(took < 60000, qPrintable(QString::number(took)));
    }

    // A stop signal while a long ~/.ssh/config is read for an alias ends the reading, and the
    // program by that signal, at once: the reading does not hold up the event loop that sees it.
    void stopSignalWhileReadingTheSshConfig()
    {
        const QString ssh = QDir::homePath() + "/.ssh";
        QVERIFY(QDir().mkpath(ssh));
        QByteArray config = QStringLiteral("Host box\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n")
                                .arg(m_server->portWithoutPassword)
                                .arg(m_server->user, m_server->keyPath("id_ed25519"))
                                .toUtf8();
        // Some seconds of reading even for an optimised build; the run after it would last minutes.
        for (int i = 0; i < 600000; ++i)
            config += "Host a" + QByteArray::number(i) + "\n  Port 2\n";
        writeFile(ssh + "/config", config);
        ToolSetup setup;
        setup.environment.remove(QStringLiteral("SSH_AUTH_SOCK"));
        ToolProcess tool({"--server", "box", "sleep 300; echo stop-me"}, setup);
        QTRY_VERIFY_WITH_TIMEOUT(tool.signalMask("SigCgt:") & signalBit(SIGTERM), 20000);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), SIGTERM) == 0);
        const ToolRun run = tool.finish();
        const qint64 took = timer.elapsed();
        QFile::remove(ssh + "/config");
        for (int pid : m_server->userProcesses("stop-me"))
            ::kill(pid, SIGKILL);
        QCOMPARE(run.signal, SIGTERM);
        QCOMPARE(run.err, QByteArray());
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    }

    // A remote command that ignores TERM may outlive the run: the program says so, as the
    // window does, before it ends by the signal.
    void stopSignalIgnoredByTheRemoteCommand()
    {
        save({named(QStringLiteral("test"))});
        ToolProcess tool({"--server", "test", "trap '' TERM; sleep 300; echo ignores-term"});
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->userProcesses("ignores-term").isEmpty(), 20000);
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), SIGTERM) == 0);
        const ToolRun run = tool.finish();
        const QList<int> leftBehind = m_server->userProcesses("ignores-term") + m_server->userProcesses("sleep 300");
        for (int pid : leftBehind)
            ::kill(pid, SIGKILL);
        QCOMPARE(run.signal, SIGTERM);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray("Cancelled (the server did not stop the remote command on request; it may still be running)\n"));
        QVERIFY(!leftBehind.isEmpty());
    }

    // No server of that exact name: status 2, a message that names it and the saved names.
    void unknownName_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("err");
        QTest::addRow("no server list file") << false << "test"
                                             << QByteArray("quorlen-table: no saved server is named \"test\" (there are "
                                                           "none in %PATH%)\n");
        QTest::addRow("names differ in letter case")
            << true << "Test" << QByteArray("quorlen-table: no saved server is named \"Test\" (saved: \"test\", \"other\")\n");
        QTest::addRow("an empty name") << true << ""
                                       << QByteArray("quorlen-table: no saved server is named \"\" (saved: \"test\", "
                                                     "\"other\")\n");
    }
    void unknownName()
    {
        QFETCH(bool, saved);
        QFETCH(QString, name);
        QFETCH(QByteArray, err);
        if (saved)
            save({named(QStringLiteral("test")), named(QStringLiteral("other")), named(QStringLiteral("test"))});
        const ToolRun run = runTool({"--server", name, "echo", "hi"});
        QCOMPARE(run.err, err.replace("%PATH%", FileUtils::getSSHConfigFilePath().toUtf8()));
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 2);
    }

    // A server list that cannot be read: one line that says so, then the usual answer for an
    // empty list. The tool only reads: nothing is kept, renamed or replaced.
    void unreadableServerList_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: a FIFO
        QTest::addColumn<QByteArray>("reason");
        QTest::addRow("not JSON") << QByteArray(R"([{"name":"test")") << QByteArray("not valid JSON");
        QTest::addRow("an element of the wrong type")
            << QByteArray(R"([{"name":"test","port":"22"}])") << QByteArray("entry 1 is not an object of the expected member types");
        QTest::addRow("a FIFO") << QByteArray() << QByteArray("it is a FIFO, not a regular file");
    }
    void unreadableServerList()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, reason);
        const QString path = FileUtils::getSSHConfigFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (content.isEmpty()) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QStringList before = QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::System);
        const ToolRun run = runTool({"--server", "test", "echo", "hi"});
        const QByteArray file = path.toUtf8();
        QCOMPARE(run.err, "quorlen-table: cannot read " + file + " (" + reason + "); it is treated as empty\n"
                              "quorlen-table: no saved server is named \"test\" (there are none in " + file + ")\n");
        QCOMPARE(run.exitCode, 2);
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::System), before);
        QFile::remove(path);
    }

    // --watch over SSH: each tick is one connection and one run, compared with the last.
    void watchChanges()
    {
        save({named(QStringLiteral("test"))});
        const QString counter = QStringLiteral("/tmp/quorlen-watch-%1").arg(QRandomGenerator::global()->generate());
        const QString command =
            QStringLiteral("n=$(($(cat %1 2>/dev/null || echo 0) + 1)); echo $n > %1; printf 'K V\\na %s\\nb 1\\n' $n")
                .arg(counter);
        const ToolRun run = runTool({"--server", "test", "--watch", "0.05", "--count", "2", "--changes", command});
        QFile::remove(counter);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        const QString out = QString::fromUtf8(run.out).replace(
            QRegularExpression(QStringLiteral(R"(\d{4}-\d\d-\d\dT[0-9:.]{12}[+-]\d\d:\d\d)")), QStringLiteral("TIME"));
        QCOMPARE(out, QStringLiteral(
                          "{\"tick\":1,\"time\":\"TIME\",\"change\":\"added\",\"key\":{\"K\":\"a\"},\"row\":{\"K\":\"a\",\"V\":\"1\"}}\n"
                          "{\"tick\":1,\"time\":\"TIME\",\"change\":\"added\",\"key\":{\"K\":\"b\"},\"row\":{\"K\":\"b\",\"V\":\"1\"}}\n"
                          "{\"tick\":2,\"time\":\"TIME\",\"change\":\"changed\",\"key\":{\"K\":\"a\"},\"row\":{\"K\":\"a\",\"V\":\"2\"},"
                          "\"before\":{\"K\":\"a\",\"V\":\"1\"}}\n"));
    }

    // A stop signal during the remote command ends the run (the worker thread that waits on the
    // server stops too) and then the program, by that signal; the connection is gone.
    void stopSignal()
    {
        save({named(QStringLiteral("test"))});
        const qint64 logOffset = m_server->logSize();
        ToolProcess tool({"--server", "test", "sleep 3600; echo stop-me"});
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->userProcesses("stop-me").isEmpty(), 20000);
        QVERIFY(::kill(static_cast<pid_t>(tool.pid()), SIGINT) == 0);
        const ToolRun run = tool.finish();
        QCOMPARE(run.signal, SIGINT);
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, QByteArray());
        const int clientPort = m_server->clientPortSince(logOffset);
        QVERIFY(clientPort != 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->clientGone(logOffset, clientPort), 20000);
        for (int pid : m_server->userProcesses("stop-me"))
            ::kill(pid, SIGKILL); // sshd leaves a command without a terminal running
    }
};

QTEST_GUILESS_MAIN(TableServerTest)
#include "table_server_test.moc"
