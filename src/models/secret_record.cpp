/*
 * Reads and writes the record of credential-store keys kept beside a server list's file, as a JSON
 * object with two arrays of key strings. Reading is lenient and falls back to an empty record.
 * Writing always puts out both arrays, sorted, through an atomic file write.
 */
#include "models/secret_record.h"

#include "utils/file_utils.h"
#include "utils/json_document.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <algorithm>

namespace {

QSet<QString> readKeys(const nlohmann::json &object, const char *member)
{
    QSet<QString> keys;
    const auto it = object.find(member);
    // A missing or non-array member gives no keys, and items that are not strings are skipped, so
    // a damaged member empties only its own set.
    if (it == object.end() || !it->is_array())
        return keys;
    for (const nlohmann::json &key : *it) {
        if (key.is_string())
            keys.insert(QString::fromStdString(key.get_ref<const std::string &>()));
    }
    return keys;
}

// Sorted, so that an unchanged record gives the same bytes.
nlohmann::ordered_json keyArray(const QSet<QString> &keys)
{
    QStringList sorted(keys.cbegin(), keys.cend());
    std::sort(sorted.begin(), sorted.end());
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const QString &key : std::as_const(sorted))
        array.push_back(key.toStdString());
    return array;
}

} // namespace

QString SecretRecord::pathFor(const QString &listPath)
{
    const QLatin1String json(".json");
    // A path without this suffix gets ".store" added, e.g. "servers" → "servers.store".
    if (listPath.endsWith(json))
        return listPath.chopped(json.size()) + QLatin1String(".store.json");
    return listPath + QLatin1String(".store");
}

QCoro::Task<SecretRecord> SecretRecord::read(QString listPath)
{
    const std::optional<QByteArray> bytes = co_await FileUtils::readFile(pathFor(listPath));
    SecretRecord record;
    nlohmann::json document;
    // A missing or unparsable file, or a top level that is no object, gives the empty record
    // rather than an error.
    if (!bytes || readJsonDocument(*bytes, document) || !document.is_object())
        co_return record;
    record.pending = readKeys(document, "pending");
    record.passwords = readKeys(document, "passwords");
    co_return record;
}

QCoro::Task<std::optional<QString>> SecretRecord::write(QString listPath) const
{
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    // Both members are written even when empty.
    document["pending"] = keyArray(pending);
    document["passwords"] = keyArray(passwords);
    co_return co_await FileUtils::writeFileAtomically(pathFor(listPath), dataFileBytes(document));
}
