#include "models/command_history.h"

#include "utils/file_utils.h"
#include "utils/json_document.h"
#include "utils/utf8.h"


#include <memory>

namespace {

using utf8::toStdString;

// A missing or null member is an empty list; anything but an array of strings is a failure.
std::optional<QStringList> stringList(const nlohmann::json &object, const char *key)
{
    const auto member = object.find(key);
    if (member == object.end() || member->is_null())
        return QStringList{};
    if (!member->is_array())
        return std::nullopt;
    QStringList list;
    list.reserve(static_cast<qsizetype>(member->size()));
    for (const nlohmann::json &element : *member) {
        if (!element.is_string())
            return std::nullopt;
        const std::string &text = element.get_ref<const std::string &>();
        list.append(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    return list;
}

} // namespace

void CommandHistory::addCommand(const QString &commandLine)
{
    if (m_history.contains(commandLine))
        return;
    m_history.prepend(commandLine);
    if (m_history.size() > kMaxHistory)
        m_history.resize(kMaxHistory);
}

void CommandHistory::toggleFavorite(const QString &commandLine)
{
    if (m_favoriteSet.remove(commandLine)) {
        // One scan and one move of the list: a rare user action, not worth an index.
        m_favorites.removeOne(commandLine);
        return;
    }
    m_favoriteSet.insert(commandLine);
    m_favorites.append(commandLine);
}

nlohmann::ordered_json CommandHistory::toJson() const
{
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const QString &line : m_history)
        history.push_back(toStdString(line));
    nlohmann::ordered_json favorites = nlohmann::ordered_json::array();
    favorites.get_ref<nlohmann::ordered_json::array_t &>().reserve(static_cast<std::size_t>(m_favorites.size()));
    for (const QString &line : m_favorites)
        favorites.push_back(toStdString(line));
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["history"] = std::move(history);
    object["favorites"] = std::move(favorites);
    return object;
}

std::optional<CommandHistory> CommandHistory::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    std::optional<QStringList> history = stringList(object, "history");
    std::optional<QStringList> favorites = stringList(object, "favorites");
    if (!history || !favorites)
        return std::nullopt;
    CommandHistory result;
    result.m_history = std::move(*history); // as stored: no de-duplication, no cap
    result.m_favoriteSet.reserve(favorites->size());
    result.m_favorites.reserve(favorites->size());
    for (const QString &line : std::as_const(*favorites)) {
        const qsizetype before = result.m_favoriteSet.size();
        result.m_favoriteSet.insert(line);
        if (result.m_favoriteSet.size() != before) // the first occurrence
            result.m_favorites.append(line);
    }
    return result;
}

QCoro::Task<CommandHistory> CommandHistory::loadFromPath(QString path)
{
    // Decoded on the file thread: a large file must not hold up the window.
    auto loaded = std::make_shared<CommandHistory>();
    // A named decoder: g++ 12 mishandles a lambda temporary inside a co_await expression.
    FileUtils::Decoder decode = [loaded](const QByteArray &bytes) {
        return readJsonObject(bytes, &CommandHistory::fromJson, QStringLiteral("a member or element of the wrong type"), *loaded);
    };
    co_await FileUtils::loadDataFile(path, std::move(decode));
    co_return std::move(*loaded);
}

QCoro::Task<std::optional<QString>> CommandHistory::saveToPath(QString path) const
{
    // A copy (shared, cheap) taken now, so the file holds the history as it is at the call; it is
    // encoded on the file thread, as a long favourites list takes a while.
    FileUtils::Encoder encode = [snapshot = *this] { return dataFileBytes(snapshot.toJson()); };
    co_return co_await FileUtils::encodeAndWriteAtomically(path, std::move(encode));
}
