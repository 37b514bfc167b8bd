// One command on 200 servers: the test sshd answering on 127.0.0.1 to 127.0.0.200, one saved entry
// for each (key login through the fixture's agent, every tenth with its password in the session's
// Secret Service), plus a port where nothing listens, a listener that never speaks and a wrong
// password. Through the view model as the window runs it, and through quorlen-table --group.

#include "await_task.h"
#include "models/ssh_config.h"
#include "sshd_test_server.h"
#include "tool_process.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

const QString kGroup = QStringLiteral("fleet");
const QString kLine = QStringLiteral("df -h /");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString knownHostsPath() { return FileUtils::home() + QStringLiteral("/.ssh/known_hosts"); }

// The entry texts of the command log, "[timestamp] " taken off.
QStringList logEntries()
{
    static const QRegularExpression stamp(QStringLiteral(R"(^\[[-0-9T:.]+\] )"));
    QStringList entries;
    for (const QString &line : QString::fromUtf8(readAll(FileUtils::commandLogFilePath())).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        entries << QString(line).remove(stamp);
    return entries;
}

// Accepts connections on loopback and never says a word. The kernel completes the TCP handshake
// even while this process is blocked, so it stays silent for a child process too.
class SilentServer : public QObject {
public:
    SilentServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

int refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class ManyServersTest : public QObject {
    Q_OBJECT

private:
    std::optional<SshdTestServer> m_server;
    SshdTestServer::Many m_many;
    SilentServer m_silent;
    QList<SSHConfig> m_entries;
    QStringList m_hostNames;

    static QString hostName(int n) { return QStringLiteral("host%1").arg(n, 3, 10, QLatin1Char('0')); }

    // The saved list: the three that fail first, so that they hold lanes from the start, then
    // the 200 hosts.
    QList<SSHConfig> entries() const
    {
        QList<SSHConfig> list;
        SSHConfig refused = m_server->config(refusedPort());
        refused.name = QStringLiteral("refused");
        SSHConfig silent = m_server->config(m_silent.port());
        silent.name = QStringLiteral("silent");
        // At the first sshd's port: an item of its own in the Secret Service.
        SSHConfig wrong = m_server->config();
        wrong.name = QStringLiteral("wrong");
        wrong.password = QStringLiteral("not-the-password-40c7");
        list << refused << silent << wrong;
        for (int n = 1; n <= m_many.count; ++n) {
            SSHConfig host = m_server->config(m_many.port);
            host.name = hostName(n);
            host.host = QStringLiteral("127.0.0.%1").arg(n);
            if (n % 10 != 0) {
                host.password.clear();
                host.login = SSHConfig::Login::keys; // the agent's key
            }
            list << host;
        }
        for (SSHConfig &entry : list)
            entry.groups = QStringList{kGroup};
        return list;
    }

    // known_hosts holds one well-formed line for each host that was reached, and nothing else.
    void checkKnownHosts() const
    {
        static const QRegularExpression shape(QStringLiteral(R"(^\[127\.0\.0\.(\d{1,3})\]:(\d+) (ssh-ed25519 [A-Za-z0-9+/]+=*)$)"));
        std::map<QString, int> seen;
        const QByteArray text = readAll(knownHostsPath());
        QVERIFY(text.endsWith('\n'));
        for (const QString &line : QString::fromLatin1(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = shape.match(line);
            QVERIFY2(m.hasMatch() && m.captured(3).toLatin1() == m_server->hostKey, qPrintable(line));
            ++seen[m.captured(1) + QLatin1Char(':') + m.captured(2)];
        }
        std::map<QString, int> expected;
        for (int n = 1; n <= m_many.count; ++n)
            expected[QStringLiteral("%1:%2").arg(n).arg(m_many.port)] = 1;
        expected[QStringLiteral("1:%1").arg(m_server->port)] = 1; // the wrong password's host key is checked first
        QCOMPARE(seen.size(), expected.size());
        QVERIFY(seen == expected);
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_server = SshdTestServer::load(&reason);
        if (!m_server)
            QSKIP(qPrintable(reason));
        const std::optional<SshdTestServer::Many> many = m_server->many(&reason);
        if (!many)
            QSKIP(qPrintable(reason));
        m_many = *many;
        QVERIFY2(QDBusConnection::sessionBus().interface()
                     && QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")),
                 "no Secret Service on the session bus: run through scripts/run-tests.sh");
        qputenv("SSH_AUTH_SOCK", m_server->agentSocket().toLocal8Bit());
        m_entries = entries();
        for (int n = 1; n <= m_many.count; ++n)
            m_hostNames << hostName(n);
        const std::optional<QString> error = awaitTask(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), m_entries));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }

    void init()
    {
        QDir(FileUtils::home() + QStringLiteral("/.ssh")).removeRecursively();
        QFile::remove(FileUtils::commandLogFilePath());
    }

    // The window's run: every host's row under its name, in list order; each failure listed
    // with its server; the silent one ends at its own deadline and the run right after it.
    void viewModel()
    {
        using namespace std::chrono_literals;
        // Lowered, yet ample for a live server's handshake on a busy machine.
        constexpr auto deadline = 10s;
        CommandViewModel model;
        awaitTask(model.init());
        QVERIFY(!awaitTask(model.setConnectionsAtOnce(32)));
        QVERIFY(awaitTask(model.servers()->load()));
        QCOMPARE(model.servers()->entries().size(), m_entries.size());
        // Every tenth host logs in with its password, which only the Secret Service holds.
        QVERIFY2(model.servers()->entries().at(3 + 9).password == m_server->password, "host010's password from the Secret Service");
        QVERIFY(!readAll(FileUtils::getSSHConfigFilePath()).contains(m_server->password.toUtf8()));
        model.setHandshakeTimeout(deadline);
        model.selectGroup(kGroup);
        model.toggleExecuteMode();
        model.commandText()->setText(kLine);

        QElapsedTimer timer;
        timer.start();
        awaitTask(model.executeCommand());
        const qint64 took = timer.elapsed();
        qInfo("%lld servers in %lld ms", qlonglong(m_entries.size()), took);

        const RunRecord &run = *model.latestRun();
        QVERIFY(!run.isRunning());
        QVERIFY(!run.failure);
        QCOMPARE(run.serversDone(), std::size_t(m_entries.size()));

        // The failures, each with its server; every other server gave its row.
        QStringList failed;
        for (const auto &part : run.parts) {
            if (part->failure)
                failed << part->server->name + QStringLiteral(": ") + *part->failure;
            else
                QVERIFY2(part->rows && part->rows->rowCount() == 1, qPrintable(part->server->name));
        }
        QVERIFY2(failed.size() == 3, qPrintable(failed.join(QLatin1Char('\n'))));
        QVERIFY2(failed[0].startsWith("refused: ✗ SSH Error: Cannot connect"), qPrintable(failed[0]));
        QVERIFY2(failed[1].startsWith("silent: ✗ SSH Error: Timed out connecting"), qPrintable(failed[1]));
        QVERIFY2(failed[2].startsWith("wrong: ✗ SSH Error: Authentication failed"), qPrintable(failed[2]));

        // The rows: one per host, grouped by server in list order, each the root file system.
        const ParsedTable &rows = *model.rows();
        QCOMPARE(rows.columnName(0), std::string("Server"));
        QCOMPARE(rows.rowCount(), std::size_t(m_many.count));
        for (std::size_t i = 0; i < rows.rowCount(); ++i) {
            QCOMPARE(QString::fromUtf8(rows.cell(i, 0)), m_hostNames[qsizetype(i)]);
            QCOMPARE(rows.cell(i, rows.columnCount() - 1), std::string_view("/"));
        }

        QStringList logged = logEntries();
        QCOMPARE(logged.size(), m_entries.size());
        QCOMPARE(logged.filter(QStringLiteral(": Error: ✗ SSH Error: ")).size(), 3);
        for (const char *name : {"refused", "silent", "wrong"})
            QCOMPARE(logged.filter(QRegularExpression(QStringLiteral("^%1: Error: ✗ SSH Error: ").arg(name))).size(), 1);
        QCOMPARE(logged.filter(QRegularExpression(QStringLiteral("^host\\d{3}: ") + QRegularExpression::escape(kLine) + '$')).size(),
                 m_many.count);

        // Nothing waited for the dead ones beyond their own deadline: the silent one took its
        // deadline, and whatever ended last, the run ended right after it.
        const RunRecord &silent = *run.parts[1];
        const qint64 silentTook = silent.started.msecsTo(silent.ended);
        QVERIFY2(silentTook >= 9900 && silentTook < 10000 + 3000, qPrintable(QString::number(silentTook)));
        QDateTime lastEnd;
        for (const auto &part : run.parts)
            lastEnd = std::max(lastEnd, part->ended);
        QVERIFY2(lastEnd.msecsTo(run.ended) < 1000, qPrintable(QString::number(lastEnd.msecsTo(run.ended))));
        QVERIFY2(run.parts[0]->started.msecsTo(run.parts[0]->ended) < 2000, "a refused connection fails at once");

        checkKnownHosts();
    }

    // The same through quorlen-table --group: every host's row on standard output, a line per
    // failure on standard error, status 1; the silent one waits out the program's 30 s deadline
    // and not more.
    void tableGroup()
    {
        ToolSetup setup;
        setup.environment.insert(QStringLiteral("SSH_AUTH_SOCK"), m_server->agentSocket());
        QElapsedTimer timer;
        timer.start();
        ToolProcess tool({"--format", "tsv", "--group", kGroup, "--", kLine}, setup);
        const ToolRun run = tool.finish();
        const qint64 took = timer.elapsed();
        qInfo("quorlen-table: %lld servers in %lld ms", qlonglong(m_entries.size()), took);
        QCOMPARE(run.exitCode, 1);

        QList<QByteArray> err = run.err.split('\n');
        QCOMPARE(err.takeLast(), QByteArray());
        std::sort(err.begin(), err.end());
        QCOMPARE(err.size(), 3);
        QVERIFY2(err[0].startsWith("refused: ✗ SSH Error: Cannot connect"), err[0].constData());
        QVERIFY2(err[1].startsWith("silent: ✗ SSH Error: Timed out connecting"), err[1].constData());
        QVERIFY2(err[2].startsWith("wrong: ✗ SSH Error: Authentication failed"), err[2].constData());
        QVERIFY(!run.err.contains(m_server->password.toUtf8()));

        QList<QByteArray> out = run.out.split('\n');
        QCOMPARE(out.takeLast(), QByteArray());
        QCOMPARE(out.size(), m_many.count + 1);
        QVERIFY2(out.takeFirst().startsWith("Server\t"), run.out.left(200).constData());
        for (qsizetype i = 0; i < out.size(); ++i) {
            QVERIFY2(out[i].startsWith(m_hostNames[i].toUtf8() + '\t'), out[i].constData());
            QVERIFY2(out[i].endsWith("\t/"), out[i].constData());
        }
        QVERIFY2(took < 30000 + 15000, qPrintable(QString::number(took)));

        checkKnownHosts();
    }
};

QTEST_GUILESS_MAIN(ManyServersTest)
#include "many_servers_test.moc"
