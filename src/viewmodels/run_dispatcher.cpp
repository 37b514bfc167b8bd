#include "viewmodels/run_dispatcher.h"

#include "models/credential_store.h"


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
    // A list read while the store was slow (hundreds of entries on a busy machine) leaves some
    // passwords unread: ask again for this one rather than send an empty password.
    if (!server->usesKeys() && server->password.isEmpty() && server->passwordUnread) {
        const QString key = server->credentialKey();
        QStringList keys{key};
        // The whole 10 s even after the store was slow to answer: a run that sends no password
        // fails anyway, and waiting is what gets the store's answer on a loaded machine.
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        const CredentialStore::Reading reading = co_await CredentialStore::read(std::move(keys), deadline);
        if (cancel && cancel->isCancelled())
            co_return RunOutcome::failed(RunFailure::cancelled, {}, {commandLine});
        if (const auto secret = reading.secrets.constFind(key); secret != reading.secrets.cend()) {
            server->password = *secret;
            server->passwordUnread = false;
        } else if (reading.unread.contains(key)) {
            co_return RunOutcome::failed(RunFailure::settings,
                                         QStringLiteral("The password for %1 could not be read from the Secret Service; "
                                                        "none was sent")
                                             .arg(server->address()),
                                         {commandLine});
        }
    }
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
