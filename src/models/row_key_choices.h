#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <optional>

// The columns the user chose as the row key of each command word ("Use as row key"), with their
// file "row_keys.json": a JSON object from command word (lower case, as ColumnModes) to an array
// of column titles, e.g. {"ps":["USER","COMMAND"]}. Words without a choice keep their default key
// and are not stored.
class RowKeyChoices {
public:
    // The chosen columns of the line's command word; empty: none chosen.
    QStringList columnsFor(const QString &commandLine) const;
    // Empty columns take the choice back.
    void setColumns(const QString &commandLine, QStringList columns);

    nlohmann::ordered_json toJson() const;
    // std::nullopt where a member is no array of strings.
    static std::optional<RowKeyChoices> fromJson(const nlohmann::json &object);

    // Never fails: a missing, unreadable or malformed file gives no choices (and an unreadable one
    // is kept aside by the next write, as for every data file).
    static QCoro::Task<RowKeyChoices> loadFromPath(QString path);
    // Written atomically; the error text on failure.
    QCoro::Task<std::optional<QString>> saveToPath(QString path) const;

    // The choices of `other` for the words this one has not set itself.
    void addMissingFrom(const RowKeyChoices &other);

    friend bool operator==(const RowKeyChoices &, const RowKeyChoices &) = default;

private:
    QHash<QString, QStringList> m_columns; // empty lists too: a choice taken back here outranks the file
};
