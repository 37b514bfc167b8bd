#include "services/ssh_service.h"

#include "services/known_hosts_file.h"
#include "utils/file_utils.h"
#include "utils/host_key_notices.h"
#include "utils/utf8.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <libssh/libssh.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace {


// How long one wait on the socket may last before the cancel flag is looked at again.
constexpr int kPollSliceMs = 100;

// libssh blocks, so each session holds one thread of this pool from its connect to its end (a
// remote command that stays quiet holds it too); runs get a pool of their own instead of starving
// the global one. A thread starts when a session needs one and none is idle, and ends after 30 s
// without work, so kMaxSessions sessions of one run really run at once. A session beyond that
// bound waits for a thread before it connects; its handshake deadline starts when it does.
// Never deleted: quitting must not wait for a remote command.
QThreadPool *sshPool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(SSHService::kMaxSessions);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return pool;
}

// The failure that ends the run at one of its steps.
using Failure = RunOutcome;

Failure fail(RunFailure kind, const QString &description) { return RunOutcome::failed(kind, description); }
Failure cancelledRun() { return RunOutcome::failed(RunFailure::cancelled, {}); }

// One connection and its one channel. The channel is freed before the disconnect: libssh crashes
// when a channel outlives its session's disconnect.
class Connection {
public:
    Connection() : m_session(ssh_new()) {}
    ~Connection()
    {
        if (m_channel)
            ssh_channel_free(m_channel);
        if (m_session) {
            ssh_disconnect(m_session);
            ssh_free(m_session);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    ssh_session session() const { return m_session; }
    ssh_channel channel() const { return m_channel; }
    void setChannel(ssh_channel channel) { m_channel = channel; }
    QString error() const { return QString::fromUtf8(ssh_get_error(m_session)); }

private:
    ssh_session m_session;
    ssh_channel m_channel = nullptr;
};

// Drives a libssh session in non-blocking mode, so that no libssh time-out ends a quiet command
// and a cancel request is seen within one poll slice at every stage. While a deadline is set, a
// step that has not finished by then stops the run too.
class Driver {
public:
    using Clock = std::chrono::steady_clock;

    Driver(Connection &connection, const Cancellation *cancel) : m_connection(connection), m_cancel(cancel) {}

    bool cancelled() const { return m_cancel && m_cancel->isCancelled(); }

    void setDeadline(Clock::time_point deadline, QString timeoutText)
    {
        m_deadline = deadline;
        m_timeoutText = std::move(timeoutText);
    }
    void clearDeadline() { m_deadline.reset(); }

    // Calls step until it returns something other than again; std::nullopt when the run was
    // cancelled or ran past the deadline (stopText() then says which).
    template <typename Step>
    std::optional<int> drive(int again, Step step)
    {
        for (;;) {
            const int rc = step();
            if (rc != again)
                return rc;
            if (cancelled())
                return std::nullopt;
            if (m_deadline && Clock::now() >= *m_deadline) {
                m_timedOut = true;
                return std::nullopt;
            }
            waitForSocket();
        }
    }

    // The end of a run that drive() stopped.
    Failure stopped() const { return m_timedOut ? fail(RunFailure::connection, m_timeoutText) : cancelledRun(); }

    // Sleeps until the socket has something for libssh (data, or room for queued output), or
    // for one slice at most.
    void waitForSocket() const
    {
        int sliceMs = kPollSliceMs;
        if (m_deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - Clock::now()).count();
            sliceMs = int(std::clamp<decltype(left)>(left, 0, kPollSliceMs));
        }
        ssh_session session = m_connection.session();
        const socket_t fd = ssh_get_fd(session);
        if (fd == SSH_INVALID_SOCKET) {
            std::this_thread::sleep_for(std::chrono::milliseconds(sliceMs));
            return;
        }
        pollfd entry{};
        entry.fd = fd;
        entry.events = POLLIN;
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING)
            entry.events |= POLLOUT;
        ::poll(&entry, 1, sliceMs);
    }

private:
    Connection &m_connection;
    const Cancellation *m_cancel;
    std::optional<Clock::time_point> m_deadline;
    QString m_timeoutText;
    bool m_timedOut = false;
};

// "30 s", or milliseconds for a limit that is not whole seconds.
QString durationText(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duration.count() / 1000);
    return QStringLiteral("%1 ms").arg(duration.count());
}

QString hostPort(const SSHTarget &config)
{
    if (config.port == 22)
        return config.host;
    return QStringLiteral("[%1]:%2").arg(config.host).arg(config.port);
}

