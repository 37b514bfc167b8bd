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
#include <QFile>
#include <QRandomGenerator>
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
