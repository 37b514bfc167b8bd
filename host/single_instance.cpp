#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/socket.h>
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
// A later copy sends its request as soon as it is connected: a client still silent (or halfway
// through its line) after this long is dropped, so idle connections cannot pile up.
constexpr int idleClientMs = 3000;
// Clients served at once; further ones wait in the socket's queue. The descriptors of a window
// are for its commands and connections.
constexpr int maxClients = 16;
// After a failure to take a connection (no descriptor free): the pause before the next try.
constexpr int acceptRetryMs = 200;

void warn(const QString &text)
{
    std::fprintf(stderr, "quorlen: %s\n", qUtf8Printable(text));
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder is private to its user: it holds every command line that was run.
void makeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return;
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        warn(QStringLiteral("cannot create %1: %2").arg(folder, errorText(errno)));
}

bool fitsSocketAddress(const QString &path)
{
    return QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

// The user at the other end of a connected local socket, if the system tells it.
std::optional<uid_t> peerUser(int fd)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return std::nullopt;
    return peer.uid;
}

// The temporary folder is everyone's: another user may have made the name first, as a folder,
// a link or a socket of their own. The folder is used only when it is this user's, 0700 and no
// link; otherwise the reason.
std::optional<QString> checkPrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) == 0)
        ::chmod(path.constData(), 0700); // whatever the umask
    else if (errno != EEXIST)
        return QStringLiteral("it cannot be made: %1").arg(errorText(errno));
    struct stat status;
    if (::lstat(path.constData(), &status) != 0)
        return errorText(errno);
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("it is not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to uid %1").arg(status.st_uid);
    if ((status.st_mode & 07777) != 0700)
        return QStringLiteral("its mode is %1, not 0700").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

// One client of the running copy: its request line is read without blocking, answered, and the
// connection closed; a client that takes too long, sends too much or goes away is dropped.
class Client : public QObject {
public:
    Client(int fd, std::function<void()> raise, QObject *parent)
        : QObject(parent), m_fd(fd), m_raise(std::move(raise)), m_readable(fd, QSocketNotifier::Read)
    {
        connect(&m_readable, &QSocketNotifier::activated, this, &Client::read);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, &Client::end);
        m_idle.start(idleClientMs);
    }
    ~Client() override { closeSocket(); }

private:
    void read()
    {
        char buffer[64];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got <= 0)
                return end();
            m_line.append(buffer, got);
            const qsizetype newline = m_line.indexOf('\n');
            if (newline >= 0) {
                if (m_line.left(newline + 1) == raiseRequest) {
                    m_raise();
                    // A few bytes into an empty socket buffer: never blocks, never raises SIGPIPE.
                    ::send(m_fd, raisedAnswer.constData(), size_t(raisedAnswer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
                }
                return end();
            }
            if (m_line.size() >= raiseRequest.size())
                return end();
        }
    }

    void end()
    {
        closeSocket();
        deleteLater();
    }

    void closeSocket()
    {
        if (m_fd < 0)
            return;
        m_readable.setEnabled(false); // before the descriptor's number can be reused
        m_idle.stop();
        ::close(m_fd);
        m_fd = -1;
    }

    int m_fd;
    std::function<void()> m_raise;
    QByteArray m_line;
    QSocketNotifier m_readable;
    QTimer m_idle;
};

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
    // The socket first, so that no copy finds it after the lock is free.
    if (m_listener < 0)
        return;
    delete m_acceptor;
    m_acceptor = nullptr;
    ::close(m_listener);
    m_listener = -1;
    // Only the socket this copy made: never one that took its place.
    const QByteArray path = QFile::encodeName(m_place.path);
    struct stat status;
    if (::lstat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_dev == m_socketDevice
        && status.st_ino == m_socketInode)
        ::unlink(path.constData());
}

SingleInstance::SocketPlace SingleInstance::socketPlace(const QString &dataFolder)
{
    const QString canonical = QFileInfo(dataFolder).canonicalFilePath();
    const QString folder = canonical.isEmpty() ? QFileInfo(dataFolder).absoluteFilePath() : canonical;
    const QString inFolder = folder + QStringLiteral("/quorlen.socket");
    if (fitsSocketAddress(inFolder))
        return {inFolder, {}};
    // Named after the folder, so copies on different folders never meet.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("quorlen-%1-%2.socket").arg(::geteuid()).arg(QString::fromLatin1(digest));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && fitsSocketAddress(runtime + u'/' + name))
        return {runtime + u'/' + name, {}};
    const QString own = QStringLiteral("/quorlen-%1").arg(::geteuid());
    QString privateFolder = QDir::tempPath() + own;
    if (!fitsSocketAddress(privateFolder + u'/' + name))
        privateFolder = QStringLiteral("/tmp") + own;
    return {privateFolder + u'/' + name, privateFolder};
}

