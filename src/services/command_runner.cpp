#include "services/command_runner.h"

// Placeholder until the local runner lands.
QString ProcessError::toString() const { return message; }
QString failureText(const RunFailure &failure)
{
    return std::visit([](const auto &f) { return f.toString(); }, failure);
}
QCoro::Task<RunResult> CommandRunner::run(QString executable, QStringList arguments, std::shared_ptr<Cancellation>) const
{
    co_return RunResult{std::nullopt, ProcessError{executable, arguments, QStringLiteral("not available")}};
}