// "SHA256:..." as ssh-keygen -l shows it, or "" when the key cannot be read; with its type first
// ("ssh-ed25519 key SHA256:...") when `withType`.
QString fingerprintOf(ssh_session session, bool withType)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return {};
    unsigned char *hash = nullptr;
    size_t length = 0;
    QString text;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        if (char *fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
            text = QString::fromUtf8(fingerprint);
            if (withType)
                text = QStringLiteral("%1 key %2").arg(QString::fromUtf8(ssh_key_type_to_char(ssh_key_type(key))), text);
            ssh_string_free_char(fingerprint);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

// The server's public key as the key blob that known_hosts lines hold in base64; empty when it
// cannot be read.
QByteArray serverKeyBlob(ssh_session session)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        return {};
    QByteArray blob;
    char *base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) == SSH_OK) {
        blob = QByteArray::fromBase64(QByteArray(base64));
        ssh_string_free_char(base64);
    }
    ssh_key_free(key);
    return blob;
}

// Before any password or key is offered: a key marked @revoked for the host ends the run, as in
// OpenSSH, whatever else the file says; a known host must show its recorded key; an unknown
// host's key is recorded (plain name, "[host]:port" for other ports than 22), the window is told
// its fingerprint, and the run goes on.
std::optional<Failure> verifyHostKey(Connection &connection, const SSHTarget &config, const QString &knownHosts,
                                     const QByteArray &knownHostsContent)
{
    ssh_session session = connection.session();
    const QString nothingSent = config.useKeys ? QStringLiteral("No key was offered.") : QStringLiteral("The password was not sent.");
    const QByteArray blob = serverKeyBlob(session);
    if (blob.isEmpty())
        return fail(RunFailure::hostKey, QStringLiteral("Cannot read the host key of %1: %2. %3").arg(hostPort(config), connection.error(), nothingSent));
    if (const int line = KnownHostsFile::revokedAt(knownHostsContent, hostPort(config).toLower(), blob); line > 0)
        return fail(RunFailure::hostKeyRevoked, QStringLiteral("Revoked host key: the %1 of %2 is marked @revoked in %3 (line %4). %5 "
                                   "The server may be an impostor, or its owner has withdrawn this key.")
                        .arg(fingerprintOf(session, true), hostPort(config), knownHosts)
                        .arg(line)
                        .arg(nothingSent));
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return std::nullopt;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString shown = fingerprintOf(session, true);
        return fail(RunFailure::hostKeyMismatch, QStringLiteral("Host key mismatch: the host key of %1 does not match the key recorded in %2%3. "
                                   "%4 If the server's key was changed on purpose, "
                                   "remove the old entry from that file.")
                        .arg(hostPort(config), knownHosts,
                             shown.isEmpty() ? QString() : QStringLiteral(" (the server shows %1)").arg(shown), nothingSent));
    }
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN: {
        char *entry = nullptr;
        if (ssh_session_export_known_hosts_entry(session, &entry) != SSH_OK)
            return fail(RunFailure::hostKey, QStringLiteral("Cannot read the host key of %1: %2").arg(hostPort(config), connection.error()));
        const QByteArray line(entry);
        ssh_string_free_char(entry);
        if (const auto error = KnownHostsFile::append(knownHosts, line))
            return fail(RunFailure::hostKey, QStringLiteral("Cannot record the host key of %1 in %2: %3. %4")
                            .arg(hostPort(config), knownHosts, *error, nothingSent));
        Q_EMIT HostKeyNotices::instance()->recorded(hostPort(config), fingerprintOf(session, false));
        return std::nullopt;
    }
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return fail(RunFailure::hostKey, QStringLiteral("Cannot check the host key of %1 against %2: %3")
                    .arg(hostPort(config), knownHosts, connection.error()));
}

// The server refused the login for a reason libssh words itself.
Failure authenticationError(const Connection &connection)
{
    return fail(RunFailure::authentication, QStringLiteral("Authentication failed: %1").arg(connection.error()));
}

std::optional<Failure> authenticateWithKeys(Connection &connection, Driver &driver, const SSHTarget &config,
                                            const QString &home);

