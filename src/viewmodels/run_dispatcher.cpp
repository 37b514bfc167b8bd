#include "viewmodels/run_dispatcher.h"


QCoro::Task<RunOutcome> RunDispatcher::run(const CommandRunner &runner, QString commandLine, bool local, std::optional<SSHConfig> server,
                                           std::shared_ptr<Cancellation> cancel, PassphraseSource askPassphrase,
                                           std::chrono::milliseconds handshakeTimeout)
{
    if (local) {
        RunOutcome outcome = co_await runner.runCommandLine(std::move(commandLine), cancel);
        co_return outcome;
    }
    if (!server)
        co_return RunOutcome::failed(RunFailure::notConfigured, QStringLiteral("SSH not configed."), {commandLine});
    SSHService service(targetOf(*server));
    service.setHandshakeTimeout(handshakeTimeout);
    RunOutcome outcome = co_await service.runCommand(commandLine, cancel);
    if (outcome.failure == RunFailure::passphrase && !(cancel && cancel->isCancelled())) {
        std::optional<QString> passphrase;
        if (askPassphrase)
            passphrase = co_await askPassphrase(outcome.keyFile);
        else if (server->password.isEmpty())
            outcome.message += QStringLiteral("; none is kept in the Secret Service for this server");
        if (passphrase && !(cancel && cancel->isCancelled())) {
            SSHConfig again = *server;
            again.password = *passphrase;
            SSHService retry(targetOf(again));
            retry.setHandshakeTimeout(handshakeTimeout);
            outcome = co_await retry.runCommand(commandLine, cancel);
        }
    }
    // A cancel that came as the run ended still ends it as cancelled.
    if (cancel && cancel->isCancelled() && outcome.failure != RunFailure::cancelled)
        outcome = RunOutcome::failed(RunFailure::cancelled, {}, {commandLine});
    co_return outcome;
}

SSHTarget RunDispatcher::targetOf(const SSHConfig &config)
{
    return SSHTarget{config.host, config.port, config.username, config.password, config.usesKeys(), config.identityFile};
}
