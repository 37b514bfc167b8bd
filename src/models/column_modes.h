#pragma once

#include <QHash>
#include <QString>

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <optional>

// How the result of each command word is read: by the command's parser ("standard", the default)
// or by the aligned reader ("aligned"); with its file "column_modes.json", a JSON object from
// command word (lower case) to "aligned". Words in standard mode are not stored.
class ColumnModes {
public:
    enum class Mode { standard, aligned };

    // The command word of a command line, as the parsers are chosen: up to the first space, in
    // lower case.
    static QString commandWord(const QString &commandLine);

    Mode modeFor(const QString &commandLine) const;
    void setMode(const QString &commandLine, Mode mode);

    nlohmann::ordered_json toJson() const;
    // std::nullopt where a member has the wrong type or an unknown mode.
    static std::optional<ColumnModes> fromJson(const nlohmann::json &object);

    // Never fails: a missing, unreadable or malformed file gives the defaults (and an
    // unreadable one is kept aside by the next write, as for every data file).
    static QCoro::Task<ColumnModes> loadFromPath(QString path);
    // Written atomically; the error text on failure.
    QCoro::Task<std::optional<QString>> saveToPath(QString path) const;

    // The modes of `other` for the words this one has not set itself.
    void addMissingFrom(const ColumnModes &other);

    friend bool operator==(const ColumnModes &, const ColumnModes &) = default;

private:
    QHash<QString, Mode> m_modes; // standard entries too: a choice made here outranks the file
};