std::optional<Failure> authenticate(Connection &connection, Driver &driver, const SSHTarget &config, const QString &home)
{
    ssh_session session = connection.session();
    // "none" asks the server which methods it takes; a server that wants no login says success.
    const auto none = driver.drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_none(session, nullptr); });
    if (!none)
        return driver.stopped();
    // The server has answered: from here on, only a cancel stops the run.
    driver.clearDeadline();
    if (*none == SSH_AUTH_SUCCESS)
        return std::nullopt;
    if (*none == SSH_AUTH_ERROR)
        return authenticationError(connection);
    if (config.useKeys)
        return authenticateWithKeys(connection, driver, config, home);
    if (!(ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PASSWORD))
        return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the server does not accept password authentication "
                                   "for user \"%1\"")
                        .arg(config.username));

    QByteArray password = config.password.toUtf8();
    const auto rc = driver.drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_password(session, nullptr, password.constData()); });
    password.fill('\0');
    if (!rc)
        return cancelledRun();
    switch (*rc) {
    case SSH_AUTH_SUCCESS:
        return std::nullopt;
    case SSH_AUTH_DENIED:
        return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the server rejected the password for user \"%1\"")
                        .arg(config.username));
    case SSH_AUTH_PARTIAL:
        return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the server asks for more than a password for user \"%1\"")
                        .arg(config.username));
    default:
        return authenticationError(connection);
    }
}

// Owns a libssh key.
struct Key {
    ssh_key key = nullptr;
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key() { reset(); }
    void reset()
    {
        if (key)
            ssh_key_free(key);
        key = nullptr;
    }
};

// libssh asks this for the passphrase of an encrypted key when none was given: it notes that the
// key is encrypted and refuses, so nothing waits for a terminal.
int refusePassphrase(const char *, char *, size_t, int, int, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
    return -1;
}

// Key files are read here, never by libssh, which would wait for ever on a FIFO: only a regular
// file is opened, without waiting.

// Reads a private key file. `encrypted` tells whether it needs a passphrase.
bool importPrivateKey(const QString &path, const QByteArray &passphrase, Key &key, bool &encrypted)
{
    key.reset();
    encrypted = false;
    FileUtils::Contents file = FileUtils::readRegularFileNow(path);
    if (!file.bytes)
        return false;
    struct Wipe {
        QByteArray &bytes;
        ~Wipe() { bytes.fill('\0'); }
    } wipe{*file.bytes};
    const char *text = file.bytes->constData();
    if (ssh_pki_import_privkey_base64(text, nullptr, refusePassphrase, &encrypted, &key.key) == SSH_OK)
        return true;
    key.reset();
    if (!encrypted || passphrase.isEmpty())
        return false;
    if (ssh_pki_import_privkey_base64(text, passphrase.constData(), nullptr, nullptr, &key.key) == SSH_OK)
        return true;
    key.reset();
    return false;
}

// Reads a public key file ("type base64 [comment]", as ssh-keygen writes KEY.pub).
bool importPublicKey(const QString &path, Key &key)
{
    key.reset();
    const FileUtils::Contents file = FileUtils::readRegularFileNow(path);
    if (!file.bytes)
        return false;
    const QList<QByteArray> fields = file.bytes->simplified().split(' ');
    if (fields.size() < 2)
        return false;
    const enum ssh_keytypes_e type = ssh_key_type_from_name(fields.at(0).constData());
    if (type == SSH_KEYTYPE_UNKNOWN || ssh_pki_import_pubkey_base64(fields.at(1).constData(), type, &key.key) != SSH_OK) {
        key.reset();
        return false;
    }
    return true;
}

