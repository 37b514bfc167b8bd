/*
 * Keeps the chosen row-key columns for each command word in a hash, and turns them into and out of
 * the JSON object of their data file. Loading runs fromJson through the file helper's decoder into
 * a shared result. Saving encodes a copy of the choices, so the write can finish after this object
 * has changed.
 */
#include "models/row_key_choices.h"

#include "models/column_modes.h"
#include "utils/file_utils.h"
#include "utils/json_document.h"
#include "utils/utf8.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

QStringList RowKeyChoices::columnsFor(const QString &commandLine) const
{
    // A word without an entry, or whose choice was taken back, gives an empty list.
    return m_columns.value(ColumnModes::commandWord(commandLine));
}

void RowKeyChoices::setColumns(const QString &commandLine, QStringList columns)
{
    // An empty list is stored too, so that addMissingFrom counts the word as set and does not take
    // the other object's choice for it.
    m_columns.insert(ColumnModes::commandWord(commandLine), std::move(columns));
}

void RowKeyChoices::addMissingFrom(const RowKeyChoices &other)
{
    // Only words absent from this hash are copied; a word held here with an empty list keeps it.
    for (auto it = other.m_columns.cbegin(); it != other.m_columns.cend(); ++it)
        if (!m_columns.contains(it.key()))
            m_columns.insert(it.key(), it.value());
}

nlohmann::ordered_json RowKeyChoices::toJson() const
{
    // Sorted by word, so that the same choices always give the same file.
    std::vector<QString> words;
    // Empty lists are left out of the file, so a taken-back choice is written as no member at all.
    for (auto it = m_columns.cbegin(); it != m_columns.cend(); ++it)
        if (!it.value().isEmpty())
            words.push_back(it.key());
    std::sort(words.begin(), words.end());
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const QString &word : words) {
        nlohmann::ordered_json columns = nlohmann::ordered_json::array();
        for (const QString &column : m_columns.value(word))
            columns.push_back(utf8::toStdString(column));
        object[utf8::toStdString(word)] = std::move(columns);
    }
    return object;
}

std::optional<RowKeyChoices> RowKeyChoices::fromJson(const nlohmann::json &object)
{
    RowKeyChoices choices;
    for (const auto &[word, value] : object.items()) {
        // One bad member refuses the whole object rather than keeping the rest.
        if (!value.is_array())
            return std::nullopt;
        QStringList columns;
        for (const auto &column : value) {
            if (!column.is_string())
                return std::nullopt;
            columns << QString::fromStdString(column.get_ref<const std::string &>());
        }
        // Keys are stored lower-case, as lookups go by command word; an empty array is dropped,
        // and of two keys that lower to one word the one read later wins.
        if (!columns.isEmpty())
            choices.m_columns.insert(QString::fromStdString(word).toLower(), columns);
    }
    return choices;
}

QCoro::Task<RowKeyChoices> RowKeyChoices::loadFromPath(QString path)
{
    // Starts empty and gets choices only through the decoder, so a file that gives none leaves no
    // choices.
    auto loaded = std::make_shared<RowKeyChoices>();
    // A named decoder: g++ 12 mishandles a lambda temporary inside a co_await expression.
    FileUtils::Decoder decode = [loaded](const QByteArray &bytes) {
        return readJsonObject(bytes, &RowKeyChoices::fromJson, QStringLiteral("a member of the wrong type"), *loaded);
    };
    co_await FileUtils::loadDataFile(path, std::move(decode));
    co_return std::move(*loaded);
}

QCoro::Task<std::optional<QString>> RowKeyChoices::saveToPath(QString path) const
{
    // The choices are captured by value, so changes made to this object before the encoder runs do
    // not reach the bytes.
    FileUtils::Encoder encode = [snapshot = *this] {
        return dataFileBytes(snapshot.toJson());
    };
    co_return co_await FileUtils::encodeAndWriteAtomically(path, std::move(encode));
}
