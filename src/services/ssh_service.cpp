#include "services/ssh_service.h"

// Placeholder until the libssh runner lands.
QCoro::Task<QString> SSHService::runCommand(QString, std::shared_ptr<Cancellation>) const
{
    co_return QStringLiteral("✗ SSH Error: not available");
}
