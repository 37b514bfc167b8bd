// SSHService against a real OpenSSH server on 127.0.0.1 (started by the sshd fixture).

#include "services/ssh_service.h"
#include "utils/host_key_notices.h"
#include "viewmodels/run_dispatcher.h"
#include "sshd_test_server.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets RunFailure serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(RunFailure)

namespace {

// The prefix of a failed run's text as runText::remoteResult renders it.
const QString kError = QStringLiteral("✗ SSH Error: ");

// Keys that the test server never has.
const QByteArray kOtherEd25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPyprQqgfhjKzpu1/U3AFKGFe1vSt/YKH2lTbVgRh4NK";
// An ECDSA key, so a file holding only this one for the host has no key of the server's own
// ed25519 type.
const QByteArray kOtherEcdsa =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBIm4hnL1PR7mxaXdnTNDBUjdFaeF+8zQfind5G5bVe0W8O4h"
    "+GoZ1dp6UYaNczGz4xxqqz2hcJpN6ZNfRbmJrAI=";

// A run's result as the desktop shows it.
QString resultOf(QCoro::Task<RunOutcome> task) { return textOf(runText::remoteResult(QCoro::waitFor(std::move(task)))); }

// Builds a fresh SSHService for each run and blocks in QCoro::waitFor until the task finishes,
// passing on any cancellation.
QString run(const SSHConfig &config, const QString &command, std::shared_ptr<Cancellation> cancel = {})
{
    return resultOf(SSHService(RunDispatcher::targetOf(config)).runCommand(command, std::move(cancel)));
}

// A host name as OpenSSH hashes it: |1|base64(salt)|base64(HMAC-SHA1(salt, name)).
QByteArray hashedName(const QByteArray &name)
{
    // A fixed salt gives the same hashed name for the same host on every call, so the expected
    // files stay stable.
    const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff01234567");
    const QByteArray hash = QMessageAuthenticationCode::hash(name, salt, QCryptographicHash::Sha1);
    return "|1|" + salt.toBase64() + '|' + hash.toBase64();
}

// A loopback port that was free a moment ago: bound, never listened on, closed.
int closedPort()
{
    // Binding with port 0 lets the kernel choose a free port, and getsockname reads it back. The
    // socket never listens and is closed, so a connection to that port is refused unless something
    // else takes it in the meantime.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

// Each test starts with HOME/.ssh removed and SSH_AUTH_SOCK unset (init). It talks to the sshd
// fixture loaded once in initTestCase and mostly runs through runChecked, so a connection left
// open fails any test.
class SshServiceTest : public QObject {
    Q_OBJECT

private:
    // Stays empty when the fixture cannot start, and then initTestCase skips every test. The _data
    // functions still guard against it being empty.
    std::optional<SshdTestServer> m_server;
    // HOME/.ssh/known_hosts under the test's own HOME, the file that SSHService reads and records
    // host keys in.
    QString m_knownHosts;

    // A missing or unreadable file reads as empty, so cases can compare the contents after a run
    // that never created it.
    QByteArray knownHostsContent() const
    {
        QFile file(m_knownHosts);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Creates HOME/.ssh first, because init removes it before each test, and truncates any earlier
    // contents.
    void writeKnownHosts(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(m_knownHosts).absolutePath());
        QFile file(m_knownHosts);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Records the server's real key so that a run goes straight to the login.
    void trustServer() const { writeKnownHosts(m_server->knownHostsLine() + '\n'); }

    // Runs command and checks that the run left no connection open and, when it was refused before
    // the login, that sshd never saw a password for the connection.
    QString runChecked(const SSHConfig &config, const QString &command, bool expectNoPassword = false)
    {
        // Only sshd log lines written after this offset belong to this run.
        const qint64 logOffset = m_server->logSize();
        const QString result = run(config, command);
        // Immediately called lambdas let QCOMPARE and QVERIFY, which return early on failure, be
        // used in a function that returns a QString. A failure is still recorded for the test.
        [&] { QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(int(config.port)), 0); }();
        if (expectNoPassword) {
            // Finds this connection's source port in the sshd log, to pick out only its lines.
            const int clientPort = m_server->clientPortSince(logOffset, int(config.port));
            [&] {
                QVERIFY2(clientPort > 0, "sshd logged no connection");
                // Waits until sshd logs that the client is gone, so all of the connection's lines
                // are in the log before they are searched.
                QTRY_VERIFY_WITH_TIMEOUT(m_server->clientGone(logOffset, clientPort), 20000);
                const QStringList lines = m_server->linesOfClient(logOffset, clientPort);
                // A password attempt, or a login line naming the user, would show that the run got
                // past the refusal.
                QVERIFY2(lines.filter(QStringLiteral("password")).isEmpty(), qPrintable(lines.join('\n')));
                QVERIFY2(lines.filter(m_server->user).isEmpty(), qPrintable(lines.join('\n')));
            }();
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QString reason;
        // On failure, load fills in reason, which becomes the skip message.
        m_server = SshdTestServer::load(&reason);
        if (!m_server)
            QSKIP(qPrintable(reason));
        m_knownHosts = qEnvironmentVariable("HOME") + QStringLiteral("/.ssh/known_hosts");
    }

    void init()
    {
        // Removes HOME/.ssh as a directory and also as a plain file, the form
        // unwritableKnownHostsRefused leaves it in.
        QDir(QFileInfo(m_knownHosts).absolutePath()).removeRecursively();
        QFile::remove(QFileInfo(m_knownHosts).absolutePath());
        // No agent unless a test sets one, so keys offered by an agent never leak into other
        // cases.
        qunsetenv("SSH_AUTH_SOCK");
    }

    // Puts fixture keys into HOME/.ssh under the default names: {"id_ed25519", "agent_ed25519"}
    // copies agent_ed25519 as id_ed25519; withPublic copies the .pub beside each.
    void installKeys(const QStringList &pairs, bool withPublic) const
    {
        const QString sshDir = QFileInfo(m_knownHosts).absolutePath();
        QVERIFY(QDir().mkpath(sshDir));
        // pairs holds (name in HOME/.ssh, fixture key) couples. An odd last entry is ignored.
        for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
            const QString to = sshDir + '/' + pairs[i];
            QVERIFY(QFile::copy(m_server->keyPath(pairs[i + 1]), to));
            // The copy is readable and writable by the owner alone.
            QVERIFY(QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner));
            if (withPublic)
                QVERIFY(QFile::copy(m_server->keyPath(pairs[i + 1]) + ".pub", to + ".pub"));
        }
    }

    // The test user's processes as pgrep sees them.
    bool remoteProcessRuns(const QString &pattern) const
    {
        // pgrep exits 0 when at least one of the user's processes has a full command line matching
        // the pattern.
        return QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-u"), m_server->user, QStringLiteral("-f"), pattern}) == 0;
    }

    void output_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("expected");
        // Standard output alone comes back as it is, with no section titles.
        QTest::addRow("standard output alone") << "printf 'a  b\\nc\\n'" << "a  b\nc\n";
        // With standard error, the text is "STDERR:\n", that stream, "\n\nSTDOUT:\n", then
        // standard output. Here that is "STDERR:\noops" + "\n\nSTDOUT:\n" + "".
        QTest::addRow("standard error alone") << "printf oops >&2" << "STDERR:\noops\n\nSTDOUT:\n";
        QTest::addRow("both streams") << "echo out; echo err >&2" << "STDERR:\nerr\n\n\nSTDOUT:\nout\n";
        // The exit status is not part of the text, so exit 3 still shows only the output.
        QTest::addRow("non-zero exit status is not a failure") << "echo out; exit 3" << "out\n";
        QTest::addRow("no output") << "true" << "";
        QTest::addRow("the remote shell reads the command line") << "echo $((6*7)) | tr 4 x" << "x2\n";
        QTest::addRow("multi-byte UTF-8 both ways") << "printf 'grüße ✓ 😀\\n'" << "grüße ✓ 😀\n";
        // The byte-order mark arrives as U+FEFF at the start of the text instead of being dropped.
        QTest::addRow("a leading byte-order mark is kept") << "printf '\\357\\273\\277x'" << QChar(0xFEFF) + QString("x");
        // cat returns at once only if the remote standard input is at end of file. Otherwise the
        // run would hang.
        QTest::addRow("standard input is closed") << "cat; echo end" << "end\n";
        QTest::addRow("no terminal is allocated") << "test -t 0 || test -t 1 || echo none" << "none\n";
        // Longer than libssh's default 10 s time-out of blocking calls.
        QTest::addRow("a command quiet for 15 seconds") << "sleep 15; echo done" << "done\n";
    }
    void output()
    {
        QFETCH(QString, command);
        QFETCH(QString, expected);
        trustServer();
        QCOMPARE(runChecked(m_server->config(), command), expected);
    }

