#pragma once

#include "models/ssh_config.h"
#include "services/command_runner.h"
#include "services/run_outcome.h"
#include "services/ssh_service.h"
#include "utils/cancellation.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// Sends one command line to the local runner or to a saved server: the one place where a run
// is started, for the desktop and for quorlen-table alike.
class RunDispatcher {
public:
    // Locally with `runner`, the command line split at single spaces; otherwise on `server`
    // (none: a notConfigured failure, "SSH not configed."). The runner is used only before the
    // first wait, so it may go away while the run is in flight.
    static QCoro::Task<RunOutcome> run(const CommandRunner &runner, QString commandLine, bool local, std::optional<SSHConfig> server,
                                       std::shared_ptr<Cancellation> cancel);

    static SSHTarget targetOf(const SSHConfig &config);
};
