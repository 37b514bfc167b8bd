/*
 * Reads and writes the settings object: fromJson checks each member by name, keeping the two known
 * settings as optionals and copying any other member aside unchanged, and toJson writes back only
 * the settings that were set, followed by those other members. The load and save coroutines wrap
 * these two in the shared data-file helpers, and addMissingFrom fills unset settings from another
 * object.
 */
#include "models/app_settings.h"

#include "utils/file_utils.h"
#include "utils/json_document.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

constexpr const char *kConnectionsAtOnce = "connectionsAtOnce";
constexpr const char *kShowChanges = "showChanges";

} // namespace

void AppSettings::setConnectionsAtOnce(int count)
{
    m_connectionsAtOnce = std::clamp(count, kMinConnectionsAtOnce, kMaxConnectionsAtOnce);
}

nlohmann::ordered_json AppSettings::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    // An unset setting is left out entirely, so a default the user never chose is not written to
    // the file.
    if (m_connectionsAtOnce)
        object[kConnectionsAtOnce] = *m_connectionsAtOnce;
    if (m_showChanges)
        object[kShowChanges] = *m_showChanges;
    for (const auto &[name, value] : m_unknown.items())
        object[name] = value;
    return object;
}

std::optional<AppSettings> AppSettings::fromJson(const nlohmann::json &object)
{
    AppSettings settings;
    for (const auto &[name, value] : object.items()) {
        // A null showChanges leaves it unset, while any other non-boolean type rejects the whole
        // object.
        if (name == kShowChanges) {
            if (value.is_boolean())
                settings.m_showChanges = value.get<bool>();
            else if (!value.is_null())
                return std::nullopt;
            continue;
        }
        if (name != kConnectionsAtOnce) {
            settings.m_unknown[name] = value;
            continue;
        }
        // Large counts are capped before the cast so a value beyond int cannot wrap: 1000 becomes
        // 256 and 0 becomes 1 through the setter's clamp. A fractional number passes neither check
        // and rejects the object.
        if (value.is_number_unsigned()) {
            const std::uint64_t count = value.get<std::uint64_t>();
            settings.setConnectionsAtOnce(count > kMaxConnectionsAtOnce ? kMaxConnectionsAtOnce : static_cast<int>(count));
        } else if (value.is_number_integer()) {
            // Negative: no count at all, clamped to the least.
            settings.setConnectionsAtOnce(kMinConnectionsAtOnce);
        } else if (!value.is_null()) {
            return std::nullopt;
        }
    }
    return settings;
}

QCoro::Task<AppSettings> AppSettings::loadFromPath(QString path)
{
    // Shared with the decoder, which fills it; the default-constructed settings remain when
    // nothing is decoded.
    auto loaded = std::make_shared<AppSettings>();
    // A named decoder: g++ 12 mishandles a lambda temporary inside a co_await expression.
    FileUtils::Decoder decode = [loaded](const QByteArray &bytes) {
        return readJsonObject(bytes, &AppSettings::fromJson, QStringLiteral("a member of the wrong type"), *loaded);
    };
    co_await FileUtils::loadDataFile(path, std::move(decode));
    co_return std::move(*loaded);
}

QCoro::Task<std::optional<QString>> AppSettings::saveToPath(QString path) const
{
    // The lambda holds a copy of these settings, so later changes to this object cannot alter what
    // is encoded.
    FileUtils::Encoder encode = [snapshot = *this] {
        return dataFileBytes(snapshot.toJson());
    };
    co_return co_await FileUtils::encodeAndWriteAtomically(path, std::move(encode));
}

void AppSettings::addMissingFrom(const AppSettings &other)
{
    if (!m_connectionsAtOnce)
        m_connectionsAtOnce = other.m_connectionsAtOnce;
    if (!m_showChanges)
        m_showChanges = other.m_showChanges;
    // A member present in both objects keeps this object's value.
    for (const auto &[name, value] : other.m_unknown.items()) {
        if (!m_unknown.contains(name))
            m_unknown[name] = value;
    }
}
