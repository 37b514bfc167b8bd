#pragma once

#include <nlohmann/json.hpp>
#include <QCoroTask>
#include <QString>

#include <optional>

// The program's settings, with their file "settings.json": a JSON object such as
// {"connectionsAtOnce":32,"showChanges":true}. A setting the user never changed is not stored, so the file is
// written only when the user changes one. Members it does not know are kept as they are.
class AppSettings {
public:
    static constexpr int kDefaultConnectionsAtOnce = 32;
    static constexpr int kMinConnectionsAtOnce = 1;
    static constexpr int kMaxConnectionsAtOnce = 256;

    // How many servers a run over several servers connects to at the same time.
    int connectionsAtOnce() const { return m_connectionsAtOnce.value_or(kDefaultConnectionsAtOnce); }
    // Clamped to kMinConnectionsAtOnce..kMaxConnectionsAtOnce.
    void setConnectionsAtOnce(int count);

    // Whether a watch compares each tick with the one before; off until the user turns it on.
    bool showChanges() const { return m_showChanges.value_or(false); }
    void setShowChanges(bool on) { m_showChanges = on; }

    nlohmann::ordered_json toJson() const;
    // std::nullopt where a member has the wrong type (a count that is no whole number, a switch
    // that is no boolean); a count out of range is clamped.
    static std::optional<AppSettings> fromJson(const nlohmann::json &object);

    // Never fails: a missing, unreadable or malformed file gives the defaults (and an
    // unreadable one is kept aside by the next write, as for every data file).
    static QCoro::Task<AppSettings> loadFromPath(QString path);
    // Written atomically; the error text on failure.
    QCoro::Task<std::optional<QString>> saveToPath(QString path) const;

    // The settings of `other` that this one has not set itself.
    void addMissingFrom(const AppSettings &other);

    friend bool operator==(const AppSettings &, const AppSettings &) = default;

private:
    std::optional<int> m_connectionsAtOnce; // none: never set
    std::optional<bool> m_showChanges;      // none: never set
    nlohmann::ordered_json m_unknown = nlohmann::ordered_json::object();
};