// "~/x" and "~" under the home directory; other paths as they are.
QString expandedKeyPath(const QString &path, const QString &home)
{
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

// Key login, after the host key check: the agent's keys first, then each key file. A key file is
// offered by its public key (the .pub beside it, or the private key when that is not encrypted),
// and its private key is read only once the server accepts it; an encrypted key the server
// accepts needs the passphrase in config.password, or the run ends with a passphrase failure
// naming the key so the caller can ask for it.
std::optional<Failure> authenticateWithKeys(Connection &connection, Driver &driver, const SSHTarget &config,
                                            const QString &home)
{
    ssh_session session = connection.session();
    if (!(ssh_userauth_list(session, nullptr) & SSH_AUTH_METHOD_PUBLICKEY))
        return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the server does not accept key authentication "
                                   "for user \"%1\"")
                        .arg(config.username));
    const auto partial = [&] {
        return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the server asks for more than a key for user \"%1\"")
                        .arg(config.username));
    };

    QStringList tried;
    if (!qEnvironmentVariableIsEmpty("SSH_AUTH_SOCK")) {
        const auto rc = driver.drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_agent(session, nullptr); });
        if (!rc)
            return cancelledRun();
        if (*rc == SSH_AUTH_SUCCESS)
            return std::nullopt;
        if (*rc == SSH_AUTH_PARTIAL)
            return partial();
        // Refused keys or an agent out of reach: the key files may still do.
        tried.append(QStringLiteral("the ssh-agent's keys"));
    }

    QStringList files;
    const bool chosen = !config.identityFile.isEmpty();
    if (chosen) {
        files.append(expandedKeyPath(config.identityFile, home));
        if (!QFileInfo::exists(files.first()))
            return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the key file %1 does not exist").arg(files.first()));
    } else if (!home.isEmpty()) {
        for (const char *name : {"id_ed25519", "id_ecdsa", "id_rsa"})
            files.append(home + QStringLiteral("/.ssh/") + QLatin1String(name));
    }

    QByteArray passphrase = config.password.toUtf8();
    struct Wipe {
        QByteArray &bytes;
        ~Wipe() { bytes.fill('\0'); }
    } wipe{passphrase};
    // The first encrypted key that could not be offered or used for want of its passphrase.
    std::optional<Failure> needsPassphrase;
    const auto passphraseFailure = [&](const QString &file) {
        Failure failure = fail(RunFailure::passphrase,
                               passphrase.isEmpty()
                                   ? QStringLiteral("The key %1 is protected by a passphrase, and none was given").arg(file)
                                   : QStringLiteral("The passphrase for the key %1 is wrong").arg(file));
        failure.keyFile = file;
        return failure;
    };

    for (const QString &file : std::as_const(files)) {
        if (!QFileInfo(file).isFile())
            continue;
        Key publicKey;
        Key privateKey;
        bool encrypted = false;
        if (!importPublicKey(file + QStringLiteral(".pub"), publicKey)) {
            if (!importPrivateKey(file, passphrase, privateKey, encrypted)) {
                if (encrypted && !needsPassphrase)
                    needsPassphrase = passphraseFailure(file);
                continue;
            }
            if (ssh_pki_export_privkey_to_pubkey(privateKey.key, &publicKey.key) != SSH_OK)
                continue;
        }
        tried.append(file);
        const auto offered = driver.drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_try_publickey(session, nullptr, publicKey.key); });
        if (!offered)
            return cancelledRun();
        if (*offered == SSH_AUTH_PARTIAL)
            return partial();
        if (*offered == SSH_AUTH_ERROR)
            return authenticationError(connection);
        if (*offered != SSH_AUTH_SUCCESS)
            continue;
        if (!privateKey.key && !importPrivateKey(file, passphrase, privateKey, encrypted)) {
            if (encrypted)
                return passphraseFailure(file);
            return fail(RunFailure::authentication, QStringLiteral("Authentication failed: cannot read the key file %1").arg(file));
        }
        const auto rc = driver.drive(SSH_AUTH_AGAIN, [&] { return ssh_userauth_publickey(session, nullptr, privateKey.key); });
        if (!rc)
            return cancelledRun();
        if (*rc == SSH_AUTH_SUCCESS)
            return std::nullopt;
        if (*rc == SSH_AUTH_PARTIAL)
            return partial();
        if (*rc == SSH_AUTH_ERROR)
            return authenticationError(connection);
    }
    if (needsPassphrase)
        return needsPassphrase;
    if (tried.isEmpty())
        return fail(RunFailure::authentication, QStringLiteral("Authentication failed: no ssh-agent (SSH_AUTH_SOCK) and no key file (%1)")
                        .arg(chosen ? files.join(QStringLiteral(", ")) : home + QStringLiteral("/.ssh/id_ed25519, id_ecdsa, id_rsa")));
    return fail(RunFailure::authentication, QStringLiteral("Authentication failed: the server accepted none of the keys for user \"%1\" (%2)")
                    .arg(config.username, tried.join(QStringLiteral(", "))));
}

// Reads both streams together until the end of the channel's data: reading one stream alone
// could stall the remote side on the other once the channel window fills.
// Asks the server to send the remote command TERM (OpenSSH signals the command's whole process
// group), then waits a moment for the channel to show that the command ended. False when it did
// not: the server ignores signal requests, or the command ignores TERM.
bool stopRemoteCommand(Connection &connection, const Driver &driver)
{
    ssh_channel channel = connection.channel();
    if (ssh_channel_request_send_signal(channel, "TERM") == SSH_ERROR)
        return false;
    const auto until = Driver::Clock::now() + std::chrono::seconds(3);
    char buffer[4096];
    while (Driver::Clock::now() < until) {
        for (int isStderr = 0; isStderr < 2; ++isStderr) {
            if (ssh_channel_read_nonblocking(channel, buffer, sizeof buffer, isStderr) == SSH_ERROR)
                return false;
        }
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
            return true;
        driver.waitForSocket();
    }
    return false;
}

