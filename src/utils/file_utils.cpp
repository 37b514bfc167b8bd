#include "utils/file_utils.h"

// Placeholder until the data directory code lands.
QString FileUtils::home() { return {}; }
QString FileUtils::getHistoryFilePath() { return home() + QStringLiteral("/.quorlen_history/history.json"); }
QString FileUtils::getSSHConfigFilePath() { return home() + QStringLiteral("/.quorlen_history/ssh_config.json"); }
QString FileUtils::getCommandLogFilePath() { return home() + QStringLiteral("/.quorlen_history/commands.log"); }
QCoro::Task<std::optional<QString>> FileUtils::appendToLog(QString) { co_return QStringLiteral("not available"); }
QString FileUtils::timestamp(qint64) { return {}; }
QCoro::Task<std::optional<QString>> FileUtils::writeFileAtomically(QString, QByteArray)
{
    co_return QStringLiteral("not available");
}
