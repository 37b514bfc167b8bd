#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray raiseRequest = QByteArrayLiteral("raise\n");
const QByteArray raisedAnswer = QByteArrayLiteral("raised\n");

// How long a later copy keeps trying while the lock's holder is still starting to listen.
constexpr int startingGraceMs = 5000;
// How long it waits for the running copy's event loop to answer; a busy copy still gets the
// request later, as it stays in the socket.
constexpr int answerTimeoutMs = 10000;
constexpr int retryPauseMs = 50;

void warn(const QString &text)
{
    std::fprintf(stderr, "quorlen: %s\n", qUtf8Printable(text));
}

// The folder is private to its user: it holds every command line that was run.
void makeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        warn(QStringLiteral("cannot create %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
}

bool fitsSocketAddress(const QString &path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent),
      m_folder(std::move(dataFolder)),
      m_lock(m_folder + QStringLiteral("/quorlen.lock"))
{
    // A lock is stale only when the process that wrote it is gone, never because of its age:
    // a copy may run for weeks.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The server first, so that no copy finds the socket after the lock is free.
    delete m_server;
    m_server = nullptr;
}

QString SingleInstance::socketPath(const QString &dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    const QString folder = canonical.isEmpty() ? QFileInfo(dataFolder).absoluteFilePath() : canonical;
    const QString inFolder = folder + QStringLiteral("/quorlen.socket");
    if (fitsSocketAddress(inFolder))
        return inFolder;
    // Named after the folder, so copies on different folders never meet.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("quorlen-%1-%2.socket").arg(::getuid()).arg(QString::fromLatin1(digest));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && fitsSocketAddress(runtime + u'/' + name))
        return runtime + u'/' + name;
    const QString temporary = QDir::tempPath() + u'/' + name;
    return fitsSocketAddress(temporary) ? temporary : QStringLiteral("/tmp/") + name;
}

SingleInstance::Outcome SingleInstance::start()
{
    makeFolder(m_folder);
    m_socketPath = socketPath(m_folder);

    QDeadlineTimer grace(startingGraceMs);
    for (;;) {
        if (m_lock.tryLock(0)) {
            _listen();
            return Outcome::First;
        }
        const QLockFile::LockError error = m_lock.error();
        const Answer answer = _askToRaise(answerTimeoutMs);
        if (answer == Answer::Busy)
            warn(QStringLiteral("the running copy has not answered yet; its window comes to the front when it does"));
        if (answer != Answer::Nobody)
            return Outcome::Raised;
        if (error != QLockFile::LockFailedError) {
            // No lock to be had at all (a folder that cannot be written): saves fail there as
            // well, so running without the guard loses nothing.
            warn(QStringLiteral("cannot lock %1; running without the one-copy guard").arg(m_lock.fileName()));
            return Outcome::First;
        }
        if (grace.hasExpired())
            break;
        QThread::msleep(retryPauseMs);
    }

    // The holder's process id is alive but nobody listens: a zombie, or the id now belongs to
    // another process. Its lock is free once no process keeps the file locked.
    if (m_lock.removeStaleLockFile() && m_lock.tryLock(0)) {
        _listen();
        return Outcome::First;
    }
    warn(QStringLiteral("another copy (%1) uses %2 but does not answer on %3")
             .arg(_holderText(), QDir::toNativeSeparators(m_folder), m_socketPath));
    return Outcome::Unreachable;
}

SingleInstance::Answer SingleInstance::_askToRaise(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(1000))
        return Answer::Nobody;
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(1000))
        return Answer::Nobody;
    QByteArray answer;
    QDeadlineTimer deadline(timeoutMs);
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            // Closed without an answer: that copy is ending, and its lock is about to be free.
            return socket.state() == QLocalSocket::ConnectedState ? Answer::Busy : Answer::Nobody;
        answer += socket.readAll();
    }
    return answer == raisedAnswer ? Answer::Raised : Answer::Nobody;
}

void SingleInstance::_listen()
{
    m_server = new QLocalServer(this);
    // Only this user may connect where the folder's own permissions do not already say so.
    if (!m_socketPath.startsWith(QFileInfo(m_folder).canonicalFilePath() + u'/'))
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file left here belongs to a copy that was killed.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        warn(QStringLiteral("cannot listen on %1: %2; a later copy will not find this one")
                 .arg(m_socketPath, m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *client = m_server->nextPendingConnection())
            _serve(client);
    });
}

void SingleInstance::_serve(QLocalSocket *client)
{
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
        if (!client->canReadLine()) {
            if (client->bytesAvailable() > raiseRequest.size())
                client->abort();
            return;
        }
        if (client->readLine() == raiseRequest) {
            emit raiseRequested();
            client->write(raisedAnswer);
        }
        client->disconnectFromServer();
    });
}

QString SingleInstance::_holderText() const
{
    qint64 pid = 0;
    if (!m_lock.getLockInfo(&pid, nullptr, nullptr))
        return QStringLiteral("unknown process");
    return QStringLiteral("process %1").arg(pid);
}