SingleInstance::Outcome SingleInstance::start()
{
    makeFolder(m_folder);
    m_place = socketPlace(m_folder);
    if (!m_place.privateFolder.isEmpty()) {
        if (const std::optional<QString> problem = checkPrivateFolder(m_place.privateFolder)) {
            warn(QStringLiteral("not using %1 for the one-copy socket: %2; it must be a folder of uid %3 with mode 0700")
                     .arg(m_place.privateFolder, *problem)
                     .arg(::geteuid()));
            m_socketUsable = false;
        }
    }

    QDeadlineTimer grace(startingGraceMs);
    for (;;) {
        if (_tryLock()) {
            _listen();
            return Outcome::first;
        }
        const QLockFile::LockError error = m_lock.error();
        const Answer answer = _askToRaise(answerTimeoutMs);
        if (answer == Answer::busy)
            warn(QStringLiteral("the running copy has not answered yet; its window comes to the front when it does"));
        if (answer == Answer::raised || answer == Answer::busy)
            return Outcome::raised;
        if (error != QLockFile::LockFailedError) {
            // No lock to be had at all (a folder that cannot be written): saves fail there as
            // well, so running without the guard loses nothing.
            warn(QStringLiteral("cannot lock %1; running without the one-copy guard").arg(m_lock.fileName()));
            return Outcome::first;
        }
        if (grace.hasExpired())
            break;
        QThread::msleep(retryPauseMs);
    }

    // The holder's process id is alive but nobody listens: a zombie, or the id now belongs to
    // another process. Its lock is free once no process keeps the file locked.
    if (m_lock.removeStaleLockFile() && _tryLock()) {
        _listen();
        return Outcome::first;
    }
    warn(QStringLiteral("another copy (%1) uses %2 but does not answer on %3")
             .arg(_holderText(), QDir::toNativeSeparators(m_folder), m_place.path));
    return Outcome::unreachable;
}

bool SingleInstance::_tryLock()
{
    // QLockFile makes the file 0666 less the umask. This runs before the window, while no thread
    // of the program makes files, so the process's umask can be narrowed for that moment.
    const mode_t umask = ::umask(077);
    const bool locked = m_lock.tryLock(0);
    ::umask(umask);
    return locked;
}

SingleInstance::Answer SingleInstance::_askToRaise(int timeoutMs)
{
    if (!m_socketUsable)
        return Answer::nobody;
    QLocalSocket socket;
    socket.connectToServer(m_place.path);
    if (!socket.waitForConnected(1000))
        return Answer::nobody;
    // Whoever listens there must be this user: an answer from anyone else means nothing.
    const std::optional<uid_t> peer = peerUser(int(socket.socketDescriptor()));
    if (peer != ::geteuid()) {
        if (peer && peer != m_stranger) {
            m_stranger = *peer;
            warn(QStringLiteral("%1 is held by another user (uid %2); its answer is not believed").arg(m_place.path).arg(*peer));
        }
        return Answer::stranger;
    }
    socket.write(raiseRequest);
    if (!socket.waitForBytesWritten(1000))
        return Answer::nobody;
    QByteArray answer;
    QDeadlineTimer deadline(timeoutMs);
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            // Closed without an answer: that copy is ending, and its lock is about to be free.
            return socket.state() == QLocalSocket::ConnectedState ? Answer::busy : Answer::nobody;
        answer += socket.readAll();
    }
    return answer == raisedAnswer ? Answer::raised : Answer::nobody;
}

void SingleInstance::_listen()
{
    if (!m_socketUsable) {
        warn(QStringLiteral("a later copy will not find this one"));
        return;
    }
    const QByteArray path = QFile::encodeName(m_place.path);
    const auto fail = [this](const char *step, int error) {
        warn(QStringLiteral("cannot %1 %2: %3; a later copy will not find this one")
                 .arg(QLatin1String(step), m_place.path, errorText(error)));
    };
    // We hold the lock, so a socket file left here belongs to a copy that was killed. Nothing
    // but a socket is removed.
    struct stat status;
    if (::lstat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(path.constData());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail("listen on", errno);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        return fail("listen on", error);
    }
    // bind() makes the file with the umask's mode. Nobody can connect before listen(), so
    // narrowed here it is 0600 before the first connection.
    if (::chmod(path.constData(), 0600) != 0 || ::lstat(path.constData(), &status) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.constData());
        return fail("listen on", error);
    }
    m_listener = fd;
    m_socketDevice = status.st_dev;
    m_socketInode = status.st_ino;
    m_acceptor = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_acceptor, &QSocketNotifier::activated, this, &SingleInstance::_accept);
}

void SingleInstance::_accept()
{
    while (m_clients < maxClients) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: the connection stays queued. Try again shortly (or
            // when a client ends) rather than spin on it, and never give the socket up.
            if (!m_acceptFailing)
                warn(QStringLiteral("cannot take a connection on %1: %2; trying again").arg(m_place.path, errorText(errno)));
            m_acceptFailing = true;
            m_acceptor->setEnabled(false);
            QTimer::singleShot(acceptRetryMs, m_acceptor, [notifier = m_acceptor] { notifier->setEnabled(true); });
            return;
        }
        m_acceptFailing = false;
        // Another user's request is not served: the socket's mode keeps them out, and this holds
        // where that mode was opened up.
        if (peerUser(fd) != ::geteuid()) {
            ::close(fd);
            continue;
        }
        ++m_clients;
        auto *client = new Client(fd, [this] { emit raiseRequested(); }, this);
        connect(client, &QObject::destroyed, this, &SingleInstance::_clientEnded);
    }
    m_acceptor->setEnabled(false); // until a client ends
}

void SingleInstance::_clientEnded()
{
    --m_clients;
    if (m_acceptor)
        m_acceptor->setEnabled(true);
}

QString SingleInstance::_holderText() const
{
    qint64 pid = 0;
    if (!m_lock.getLockInfo(&pid, nullptr, nullptr))
        return QStringLiteral("unknown process");
    return QStringLiteral("process %1").arg(pid);
}
