#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// A data file's bytes as a JSON document: strictly valid UTF-8 (the project's one check), then
// valid JSON. The reason it is not, in the words the unreadable-file notices use.
std::optional<QString> readJsonDocument(const QByteArray &bytes, nlohmann::json &document);
