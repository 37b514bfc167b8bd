#pragma once

#include "models/ssh_config.h"
#include "services/command_runner.h"
#include "services/run_outcome.h"
#include "services/ssh_service.h"
#include "utils/cancellation.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Sends one command line to the local runner or to a saved server: the one place where a run
// is started, for the desktop and for quorlen-table alike.
class RunDispatcher {
public:
    // Gives the passphrase for a key file, or none.
    using PassphraseSource = std::function<QCoro::Task<std::optional<QString>>(QString keyFile)>;

    // Locally with `runner`, the command line split at single spaces; otherwise on `server`
    // (none: a notConfigured failure, "SSH not configed."). The runner is used only before the
    // first wait, so it may go away while the run is in flight. A key-login run whose key needs
    // a passphrase that the entry does not hold (or holds wrong) asks askPassphrase once and
    // runs again with the answer; without it the run ends with that failure. handshakeTimeout
    // bounds each connection up to the login (SSHService). A password-login entry whose password
    // the list could not read in time (passwordUnread) has it read again first; when the store
    // still does not answer, the run fails without connecting.
    static QCoro::Task<RunOutcome> run(const CommandRunner &runner, QString commandLine, bool local, std::optional<SSHConfig> server,
                                       std::shared_ptr<Cancellation> cancel, PassphraseSource askPassphrase = {},
                                       std::chrono::milliseconds handshakeTimeout = SSHService::kDefaultHandshakeTimeout);

    static SSHTarget targetOf(const SSHConfig &config);
};
