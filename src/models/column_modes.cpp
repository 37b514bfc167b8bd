/*
 * Maps a command line's first word, lowercased, to a column mode; a lookup for a word with no
 * entry gives standard. Only aligned entries are saved, as a JSON object mapping each word to
 * "aligned" in sorted order, and loading and saving go through the shared data-file helpers.
 */
#include "models/column_modes.h"

#include "utils/file_utils.h"
#include "utils/json_document.h"
#include "utils/utf8.h"


#include <algorithm>
#include <memory>
#include <string>
#include <vector>

QString ColumnModes::commandWord(const QString &commandLine)
{
    // With no space, indexOf gives -1 and left(-1) keeps the whole line: "Df -h" gives "df",
    // "uptime" gives "uptime", and " ls" gives an empty word.
    return commandLine.left(commandLine.indexOf(QLatin1Char(' '))).toLower();
}

ColumnModes::Mode ColumnModes::modeFor(const QString &commandLine) const
{
    return m_modes.value(commandWord(commandLine), Mode::standard);
}

void ColumnModes::setMode(const QString &commandLine, Mode mode)
{
    // Replaces any earlier mode for the word; a standard entry stays in the map but toJson leaves
    // it out.
    m_modes.insert(commandWord(commandLine), mode);
}

void ColumnModes::addMissingFrom(const ColumnModes &other)
{
    for (auto it = other.m_modes.cbegin(); it != other.m_modes.cend(); ++it)
        if (!m_modes.contains(it.key()))
            m_modes.insert(it.key(), it.value());
}

nlohmann::ordered_json ColumnModes::toJson() const
{
    // Sorted, so that the same modes always give the same file.
    std::vector<std::string> words;
    for (auto it = m_modes.cbegin(); it != m_modes.cend(); ++it)
        if (it.value() == Mode::aligned)
            words.push_back(utf8::toStdString(it.key()));
    std::sort(words.begin(), words.end());
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const std::string &word : words)
        object[word] = "aligned";
    return object;
}

std::optional<ColumnModes> ColumnModes::fromJson(const nlohmann::json &object)
{
    ColumnModes modes;
    for (const auto &[word, value] : object.items()) {
        // A value of any other type rejects the whole object.
        if (!value.is_string())
            return std::nullopt;
        const std::string &mode = value.get_ref<const std::string &>();
        // The key is lowercased to match commandWord, so keys that differ only in case end up as
        // one entry. A "standard" value is accepted but not stored, and any other text rejects the
        // object.
        if (mode == "aligned")
            modes.m_modes.insert(QString::fromStdString(word).toLower(), Mode::aligned);
        else if (mode != "standard")
            return std::nullopt;
    }
    return modes;
}

QCoro::Task<ColumnModes> ColumnModes::loadFromPath(QString path)
{
    // Shared with the decoder, which fills it; the empty set of modes remains when nothing is
    // decoded.
    auto loaded = std::make_shared<ColumnModes>();
    // A named decoder: g++ 12 mishandles a lambda temporary inside a co_await expression.
    FileUtils::Decoder decode = [loaded](const QByteArray &bytes) {
        return readJsonObject(bytes, &ColumnModes::fromJson, QStringLiteral("a member of the wrong type"), *loaded);
    };
    co_await FileUtils::loadDataFile(path, std::move(decode));
    co_return std::move(*loaded);
}

QCoro::Task<std::optional<QString>> ColumnModes::saveToPath(QString path) const
{
    FileUtils::Encoder encode = [snapshot = *this] {
        return dataFileBytes(snapshot.toJson());
    };
    co_return co_await FileUtils::encodeAndWriteAtomically(path, std::move(encode));
}
