/*
 * Checks the bytes as UTF-8 first, then parses them as JSON without throwing, naming the first
 * failure.
 */
#include "utils/json_document.h"

#include "utils/utf8.h"

std::optional<QString> readJsonDocument(const QByteArray &bytes, nlohmann::json &document)
{
    if (utf8::firstInvalid(bytes) >= 0)
        return QStringLiteral("not valid UTF-8");
    // Exceptions are off, so bad JSON gives a discarded value.
    document = nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    if (document.is_discarded())
        return QStringLiteral("not valid JSON");
    return std::nullopt;
}
