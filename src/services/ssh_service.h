#pragma once

#include "models/ssh_config.h"
#include "utils/cancellation.h"

#include <QString>
#include <QCoroTask>

#include <chrono>
#include <memory>

// Runs one command line on one SSH server: one connection per run, host key checked against
// HOME/.ssh/known_hosts before the password is sent, password login only, one exec channel.
// Never fails: every failure comes back as "✗ SSH Error: " plus a description. The blocking
// libssh work runs on a worker thread and is awaited.
class SSHService {
public:
    explicit SSHService(SSHConfig config) : m_config(std::move(config)) {}
    const SSHConfig &config() const { return m_config; }

    // How long the connection may take up to the password: TCP connect, key exchange, host key
    // check and the server's list of login methods. The remote command itself is never timed.
    static constexpr std::chrono::milliseconds kDefaultHandshakeTimeout{std::chrono::seconds(30)};
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { m_handshakeTimeout = timeout; }

    // "✗ SSH Error: ", the start of every failure text of runCommand.
    static const QString &errorPrefix();

    // cancel, when given, closes the channel and connection; the result is then "Cancelled"
    // (RunResult-free: callers check cancel->isCancelled()).
    QCoro::Task<QString> runCommand(QString commandLine, std::shared_ptr<Cancellation> cancel = {}) const;

private:
    SSHConfig m_config;
    std::chrono::milliseconds m_handshakeTimeout = kDefaultHandshakeTimeout;
};
