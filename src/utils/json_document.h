#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

// A data file's bytes as a JSON document: strictly valid UTF-8 (the project's one check), then
// valid JSON. The reason it is not, in the words the unreadable-file notices use.
std::optional<QString> readJsonDocument(const QByteArray &bytes, nlohmann::json &document);

// A data file's bytes as one JSON object that fromJson reads (it gives nothing for a member of
// the wrong type, which is told as `wrongType`), stored in `into`; the reason it is not.
template <typename T, typename FromJson>
std::optional<QString> readJsonObject(const QByteArray &bytes, FromJson fromJson, const QString &wrongType, T &into)
{
    nlohmann::json document;
    if (std::optional<QString> reason = readJsonDocument(bytes, document))
        return reason;
    if (!document.is_object())
        return QStringLiteral("not a JSON object");
    std::optional<T> value = fromJson(document);
    if (!value)
        return wrongType;
    into = std::move(*value);
    return std::nullopt;
}

// A data file's bytes for `document`: compact, and a text that is not UTF-8 is replaced, not thrown.
template <typename Json>
QByteArray dataFileBytes(const Json &document)
{
    return QByteArray::fromStdString(document.dump(-1, ' ', false, Json::error_handler_t::replace));
}
