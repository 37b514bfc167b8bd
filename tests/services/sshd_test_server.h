#pragma once

// The loopback sshd that sshd_fixture.sh starts for the SSH tests, as the tests see it: its ports,
// the test user and password, its host key and log, and a look at this process's connections.

#include "models/ssh_config.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class SshdTestServer {
public:
#ifdef QUORLEN_SSHD_DIR
    // The fixture's sshd of this build's tests (quorlen_qtest SSHD).
    static std::optional<SshdTestServer> load(QString *skipReason)
    {
        return load(QStringLiteral(QUORLEN_SSHD_DIR), skipReason);
    }
#endif

    // The sshd that sshd_fixture.sh started in dir; std::nullopt with the reason when it could not
    // start one (no root) or has not.
    static std::optional<SshdTestServer> load(const QString &dir, QString *skipReason)
    {
        if (dir.isEmpty()) {
            *skipReason = QStringLiteral("no sshd folder given");
            return std::nullopt;
        }
        if (const QByteArray skip = read(dir + QStringLiteral("/skip")); !skip.isEmpty()) {
            *skipReason = QString::fromUtf8(skip.trimmed());
            return std::nullopt;
        }
        if (!QFile::exists(dir + QStringLiteral("/ready"))) {
            *skipReason = QStringLiteral("sshd is not running: run this test through ctest (fixture sshd_start)");
            return std::nullopt;
        }
        SshdTestServer server;
        server.dir = dir;
        server.user = QString::fromUtf8(read(dir + QStringLiteral("/user")).trimmed());
        server.password = QString::fromUtf8(read(dir + QStringLiteral("/password")));
        server.uid = read(dir + QStringLiteral("/uid")).trimmed().toUInt();
        server.port = read(dir + QStringLiteral("/port")).trimmed().toInt();
        server.portWithoutPassword = read(dir + QStringLiteral("/port_nopassword")).trimmed().toInt();
        server.portWithoutSessions = read(dir + QStringLiteral("/port_nosession")).trimmed().toInt();
        // "ssh-ed25519 AAAA... comment" -> "ssh-ed25519 AAAA..."
        const QList<QByteArray> key = read(dir + QStringLiteral("/host_ed25519.pub")).trimmed().split(' ');
        server.hostKey = key.value(0) + ' ' + key.value(1);
        server.keyPassphrase = QString::fromUtf8(read(dir + QStringLiteral("/key_passphrase")));
        return server;
    }

    SSHConfig config(int atPort = 0) const
    {
        SSHConfig c;
        c.name = QStringLiteral("test");
        c.host = QStringLiteral("127.0.0.1");
        c.username = user;
        c.password = password;
        c.port = atPort ? atPort : port;
        return c;
    }

    // An entry with key login at the port that takes keys alone; identityFile as given.
    SSHConfig keyConfig(const QString &identityFile = {}) const
    {
        SSHConfig c = config(portWithoutPassword);
        c.password.clear();
        c.login = SSHConfig::Login::keys;
        c.identityFile = identityFile;
        return c;
    }

    // The client key files: id_ed25519, id_ecdsa, id_rsa (encrypted with keyPassphrase) and
    // agent_ed25519 are authorized, stranger_ed25519 is not.
    QString keyPath(const QString &name) const { return dir + QStringLiteral("/keys/") + name; }
    // The fixture's ssh-agent, which holds agent_ed25519.
    QString agentSocket() const { return dir + QStringLiteral("/agent.sock"); }

    // The listeners that "sshd_fixture.sh many" started beside it: the same user, host key and
    // agent on every address 127.0.0.1 to 127.0.0.count, at one port. std::nullopt with the reason
    // when it could not start them.
    struct Many {
        int port = 0;
        int count = 0;
    };
    std::optional<Many> many(QString *skipReason) const
    {
        const QString manyDir = dir + QStringLiteral("/many");
        if (const QByteArray skip = read(manyDir + QStringLiteral("/skip")); !skip.isEmpty()) {
            *skipReason = QString::fromUtf8(skip.trimmed());
            return std::nullopt;
        }
        if (!QFile::exists(manyDir + QStringLiteral("/ready"))) {
            *skipReason = QStringLiteral("the sshd on many loopback addresses is not running (fixture sshd_many)");
            return std::nullopt;
        }
        return Many{read(manyDir + QStringLiteral("/port")).trimmed().toInt(), read(manyDir + QStringLiteral("/count")).trimmed().toInt()};
    }

    // The known_hosts line that a first connection to the main port writes.
    QByteArray knownHostsLine() const { return "[127.0.0.1]:" + QByteArray::number(port) + ' ' + hostKey; }

    QString logPath() const { return dir + QStringLiteral("/sshd.log"); }
    qint64 logSize() const { return QFileInfo(logPath()).size(); }
    QString logSince(qint64 offset) const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(offset);
        return QString::fromUtf8(file.readAll());
    }

    // The client port of the first connection to the main port (or serverPort) logged after
    // offset, or 0.
    int clientPortSince(qint64 offset, int serverPort = 0) const
    {
        const int port = serverPort ? serverPort : this->port;
        static const QRegularExpression connection(QStringLiteral(R"(Connection from \S+ port (\d+) on \S+ port (\d+))"));
        for (const QString &line : logSince(offset).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = connection.match(line);
            if (m.hasMatch() && m.captured(2).toInt() == port)
                return m.captured(1).toInt();
        }
        return 0;
    }

    // The log lines of one client connection.
    QStringList linesOfClient(qint64 offset, int clientPort) const
    {
        const QRegularExpression own(QStringLiteral(R"(port %1\b)").arg(clientPort));
        return logSince(offset).split(QLatin1Char('\n')).filter(own);
    }

    // Whether sshd has logged the end of that connection (after any authentication lines).
    bool clientGone(qint64 offset, int clientPort) const
    {
        static const QRegularExpression end(QStringLiteral("Connection closed|Disconnected from|Connection reset"));
        return !linesOfClient(offset, clientPort).filter(end).isEmpty();
    }

    // TCP connections of this process to the given port (sockets in TIME_WAIT hold none).
    static int connectionsOfThisProcessTo(int remotePort)
    {
        QSet<QByteArray> inodes;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.contains(QLatin1String("socket:[")))
                inodes.insert(target.section(QLatin1Char('['), 1).chopped(1).toLatin1());
        }
        int count = 0;
        for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
            const QList<QByteArray> lines = read(QString::fromLatin1(table)).split('\n');
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QList<QByteArray> fields = lines[i].simplified().split(' ');
                if (fields.size() < 10)
                    continue;
                const int port = fields[2].mid(fields[2].indexOf(':') + 1).toInt(nullptr, 16);
                if (port == remotePort && inodes.contains(fields[9]))
                    ++count;
            }
        }
        return count;
    }

    // The pids of the test user's processes whose command line holds needle.
    QList<int> userProcesses(const QByteArray &needle) const
    {
        QList<int> pids;
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &pid : proc.entryList(QDir::Dirs)) {
            if (pid.toInt() <= 0 || processUid(pid) != uid)
                continue;
            if (read(proc.filePath(pid) + QStringLiteral("/cmdline")).replace('\0', ' ').contains(needle))
                pids.append(pid.toInt());
        }
        return pids;
    }

    QString dir;
    QString user;
    QString password;
    uint uid = 0;
    int port = 0;
    int portWithoutPassword = 0;
    int portWithoutSessions = 0;
    QByteArray hostKey;
    QString keyPassphrase;

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static uint processUid(const QString &pid)
    {
        for (const QByteArray &line : read(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
            if (line.startsWith("Uid:"))
                return line.simplified().split(' ').value(1).toUInt();
        }
        return uint(-1);
    }
};