Failure cancelledCommand(Connection &connection, const Driver &driver)
{
    if (stopRemoteCommand(connection, driver))
        return cancelledRun();
    return fail(RunFailure::cancelled, QStringLiteral("the server did not stop the remote command on request; it may still be running"));
}

std::optional<Failure> readOutput(Connection &connection, Driver &driver, QByteArray &out, QByteArray &err)
{
    ssh_channel channel = connection.channel();
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    bool outEnded = false;
    bool errEnded = false;
    while (!(outEnded && errEnded)) {
        if (driver.cancelled())
            return cancelledCommand(connection, driver);
        bool progress = false;
        for (int isStderr = 0; isStderr < 2; ++isStderr) {
            bool &ended = isStderr ? errEnded : outEnded;
            if (ended)
                continue;
            const int n = ssh_channel_read_nonblocking(channel, buffer.data(), uint32_t(buffer.size()), isStderr);
            if (n > 0) {
                (isStderr ? err : out).append(buffer.constData(), n);
                progress = true;
            } else if (n == SSH_EOF) {
                ended = true;
            } else if (n == SSH_ERROR) {
                return fail(RunFailure::connection, QStringLiteral("Connection lost while reading the output: %1").arg(connection.error()));
            }
        }
        if (!progress && !(outEnded && errEnded))
            driver.waitForSocket();
    }
    return std::nullopt;
}

// The remote command's exit status, which servers send just before they close the channel. Not
// every server sends one, so the wait for it is short once the output has ended.
std::optional<int> exitStatus(Connection &connection, const Driver &driver)
{
    ssh_channel channel = connection.channel();
    const auto until = Driver::Clock::now() + std::chrono::seconds(1);
    for (;;) {
        // Non-blocking session: this handles what has arrived and does not wait.
        const int status = ssh_channel_get_exit_status(channel);
        if (status >= 0)
            return status;
        if (ssh_channel_is_closed(channel) || driver.cancelled() || Driver::Clock::now() >= until)
            return std::nullopt;
        driver.waitForSocket();
    }
}

