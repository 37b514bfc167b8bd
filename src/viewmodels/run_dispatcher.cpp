#include "viewmodels/run_dispatcher.h"


QCoro::Task<RunOutcome> RunDispatcher::run(const CommandRunner &runner, QString commandLine, bool local, std::optional<SSHConfig> server,
                                           std::shared_ptr<Cancellation> cancel)
{
    if (local) {
        RunOutcome outcome = co_await runner.runCommandLine(std::move(commandLine), cancel);
        co_return outcome;
    }
    if (!server)
        co_return RunOutcome::failed(RunFailure::notConfigured, QStringLiteral("SSH not configed."), {commandLine});
    const SSHService service(targetOf(*server));
    RunOutcome outcome = co_await service.runCommand(commandLine, cancel);
    // A cancel that came as the run ended still ends it as cancelled.
    if (cancel && cancel->isCancelled() && outcome.failure != RunFailure::cancelled)
        outcome = RunOutcome::failed(RunFailure::cancelled, {}, {commandLine});
    co_return outcome;
}

SSHTarget RunDispatcher::targetOf(const SSHConfig &config)
{
    return SSHTarget{config.host, config.port, config.username, config.password, config.usesKeys(), config.identityFile};
}
