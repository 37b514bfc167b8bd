#pragma once

#include "services/run_outcome.h"
#include "utils/cancellation.h"

#include <QString>
#include <QCoroTask>

#include <chrono>
#include <memory>

// Where and as whom a remote run logs in.
struct SSHTarget {
    QString host;
    qint64 port = 22;
    QString username;
    // Password login: the password. Key login: the passphrase for an encrypted key, if known.
    QString password;
    // Key login: the ssh-agent (SSH_AUTH_SOCK) first, then identityFile, or when that is empty
    // HOME/.ssh/id_ed25519, id_ecdsa and id_rsa. No password is ever sent.
    bool useKeys = false;
    QString identityFile = QString();
};

// Runs one command line on one SSH server: one connection per run, host key checked against
// HOME/.ssh/known_hosts before any password or key is offered, then password login, or key login
// (agent, then key files), and one exec channel. Cancelling a started command asks the server to
// send it TERM before the channel is closed.
// Every failure comes back as the outcome's kind and message, never thrown. The blocking libssh
// work runs on a worker thread and is awaited.
class SSHService {
public:
    explicit SSHService(SSHTarget target) : m_target(std::move(target)) {}
    const SSHTarget &target() const { return m_target; }

    // How long the connection may take up to the password: TCP connect, key exchange, host key
    // check and the server's list of login methods. The remote command itself is never timed.
    static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{std::chrono::seconds(30)};
    // Sessions in flight at once in the process, each on a thread of its own: the most a run
    // over several servers may open at once. Sessions beyond it wait for one to end.
    static constexpr int kMaxSessions = 256;
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }

    // The command's standard output and error, and its exit status when the server sends one.
    // cancel, when given, closes the channel and connection; the run is then cancelled.
    QCoro::Task<RunOutcome> runCommand(QString commandLine, std::shared_ptr<Cancellation> cancel = {}) const;

private:
    SSHTarget m_target;
    std::chrono::milliseconds m_handshakeTimeout = kDefaultHandshakeTimeout;
};
