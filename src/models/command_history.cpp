#include "models/command_history.h"

// Placeholder until the history file lands.
void CommandHistory::addCommand(const QString &) {}
void CommandHistory::toggleFavorite(const QString &) {}
nlohmann::ordered_json CommandHistory::toJson() const { return nlohmann::ordered_json::object(); }
std::optional<CommandHistory> CommandHistory::fromJson(const nlohmann::json &) { return std::nullopt; }
QCoro::Task<CommandHistory> CommandHistory::loadFromPath(QString) { co_return CommandHistory{}; }
QCoro::Task<std::optional<QString>> CommandHistory::saveToPath(QString) const { co_return QStringLiteral("not available"); }
