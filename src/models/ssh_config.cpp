#include "models/ssh_config.h"

// Placeholder until the server list file lands.
std::optional<SSHConfig> SSHConfig::fromJson(const nlohmann::json &) { return std::nullopt; }
nlohmann::ordered_json SSHConfig::toJson() const { return nlohmann::ordered_json::object(); }
QCoro::Task<QList<SSHConfig>> SSHConfig::loadAll(QString) { co_return {}; }
QCoro::Task<std::optional<QString>> SSHConfig::saveAll(QString, QList<SSHConfig>)
{
    co_return QStringLiteral("not available");
}