    // Both streams far beyond the channel window, in every order: reading one stream alone would
    // stall the remote side on the other.
    void largeStreams_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // Writes 3,000,000 copies of one letter, far beyond a channel window.
        const QString big = QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' %1");
        QTest::addRow("standard error first") << big.arg('e') + " >&2; " + big.arg('o') << QString(3000000, 'o')
                                              << QString(3000000, 'e');
        QTest::addRow("standard output first") << big.arg('o') + "; " + big.arg('e') + " >&2" << QString(3000000, 'o')
                                               << QString(3000000, 'e');
        QString out;
        QString err;
        // 30000 lines on each stream, alternating, as "o0\n" and "e0\n" up to "o29999\n" and
        // "e29999\n".
        for (int i = 0; i < 30000; ++i) {
            out += QStringLiteral("o%1\n").arg(i);
            err += QStringLiteral("e%1\n").arg(i);
        }
        QTest::addRow("interleaved lines") << "i=0; while [ $i -lt 30000 ]; do echo o$i; echo e$i >&2; i=$((i+1)); done"
                                           << out << err;
    }
    void largeStreams()
    {
        QFETCH(QString, command);
        QFETCH(QString, out);
        QFETCH(QString, err);
        trustServer();
        const QString result = runChecked(m_server->config(), command);
        // Only the first 200 characters are printed on a mismatch, because the texts are millions
        // of characters long.
        QVERIFY2(result == "STDERR:\n" + err + "\n\nSTDOUT:\n" + out, qPrintable(result.left(200)));
    }

    void malformedUtf8_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("stream");
        QTest::addRow("invalid byte") << "printf 'ok\\377\\n'" << "standard output";
        QTest::addRow("invalid byte on standard error only") << "echo fine; printf '\\377' >&2" << "standard error";
        QTest::addRow("sequence cut off at the end") << "printf 'a\\342\\202'" << "standard output";
        QTest::addRow("encoded surrogate") << "printf '\\355\\240\\200'" << "standard output";
        QTest::addRow("overlong encoding") << "printf '\\300\\257'" << "standard output";
        QTest::addRow("code point above U+10FFFF") << "printf '\\364\\220\\200\\200'" << "standard output";
    }
    void malformedUtf8()
    {
        QFETCH(QString, command);
        QFETCH(QString, stream);
        trustServer();
        const QString result = runChecked(m_server->config(), command);
        // Malformed output fails the whole run rather than being replaced, and the message names
        // the stream that held it.
        QVERIFY2(result.startsWith(kError) && result.contains(stream), qPrintable(result));
    }

    void wrongPassword_data()
    {
        QTest::addColumn<QString>("password");
        // Each row is built against the real password: a changed one, an empty one, and the right
        // one with a trailing space, which must not be trimmed into a match.
        QTest::addRow("wrong") << QStringLiteral("Wr0ng-%1").arg(m_server ? m_server->password.left(4) : QString());
        QTest::addRow("empty") << QString();
        QTest::addRow("right one with a space after it") << (m_server ? m_server->password + ' ' : QString());
    }
    void wrongPassword()
    {
        QFETCH(QString, password);
        trustServer();
        SSHConfig config = m_server->config();
        config.password = password;
        const QString result = runChecked(config, QStringLiteral("echo should-not-run"));
        // The message mentions the password but never echoes the real one or the one tried.
        QVERIFY2(result.startsWith(kError) && result.contains("password"), qPrintable(result));
        QVERIFY(!result.contains(m_server->password));
        if (!password.isEmpty())
            QVERIFY(!result.contains(password));
    }

    void connectionFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("mentions");
        // closedPort gives a port with nothing listening. The .invalid top-level domain is
        // reserved and never resolves.
        QTest::addRow("connection refused") << "127.0.0.1" << closedPort() << "refused";
        QTest::addRow("name not resolved") << "no-such-host.invalid" << 22 << "no-such-host.invalid";
        // Fixture ports whose sshd offers no password method, or refuses session channels.
        QTest::addRow("no password method offered")
            << "127.0.0.1" << (m_server ? m_server->portWithoutPassword : 0) << "password authentication";
        QTest::addRow("session channel refused")
            << "127.0.0.1" << (m_server ? m_server->portWithoutSessions : 0) << "session channel";
        // Above the 65535 port limit, so the run must fail and name the number.
        QTest::addRow("port out of range") << "127.0.0.1" << 70000 << "70000";
    }
    void connectionFailures()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, mentions);
        // The fixture's credentials with the port of this row.
        SSHConfig config = m_server->config(port);
        config.host = host;
        const QString result = runChecked(config, QStringLiteral("echo should-not-run"));
        QVERIFY2(result.startsWith(kError) && result.contains(mentions, Qt::CaseInsensitive), qPrintable(result));
    }

    // The kind of each failure, which is what quorlen-table and later callers go by, and the
    // exit status where the command ran.
    void outcomeKinds_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<bool>("changedKey");
        QTest::addColumn<QString>("command");
        QTest::addColumn<RunFailure>("failure");
        QTest::addColumn<int>("status");
        // A status of -1 in a row means the outcome must carry no exit status.
        const int sshd = m_server ? m_server->port : 0;
        QTest::addRow("exit status kept") << sshd << false << false << "echo out; exit 3" << RunFailure::none << 3;
        QTest::addRow("exit status zero") << sshd << false << false << "true" << RunFailure::none << 0;
        // Output that looks like the error prefix is still a success, because the failure kind
        // comes from the outcome and not from the text.
        QTest::addRow("output that looks like a failure")
            << sshd << false << false << "echo '✗ SSH Error: no'" << RunFailure::none << 0;
        QTest::addRow("wrong password") << sshd << true << false << "true" << RunFailure::authentication << -1;
        QTest::addRow("changed host key") << sshd << false << true << "true" << RunFailure::hostKeyMismatch << -1;
        QTest::addRow("connection refused") << closedPort() << false << false << "true" << RunFailure::connection << -1;
        QTest::addRow("no password method")
            << (m_server ? m_server->portWithoutPassword : 0) << false << false << "true" << RunFailure::authentication << -1;
        QTest::addRow("session channel refused")
            << (m_server ? m_server->portWithoutSessions : 0) << false << false << "true" << RunFailure::refused << -1;
        QTest::addRow("malformed UTF-8") << sshd << false << false << "printf '\\377'" << RunFailure::decoding << -1;
    }
    void outcomeKinds()
    {
        QFETCH(int, port);
        QFETCH(bool, wrongPassword);
        QFETCH(bool, changedKey);
        QFETCH(QString, command);
        QFETCH(RunFailure, failure);
        QFETCH(int, status);
        if (changedKey)
            writeKnownHosts("[127.0.0.1]:" + QByteArray::number(port) + ' ' + kOtherEd25519 + '\n');
        SSHConfig config = m_server->config(port);
        if (wrongPassword)
            config.password += QStringLiteral("-wrong");
        const RunOutcome outcome = QCoro::waitFor(SSHService(RunDispatcher::targetOf(config)).runCommand(command));
        QVERIFY2(outcome.failure == failure, qPrintable(outcome.message));
        QCOMPARE(outcome.exitStatus, status < 0 ? std::nullopt : std::optional<int>(status));
        // The outcome records the command it ran as a one-item list.
        QCOMPARE(outcome.command, QStringList{command});
        if (failure == RunFailure::none)
            QVERIFY(outcome.message.isEmpty());
        else
            QVERIFY(!outcome.message.isEmpty() && outcome.standardOutput.isEmpty());
    }

    void firstConnectionRecordsTheHostOnce()
    {
        const QString sshDir = QFileInfo(m_knownHosts).absolutePath();
        // init removed HOME/.ssh, so this first run finds no known_hosts at all.
        QVERIFY(!QFileInfo::exists(sshDir));
        QSignalSpy recorded(HostKeyNotices::instance(), &HostKeyNotices::recorded);
        QCOMPARE(runChecked(m_server->config(), QStringLiteral("echo one")), QStringLiteral("one\n"));
        QCOMPARE(knownHostsContent(), m_server->knownHostsLine() + '\n');
        // The fingerprint that ssh-keygen shows for the server's key.
        QProcess keygen;
        keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                                     QStringLiteral("-f"), m_server->dir + QStringLiteral("/host_ed25519.pub")});
        QVERIFY(keygen.waitForFinished(10000));
        // ssh-keygen -l prints the bit count, the fingerprint, the comment and the type, separated
        // by spaces, so field 1 is the fingerprint.
        const QString fingerprint = QString::fromUtf8(keygen.readAllStandardOutput()).section(' ', 1, 1);
        QVERIFY2(fingerprint.startsWith("SHA256:"), qPrintable(fingerprint));
        // Waits with QTRY in case the signal arrives through the event loop.
        QTRY_COMPARE(recorded.size(), 1);
        const QString host = QStringLiteral("[127.0.0.1]:%1").arg(m_server->port);
        QCOMPARE(recorded.at(0), (QVariantList{host, fingerprint}));
        QCOMPARE(HostKeyNotices::text(host, fingerprint), QStringLiteral("New host key recorded for ") + host + ": " + fingerprint);
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        // HOME/.ssh must have owner read, write and search permission and none for group or
        // others.
        QCOMPARE(QFileInfo(sshDir).permissions() & (owner | others), owner);
        QCOMPARE(runChecked(m_server->config(), QStringLiteral("echo two")), QStringLiteral("two\n"));
        QCOMPARE(knownHostsContent(), m_server->knownHostsLine() + '\n');
        // Delivers any queued signal, so a second recording would show in the count below.
        QCoreApplication::processEvents();
        QCOMPARE(recorded.size(), 1);
    }

    // Each row: the known_hosts file before the run (%KEY% is the server's real key, %HOST% its
    // "[127.0.0.1]:port" name), whether the run goes on, and the file afterwards.
    void knownHosts_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QByteArray>("after");
        // The host's real entry. When it is already present, the file stays as it was.
        const QByteArray line = "%HOST% %KEY%\n";
        QTest::addRow("recorded: nothing added") << line << true << line;
        QTest::addRow("recorded under a hashed name: nothing added") << QByteArray("%HASHED% %KEY%\n") << true
                                                                     << QByteArray("%HASHED% %KEY%\n");
        QTest::addRow("recorded among others with a comment")
            << QByteArray("# mine\nexample.org " + kOtherEd25519 + "\n%HOST% %KEY%\n") << true
            << QByteArray("# mine\nexample.org " + kOtherEd25519 + "\n%HOST% %KEY%\n");
        // The old last line has no line break, so one is added before the new entry.
        QTest::addRow("other hosts kept, last line without a line break")
            << QByteArray("example.org " + kOtherEd25519) << true
            << QByteArray("example.org " + kOtherEd25519 + "\n%HOST% %KEY%\n");
        QTest::addRow("an entry without the port does not cover another port")
            << QByteArray("127.0.0.1 " + kOtherEd25519 + "\n") << true
            << QByteArray("127.0.0.1 " + kOtherEd25519 + "\n%HOST% %KEY%\n");
        QTest::addRow("changed key: refused") << QByteArray("%HOST% " + kOtherEd25519 + "\n") << false
                                              << QByteArray("%HOST% " + kOtherEd25519 + "\n");
        QTest::addRow("changed key under a hashed name: refused") << QByteArray("%HASHED% " + kOtherEd25519 + "\n")
                                                                  << false
                                                                  << QByteArray("%HASHED% " + kOtherEd25519 + "\n");
        // The file knows only an ECDSA key for the host, and the server shows ed25519. That counts
        // as a changed key, so the run is refused and nothing is added.
        QTest::addRow("only a key of another type recorded: refused") << QByteArray("%HOST% " + kOtherEcdsa + "\n")
                                                                      << false
                                                                      << QByteArray("%HOST% " + kOtherEcdsa + "\n");
        // A certificate authority's key signs host certificates; it is never the host's own key.
        QTest::addRow("the key as a @cert-authority: unknown host, recorded")
            << QByteArray("@cert-authority %HOST% %KEY%\n") << true << QByteArray("@cert-authority %HOST% %KEY%\n%HOST% %KEY%\n");
        QTest::addRow("@cert-authority for every host: unknown host, recorded")
            << QByteArray("@cert-authority * %KEY%\n") << true << QByteArray("@cert-authority * %KEY%\n%HOST% %KEY%\n");
    }
    void knownHosts()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, after);
        const QByteArray host = "[127.0.0.1]:" + QByteArray::number(m_server->port);
        for (QByteArray *text : {&before, &after}) {
            // The placeholders are filled in the same way in both the file before the run and the
            // file expected after it.
            text->replace("%HOST%", host).replace("%HASHED%", hashedName(host)).replace("%KEY%", m_server->hostKey);
        }
        writeKnownHosts(before);
        // Only a refused run is checked for a password in the sshd log.
        const QString result = runChecked(m_server->config(), QStringLiteral("echo ok"), !accepted);
        if (accepted) {
            QCOMPARE(result, QStringLiteral("ok\n"));
        } else {
            QVERIFY2(result.startsWith(kError) && result.contains("does not match"), qPrintable(result));
        }
        // Compared byte for byte: a refused run leaves the file as it was, and an accepted unknown
        // host gets exactly one line appended.
        QCOMPARE(knownHostsContent(), after);
    }

    // A key marked @revoked for the host ends the run before any login, whatever else the file
    // says, and the file stays as it was. Each row: the file (as in knownHosts), whether the key
    // counts as revoked there, and whether the run logs in with keys.
    void revokedHostKey_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("revoked");
        QTest::addColumn<bool>("keys");
        QTest::addRow("under the host's name") << QByteArray("@revoked %HOST% %KEY%\n") << true << false;
        QTest::addRow("under the host's name, key login") << QByteArray("@revoked %HOST% %KEY%\n") << true << true;
        QTest::addRow("under a hashed name") << QByteArray("@revoked %HASHED% %KEY%\n") << true << false;
        QTest::addRow("for every host") << QByteArray("@revoked * %KEY%\n") << true << false;
        QTest::addRow("by a pattern with the port") << QByteArray("@revoked [127.0.0.?]:* %KEY%\n") << true << false;
        QTest::addRow("in a list of names") << QByteArray("@revoked example.org,%HOST% %KEY%\n") << true << false;
        QTest::addRow("tabs and a comment") << QByteArray("@revoked\t%HOST%\t%KEY% old key\n") << true << false;
        QTest::addRow("and recorded as the host's key too") << QByteArray("%HOST% %KEY%\n@revoked %HOST% %KEY%\n") << true << false;
        QTest::addRow("among other entries, last line without a line break")
            << QByteArray("# keys\nexample.org " + kOtherEd25519 + "\n@revoked %HOST% %KEY%") << true << false;
        QTest::addRow("a name without the port does not cover another port")
            << QByteArray("@revoked 127.0.0.1 %KEY%\n") << false << false;
        // The negation leaves the host out even though * alone would match it.
        QTest::addRow("a negated name leaves the host out") << QByteArray("@revoked *,!%HOST% %KEY%\n") << false << false;
        QTest::addRow("another key revoked") << QByteArray("@revoked %HOST% " + kOtherEd25519 + "\n") << false << false;
        QTest::addRow("another host's key revoked") << QByteArray("@revoked example.org %KEY%\n") << false << false;
    }
    void revokedHostKey()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, revoked);
        QFETCH(bool, keys);
        if (keys) {
            // Installs the default key with its .pub and reaches the fixture's agent, so there are
            // keys that could be offered.
            installKeys({"id_ed25519", "id_ed25519"}, true);
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_server->agentSocket()));
        }
        const SSHConfig config = keys ? m_server->keyConfig() : m_server->config();
        // The host name carries the port of the chosen config, because key login uses its own
        // port.
        const QByteArray host = "[127.0.0.1]:" + QByteArray::number(config.port);
        before.replace("%HOST%", host).replace("%HASHED%", hashedName(host)).replace("%KEY%", m_server->hostKey);
        writeKnownHosts(before);
        const QString result = runChecked(config, QStringLiteral("echo ok"), revoked);
        if (!revoked) {
            QCOMPARE(result, QStringLiteral("ok\n"));
            return;
        }
        // The message names the key type, its SHA256 fingerprint and the file. It also says
        // whether a key or the password was held back.
        QVERIFY2(result.startsWith(kError + "Revoked host key: the ssh-ed25519 key SHA256:") && result.contains("is marked @revoked in " + m_knownHosts)
                     && result.contains(keys ? "No key was offered." : "The password was not sent."),
                 qPrintable(result));
        QCOMPARE(knownHostsContent(), before);
        // A second run checks the failure kind, which the text above does not show.
        const RunOutcome outcome = QCoro::waitFor(SSHService(RunDispatcher::targetOf(config)).runCommand("true"));
        QCOMPARE(outcome.failure, RunFailure::hostKeyRevoked);
    }

    // A known_hosts that is no regular file is never opened for reading: libssh would wait on a
    // FIFO for ever. The run ends at once, before it connects, and names the file.
    void knownHostsNotARegularFile_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addRow("a FIFO") << true;
        QTest::addRow("a directory") << false;
    }
    void knownHostsNotARegularFile()
    {
        QFETCH(bool, fifo);
        QVERIFY(QDir().mkpath(QFileInfo(m_knownHosts).absolutePath()));
        if (fifo)
            QVERIFY(::mkfifo(QFile::encodeName(m_knownHosts).constData(), 0600) == 0);
        else
            QVERIFY(QDir().mkpath(m_knownHosts));
        const qint64 logOffset = m_server->logSize();
        const QString result = runChecked(m_server->config(), QStringLiteral("echo ok"));
        QVERIFY2(result.startsWith(kError) && result.contains(m_knownHosts)
                     && result.contains(fifo ? "it is a FIFO, not a regular file" : "it is a directory, not a regular file"),
                 qPrintable(result));
        // A port of 0 means sshd logged no connection since the offset, so the run ended before it
        // connected.
        QCOMPARE(m_server->clientPortSince(logOffset), 0);
        QVERIFY(!QFileInfo(m_knownHosts).isFile()); // nothing was recorded in its place
    }

    // Key files are opened only when they are regular files: a FIFO in their place never blocks
    // the run. Each row: the FIFO's name in HOME/.ssh, the chosen key file, and the failure.
    void keyFilesThatAreFifos_data()
    {
        QTest::addColumn<QString>("fifo");
        QTest::addColumn<QString>("identityFile");
        QTest::addColumn<RunFailure>("failure");
        // A FIFO at id_ed25519.pub does not block the run: the private key is read and the login
        // goes through. A FIFO as the chosen key leaves no key to offer, so the run fails
        // authentication.
        QTest::addRow("id_ed25519.pub: the private key is read instead") << "id_ed25519.pub" << "" << RunFailure::none;
        QTest::addRow("the chosen key file") << "work" << "~/.ssh/work" << RunFailure::authentication;
        QTest::addRow("the chosen key's .pub") << "work.pub" << "~/.ssh/work" << RunFailure::none;
    }
    void keyFilesThatAreFifos()
    {
        QFETCH(QString, fifo);
        QFETCH(QString, identityFile);
        QFETCH(RunFailure, failure);
        installKeys({"id_ed25519", "id_ed25519"}, false);
        const QString sshDir = QFileInfo(m_knownHosts).absolutePath();
        // Unless the FIFO takes its place, "work" is a real copy of the fixture key.
        if (fifo != QLatin1String("work"))
            QVERIFY(QFile::copy(m_server->keyPath("id_ed25519"), sshDir + "/work"));
        QVERIFY(::mkfifo(QFile::encodeName(sshDir + '/' + fifo).constData(), 0600) == 0);
        const SSHConfig config = m_server->keyConfig(identityFile);
        // Records the server's real key for the key port, so the run goes straight to the login.
        writeKnownHosts("[127.0.0.1]:" + QByteArray::number(config.port) + ' ' + m_server->hostKey + '\n');
        const RunOutcome outcome = QCoro::waitFor(SSHService(RunDispatcher::targetOf(config)).runCommand("echo in"));
        QVERIFY2(outcome.failure == failure, qPrintable(outcome.message));
        if (failure == RunFailure::none)
            QCOMPARE(outcome.standardOutput, QByteArray("in\n"));
        // No row, FIFO or not, may leave a connection open.
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(int(config.port)), 0);
    }

    // Key login against the port that takes keys alone. Each row: whether the fixture's agent is
    // reachable, keys copied into HOME/.ssh (default name, fixture key, ...), whether their .pub
    // files come along, the chosen key file (%KEYS% the fixture's key directory), the passphrase,
    // and the failure expected (none: the command runs) with a word of its message.
    void keyLogin_data()
    {
        QTest::addColumn<QString>("agent"); // SSH_AUTH_SOCK, %AGENT% the fixture's agent
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("withPublic");
        QTest::addColumn<QString>("identityFile");
        QTest::addColumn<QString>("passphrase");
        QTest::addColumn<RunFailure>("failure");
        QTest::addColumn<QString>("mentions");
        // The passphrase of the fixture's encrypted id_rsa.
        const QString rightPassphrase = m_server ? m_server->keyPassphrase : QString();
        const QStringList none;
        QTest::addRow("agent alone") << "%AGENT%" << none << true << "" << "" << RunFailure::none << "";
        QTest::addRow("default ed25519") << "" << QStringList{"id_ed25519", "id_ed25519"} << true << "" << ""
                                         << RunFailure::none << "";
        QTest::addRow("default ecdsa without its .pub") << "" << QStringList{"id_ecdsa", "id_ecdsa"} << false << ""
                                                        << "" << RunFailure::none << "";
        // The first default file holds a key the server refuses. The run must go on to id_ecdsa
        // and log in with it.
        QTest::addRow("refused default key, then the next default")
            << "" << QStringList{"id_ed25519", "stranger_ed25519", "id_ecdsa", "id_ecdsa"} << true << "" << ""
            << RunFailure::none << "";
        QTest::addRow("agent first: no passphrase asked for the encrypted default")
            << "%AGENT%" << QStringList{"id_rsa", "id_rsa"} << true << "" << "" << RunFailure::none << "";
        QTest::addRow("chosen encrypted key with its passphrase")
            << "" << none << true << "%KEYS%/id_rsa" << rightPassphrase << RunFailure::none << "";
        QTest::addRow("chosen encrypted key without a passphrase")
            << "" << none << true << "%KEYS%/id_rsa" << "" << RunFailure::passphrase << "%KEYS%/id_rsa";
        QTest::addRow("chosen encrypted key with a wrong passphrase")
            << "" << none << true << "%KEYS%/id_rsa" << "not-it" << RunFailure::passphrase << "wrong";
        // Without its .pub, the encrypted default fails with a passphrase failure that names
        // id_rsa. With the passphrase it logs in.
        QTest::addRow("encrypted default key without its .pub needs the passphrase")
            << "" << QStringList{"id_rsa", "id_rsa"} << false << "" << "" << RunFailure::passphrase << "id_rsa";
        QTest::addRow("encrypted default key without its .pub, with the passphrase")
            << "" << QStringList{"id_rsa", "id_rsa"} << false << "" << rightPassphrase << RunFailure::none << "";
        // "~" in the chosen path stands for HOME.
        QTest::addRow("chosen key under ~") << "" << QStringList{"work", "id_ed25519"} << false << "~/.ssh/work" << ""
                                            << RunFailure::none << "";
        QTest::addRow("wrong key refused") << "" << none << true << "%KEYS%/stranger_ed25519" << ""
                                           << RunFailure::authentication << "none of the keys";
        // A chosen key file replaces the defaults: the accepted id_ed25519 in HOME/.ssh is not
        // tried.
        QTest::addRow("chosen key file only, default keys not tried")
            << "" << QStringList{"id_ed25519", "id_ed25519"} << true << "%KEYS%/stranger_ed25519" << ""
            << RunFailure::authentication << "none of the keys";
        QTest::addRow("chosen key file missing") << "" << none << true << "%KEYS%/missing" << ""
                                                 << RunFailure::authentication << "does not exist";
        // A dead agent socket does not end the run. The default key is tried after it.
        QTest::addRow("an agent socket that is gone, then the default key")
            << "/nonexistent/agent.sock" << QStringList{"id_ed25519", "id_ed25519"} << true << "" << "" << RunFailure::none << "";
        QTest::addRow("no agent and no key files") << "" << none << true << "" << "" << RunFailure::authentication
                                                   << "no ssh-agent";
    }
    void keyLogin()
    {
        QFETCH(QString, agent);
        QFETCH(QStringList, installed);
        QFETCH(bool, withPublic);
        QFETCH(QString, identityFile);
        QFETCH(QString, passphrase);
        QFETCH(RunFailure, failure);
        QFETCH(QString, mentions);
        // The directory of any fixture key path, used to fill in %KEYS%.
        const QString keys = QFileInfo(m_server->keyPath("x")).absolutePath();
        identityFile.replace("%KEYS%", keys);
        mentions.replace("%KEYS%", keys);
        installKeys(installed, withPublic);
        // Only rows that name an agent set SSH_AUTH_SOCK. init cleared it for the others.
        if (!agent.isEmpty())
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(agent.replace("%AGENT%", m_server->agentSocket())));
        SSHConfig config = m_server->keyConfig(identityFile);
        // In these rows the password field carries the key passphrase.
        config.password = passphrase;
        const RunOutcome outcome = QCoro::waitFor(SSHService(RunDispatcher::targetOf(config)).runCommand("echo in"));
        QVERIFY2(outcome.failure == failure, qPrintable(outcome.message));
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(int(config.port)), 0);
        if (failure == RunFailure::none) {
            QCOMPARE(outcome.standardOutput, QByteArray("in\n"));
            return;
        }
        QVERIFY2(outcome.message.contains(mentions), qPrintable(outcome.message));
        if (!passphrase.isEmpty())
            QVERIFY(!outcome.message.contains(passphrase));
        if (failure == RunFailure::passphrase)
            QVERIFY2(outcome.keyFile.endsWith("/id_rsa"), qPrintable(outcome.keyFile));
    }

    // A changed host key ends the run before the agent or any key file is offered: sshd logs
    // no login attempt of the connection at all.
    void changedHostKeyOffersNoKey()
    {
        installKeys({"id_ed25519", "id_ed25519"}, true);
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_server->agentSocket()));
        const SSHConfig config = m_server->keyConfig();
        writeKnownHosts("[127.0.0.1]:" + QByteArray::number(config.port) + ' ' + kOtherEd25519 + '\n');
        // The refusal must come before any key is offered. runChecked's log check finds no line of
        // the user for the connection.
        const QString result = runChecked(config, QStringLiteral("echo ok"), true);
        QVERIFY2(result.startsWith(kError) && result.contains("does not match") && result.contains("No key was offered"),
                 qPrintable(result));
        const qint64 offset = m_server->logSize();
        // The same connection with the key recorded does log its publickey login, so the
        // check above looks at lines that would be there.
        writeKnownHosts("[127.0.0.1]:" + QByteArray::number(config.port) + ' ' + m_server->hostKey + '\n');
        QCOMPARE(run(config, QStringLiteral("echo ok")), QStringLiteral("ok\n"));
        const int clientPort = m_server->clientPortSince(offset, int(config.port));
        // A publickey line does appear once the key matches. This shows that the log records key
        // logins, so the check above had lines to find.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->linesOfClient(offset, clientPort).filter("publickey").isEmpty(), 20000);
    }

    // Without a place to record the key, the first connection does not go on to the login.
    void unwritableKnownHostsRefused()
    {
        const QString sshDir = QFileInfo(m_knownHosts).absolutePath();
        QFile blocker(sshDir);
        // A plain file where HOME/.ssh should be, so the directory cannot be created. init removes
        // it for the next test.
        QVERIFY(blocker.open(QIODevice::WriteOnly));    // a file where the directory should be
        blocker.close();
        const QString result = runChecked(m_server->config(), QStringLiteral("echo ok"), true);
        QVERIFY2(result.startsWith(kError) && result.contains(m_knownHosts), qPrintable(result));
    }

    // The handshake limit ends with the login: a command quieter than the limit still delivers.
    void handshakeLimitDoesNotTimeTheCommand()
    {
        trustServer();
        SSHService service(RunDispatcher::targetOf(m_server->config()));
        // The limit is 2 s and the command is quiet for 5 s. The run must succeed because the
        // limit stops applying once the login is done.
        service.setHandshakeTimeout(std::chrono::seconds(2));
        QCOMPARE(resultOf(service.runCommand(QStringLiteral("sleep 5; echo done"))), QStringLiteral("done\n"));
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(m_server->port), 0);
    }

    // Cancel asks the server to signal the command before it closes: nothing of it stays on
    // the server, whether the shell runs the command itself or waits for it. A command that the
    // signal does not end is left behind, and the run says so.
    void cancelDuringRemoteCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("keys");
        QTest::addColumn<QString>("result");
        const QString cancelled = QStringLiteral("Cancelled");
        // The second column is the pgrep pattern that shows the remote command still running. For
        // the shell rows it is a word that only the shell's command line holds.
        QTest::addRow("a shell waiting for its command") << "sleep 30; echo cancel-me" << "cancel-me" << false << cancelled;
        QTest::addRow("a lone sleep 300") << "sleep 300" << "sleep 300" << false << cancelled;
        QTest::addRow("a pipeline, key login") << "sleep 300 | cat" << "sleep 300" << true << cancelled;
        // trap '' TERM makes the shell ignore the signal, so the run ends but reports that the
        // command may still be running.
        QTest::addRow("a command that ignores TERM")
            << "trap '' TERM; sleep 300; echo ignores-term" << "ignores-term" << false
            << "Cancelled (the server did not stop the remote command on request; it may still be running)";
    }
    void cancelDuringRemoteCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, running);
        QFETCH(bool, keys);
        QFETCH(QString, result);
        // Key login here goes through the agent alone, because no key files are installed.
        if (keys)
            qputenv("SSH_AUTH_SOCK", QFile::encodeName(m_server->agentSocket()));
        const SSHConfig config = keys ? m_server->keyConfig() : m_server->config();
        writeKnownHosts("[127.0.0.1]:" + QByteArray::number(config.port) + ' ' + m_server->hostKey + '\n');
        auto cancel = std::make_shared<Cancellation>();
        SSHService service(RunDispatcher::targetOf(config));
        QCoro::Task<RunOutcome> task = service.runCommand(command, cancel);
        // Waits until the remote command really runs, so the cancel hits the command and not the
        // handshake.
        QTRY_VERIFY_WITH_TIMEOUT(remoteProcessRuns(running), 20000);
        cancel->cancel();
        QCOMPARE(resultOf(std::move(task)), result);
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(int(config.port)), 0);
        // Only the TERM-ignoring row leaves processes behind. They are killed by pid with SIGKILL,
        // which cannot be ignored.
        if (result != QLatin1String("Cancelled")) {
            QVERIFY(remoteProcessRuns(running));
            // What the signal left behind, ended by its ids so later cases start clean.
            for (int pid : m_server->userProcesses("ignores-term") + m_server->userProcesses("sleep 300"))
                ::kill(pid, SIGKILL);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!remoteProcessRuns(running), 10000);
        // No sleep of the test user may survive, including the sleep under a shell that was
        // killed.
        QTRY_VERIFY_WITH_TIMEOUT(!remoteProcessRuns("sleep "), 10000);
    }

    void connectionLostDuringRemoteCommand()
    {
        trustServer();
        SSHService service(RunDispatcher::targetOf(m_server->config()));
        QCoro::Task<RunOutcome> task = service.runCommand(QStringLiteral("sleep 30; echo lose-me"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->userProcesses("lose-me").isEmpty(), 20000);
        // The server process that serves the session, as the test user.
        const QList<int> servers = m_server->userProcesses("@notty");
        QVERIFY(!servers.isEmpty());
        for (int pid : servers)
            ::kill(pid, SIGKILL);
        const QString result = resultOf(std::move(task));
        // A lost connection is a failure, not a success with partial output, and it still leaves
        // no connection open.
        QVERIFY2(result.startsWith(kError), qPrintable(result));
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(m_server->port), 0);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(SshServiceTest)
#include "ssh_service_test.moc"
