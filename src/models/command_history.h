#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <optional>

// Recent command lines (newest first, no duplicates, at most 100 after an add) and favourite
// command lines (a set in the order added), with their file "history.json". Membership of the
// favourites is a hash look-up, so loading, marking and toggling stay fast with a long list.
class CommandHistory {
public:
    static constexpr int kMaxHistory = 100;

    const QStringList &history() const { return m_history; }
    const QStringList &favorites() const { return m_favorites; }
    bool isFavorite(const QString &commandLine) const { return m_favoriteSet.contains(commandLine); }

    void addCommand(const QString &commandLine);
    void toggleFavorite(const QString &commandLine);

    nlohmann::ordered_json toJson() const;
    // std::nullopt where a member or element has the wrong type.
    static std::optional<CommandHistory> fromJson(const nlohmann::json &object);

    // Never fails: a missing, unreadable or malformed file gives an empty history.
    static QCoro::Task<CommandHistory> loadFromPath(QString path);
    // The error text on failure.
    QCoro::Task<std::optional<QString>> saveToPath(QString path) const;

    friend bool operator==(const CommandHistory &, const CommandHistory &) = default;

private:
    QStringList m_history;
    QStringList m_favorites;       // the order added
    QSet<QString> m_favoriteSet;   // the same lines, for look-ups
};
