// SSHService against servers that accept the TCP connection and then stall the handshake: the
// run ends with a time-out error instead of "Running" forever, and a cancel still ends it early.

#include "services/ssh_service.h"
#include "viewmodels/run_dispatcher.h"

#include <QDir>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoroTask>

#include <memory>

using namespace std::chrono_literals;

namespace {

const QString kError = QStringLiteral("✗ SSH Error: ");

// Listens on loopback, sends each client `greeting` (possibly nothing) and then never answers.
// Keeps every byte the clients sent and sees when they hang up.
class StallingServer : public QObject {
public:
    explicit StallingServer(QByteArray greeting) : m_greeting(std::move(greeting))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_clients.append(socket);
                socket->write(m_greeting);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { m_received += socket->readAll(); });
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    int port() const { return m_server.serverPort(); }
    int accepted() const { return int(m_clients.size()); }
    bool allClientsGone() const
    {
        for (const QPointer<QTcpSocket> &socket : m_clients) {
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    }
    const QByteArray &received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_greeting;
    QList<QPointer<QTcpSocket>> m_clients;
    QByteArray m_received;
};

// A run's result as the desktop shows it.
QString resultOf(QCoro::Task<RunOutcome> task) { return textOf(runText::remoteResult(QCoro::waitFor(std::move(task)))); }

SSHConfig configFor(int port)
{
    SSHConfig config;
    config.name = QStringLiteral("stalling");
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.username = QStringLiteral("nobody-here");
    config.password = QStringLiteral("never-sent-9f3c");
    return config;
}

} // namespace

class SshHandshakeTimeoutTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A first connection would record the host key here; the private HOME is the test's own.
        QDir(qEnvironmentVariable("HOME") + QStringLiteral("/.ssh")).removeRecursively();
    }

    void stalledHandshakeTimesOut_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addRow("accepts and never speaks") << QByteArray();
        QTest::addRow("sends its version, then nothing") << QByteArray("SSH-2.0-Stalling_1.0\r\n");
    }
    void stalledHandshakeTimesOut()
    {
        QFETCH(QByteArray, greeting);
        StallingServer server(greeting);
        QVERIFY(server.port() > 0);
        SSHService service(RunDispatcher::targetOf(configFor(server.port())));
        service.setHandshakeTimeout(1500ms);
        const QString result = resultOf(service.runCommand(QStringLiteral("echo should-not-run")));

        QVERIFY2(result.startsWith(kError + QStringLiteral("Timed out")), qPrintable(result));
        QVERIFY2(result.contains(QStringLiteral("127.0.0.1")) && result.contains(QString::number(server.port()))
                     && result.contains(QStringLiteral("1500 ms")),
                 qPrintable(result));
        QCOMPARE(server.accepted(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(server.allClientsGone(), 20000);
        QVERIFY(!server.received().contains("never-sent-9f3c"));
        QVERIFY(!server.received().contains("should-not-run"));
    }

    // The limit does not take the cancel's place: a cancel during the handshake ends the run at once.
    void cancelDuringStalledHandshake()
    {
        StallingServer server("SSH-2.0-Stalling_1.0\r\n");
        auto cancel = std::make_shared<Cancellation>();
        const SSHService service(RunDispatcher::targetOf(configFor(server.port()))); // the default limit, far beyond this test
        QCoro::Task<RunOutcome> task = service.runCommand(QStringLiteral("echo should-not-run"), cancel);
        QTRY_COMPARE_WITH_TIMEOUT(server.accepted(), 1, 20000);
        cancel->cancel();
        QCOMPARE(resultOf(std::move(task)), QStringLiteral("Cancelled"));
        QTRY_VERIFY_WITH_TIMEOUT(server.allClientsGone(), 20000);
    }
};

QTEST_GUILESS_MAIN(SshHandshakeTimeoutTest)
#include "ssh_handshake_timeout_test.moc"