RunOutcome run(const SSHTarget &config, const QString &commandLine, const Cancellation *cancel,
               const QString &home, std::chrono::milliseconds handshakeTimeout)
{
    const QString knownHosts = home.isEmpty() ? QString() : home + QStringLiteral("/.ssh/known_hosts");
    if (cancel && cancel->isCancelled())
        return cancelledRun();
    if (config.host.trimmed().isEmpty())
        return fail(RunFailure::settings, QStringLiteral("No host name given"));
    if (config.username.isEmpty())
        return fail(RunFailure::settings, QStringLiteral("No user name given"));
    if (config.port < 1 || config.port > 65535)
        return fail(RunFailure::settings, QStringLiteral("Invalid port %1").arg(config.port));
    if (knownHosts.isEmpty())
        return fail(RunFailure::settings, QStringLiteral("No home directory (HOME) for the known_hosts file"));

    // libssh reads known_hosts during the key exchange already (for the host key types to ask
    // for), with a plain open that waits for ever on a FIFO: only a regular file, or none, lets
    // the run connect. The content read here is the one the revoked keys are looked up in.
    const FileUtils::Contents knownHostsFile = FileUtils::readRegularFileNow(knownHosts);
    if (!knownHostsFile.bytes && !knownHostsFile.error.isEmpty())
        return fail(RunFailure::hostKey, QStringLiteral("Cannot read %1: %2. No connection was made.").arg(knownHosts, knownHostsFile.error));

    Connection connection;
    ssh_session session = connection.session();
    if (!session)
        return fail(RunFailure::connection, QStringLiteral("Cannot create an SSH session"));

    const QByteArray host = config.host.toUtf8();
    const QByteArray user = config.username.toUtf8();
    const QByteArray knownHostsPath = QFile::encodeName(knownHosts);
    const unsigned int port = unsigned(config.port);
    const bool processConfig = false;
    const int noDelay = 1;
    const struct {
        ssh_options_e option;
        const void *value;
    } options[] = {
        // No ssh config file (a ProxyCommand there would run), no system known-hosts file.
        {SSH_OPTIONS_PROCESS_CONFIG, &processConfig},
        {SSH_OPTIONS_HOST, host.constData()},
        {SSH_OPTIONS_PORT, &port},
        {SSH_OPTIONS_USER, user.constData()},
        {SSH_OPTIONS_KNOWNHOSTS, knownHostsPath.constData()},
        {SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null"},
        // Without it, Nagle's algorithm holds back the login's small packets (~70 ms a run).
        {SSH_OPTIONS_NODELAY, &noDelay},
    };
    for (const auto &[option, value] : options) {
        if (ssh_options_set(session, option, value) != SSH_OK)
            return fail(RunFailure::settings, QStringLiteral("Invalid connection settings: %1").arg(connection.error()));
    }
    ssh_set_blocking(session, 0);

    Driver driver(connection, cancel);
    // A server that accepts the connection and then stays silent would otherwise hold the run
    // forever; the limit ends once the server has listed its login methods.
    driver.setDeadline(Driver::Clock::now() + handshakeTimeout,
                       QStringLiteral("Timed out connecting to %1 port %2: no SSH handshake within %3")
                           .arg(config.host)
                           .arg(config.port)
                           .arg(durationText(handshakeTimeout)));
    const auto connected = driver.drive(SSH_AGAIN, [&] { return ssh_connect(session); });
    if (!connected)
        return driver.stopped();
    if (*connected != SSH_OK)
        return fail(RunFailure::connection, QStringLiteral("Cannot connect to %1 port %2: %3")
                                                .arg(config.host)
                                                .arg(config.port)
                                                .arg(connection.error()));

    if (auto failure = verifyHostKey(connection, config, knownHosts, knownHostsFile.bytes.value_or(QByteArray())))
        return std::move(*failure);
    if (auto failure = authenticate(connection, driver, config, home))
        return std::move(*failure);

    connection.setChannel(ssh_channel_new(session));
    ssh_channel channel = connection.channel();
    if (!channel)
        return fail(RunFailure::refused, QStringLiteral("Cannot open a session channel: %1").arg(connection.error()));
    const auto opened = driver.drive(SSH_AGAIN, [&] { return ssh_channel_open_session(channel); });
    if (!opened)
        return cancelledRun();
    if (*opened != SSH_OK)
        return fail(RunFailure::refused, QStringLiteral("The server refused a session channel: %1").arg(connection.error()));

    const QByteArray command = commandLine.toUtf8();
    const auto executed = driver.drive(SSH_AGAIN, [&] { return ssh_channel_request_exec(channel, command.constData()); });
    if (!executed)
        return cancelledRun();
    if (*executed != SSH_OK)
        return fail(RunFailure::refused, QStringLiteral("The server refused to run the command: %1").arg(connection.error()));
    // Like a local run with its standard input closed: a command that reads input ends at once.
    const auto eofSent = driver.drive(SSH_AGAIN, [&] { return ssh_channel_send_eof(channel); });
    if (!eofSent)
        return cancelledCommand(connection, driver);

    RunOutcome outcome;
    if (auto failure = readOutput(connection, driver, outcome.standardOutput, outcome.standardError))
        return std::move(*failure);
    if (utf8::firstInvalid(outcome.standardOutput) >= 0)
        return fail(RunFailure::decoding, QStringLiteral("The command's standard output is not valid UTF-8"));
    if (utf8::firstInvalid(outcome.standardError) >= 0)
        return fail(RunFailure::decoding, QStringLiteral("The command's standard error is not valid UTF-8"));
    outcome.exitStatus = exitStatus(connection, driver);
    return outcome;
}

} // namespace

QCoro::Task<RunOutcome> SSHService::runCommand(QString commandLine, std::shared_ptr<Cancellation> cancel) const
{
    // Copied before the first suspension: the service may be gone when the worker finishes.
    SSHTarget target = m_target;
    QString home = FileUtils::home();
    // The worker gets its own reference; this frame keeps one too, so the QObject is never
    // destroyed on the worker thread.
    QFuture<RunOutcome> future = QtConcurrent::run(
        sshPool(),
        [](SSHTarget target, QString commandLine, std::shared_ptr<Cancellation> cancel, QString home,
           std::chrono::milliseconds handshakeTimeout) {
            RunOutcome outcome = run(target, commandLine, cancel.get(), home, handshakeTimeout);
            outcome.command = QStringList{commandLine};
            return outcome;
        },
        std::move(target), std::move(commandLine), cancel, std::move(home), m_handshakeTimeout);
    RunOutcome outcome = co_await future;
    co_return outcome;
}
