// The history list and favourites, and their file "history.json" byte for byte.

#include "await_task.h"
#include "models/command_history.h"
#include "utils/data_file_notices.h"
#include "utils/file_utils.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, because init removes the data folder before every test and the
// file may sit in a folder that no longer exists.
void writeRaw(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// JSON text written with ' for " so that it reads without escapes.
QByteArray json(const char *text)
{
    // Turns every ' into ", so a literal ' cannot be written; a backslash before ' becomes an
    // escaped quote, as in "{'a':['x\\'y']}" becoming {"a":["x\"y"]}.
    return QByteArray(text).replace('\'', '"');
}

// Adds the lines oldest first because addCommand puts each new line at the front, so
// newestFirst[0] ends up as history().first(); the favourites are toggled in the given order, and
// a repeated favourite would switch itself off.
CommandHistory make(const QStringList &newestFirst, const QStringList &favorites = {})
{
    CommandHistory history;
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        history.addCommand(*it);
    for (const QString &line : favorites)
        history.toggleFavorite(line);
    return history;
}

// Gives "cmd 0" to "cmd N-1"; passed to make, "cmd 0" becomes the newest entry and "cmd N-1" the
// oldest.
QStringList numbered(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("cmd %1").arg(i);
    return lines;
}

} // namespace

class CommandHistoryTest : public QObject {
    Q_OBJECT

    const QString path = FileUtils::getHistoryFilePath();

private slots:
    // Removing the .quorlen_history folder under FileUtils::home() before each slot keeps files
    // written by one row from reaching the next.
    void init() { QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively(); }

    void addCommandKeepsNewestFirstWithoutMovingRepeats()
    {
        CommandHistory history;
        history.addCommand(QStringLiteral("ls -la"));
        history.addCommand(QStringLiteral("df -h"));
        history.addCommand(QStringLiteral("ls -la"));
        history.addCommand(QStringLiteral("LS -LA")); // case matters
        // Adding "ls -la" a second time neither adds nor moves it, so after ls, df, ls the list is
        // still df, ls; only the differently cased line goes on top.
        QCOMPARE(history.history(), (QStringList{"LS -LA", "df -h", "ls -la"}));
    }

    void addCommandCapsAtOneHundred()
    {
        // Starting from "cmd 0" (newest) to "cmd 99" (oldest), adding "new" pushes out "cmd 99",
        // so "cmd 98" is left last.
        CommandHistory history = make(numbered(100));
        history.addCommand(QStringLiteral("new"));
        QCOMPARE(history.history().size(), 100);
        QCOMPARE(history.history().first(), QStringLiteral("new"));
        QCOMPARE(history.history().last(), QStringLiteral("cmd 98"));
    }

    void toggleFavoriteKeepsAddedOrder()
    {
        CommandHistory history;
        history.toggleFavorite(QStringLiteral("a"));
        history.toggleFavorite(QStringLiteral("b"));
        // The second toggle of "a" removes it, and the third appends it after "b" rather than
        // restoring its first place.
        history.toggleFavorite(QStringLiteral("a"));
        QVERIFY(!history.isFavorite(QStringLiteral("a")));
        history.toggleFavorite(QStringLiteral("a"));
        QCOMPARE(history.favorites(), (QStringList{"b", "a"}));
        // A favourite need not be in the list, and one that drops off the list stays.
        QVERIFY(history.history().isEmpty());
    }

    // Fixes the exact bytes of a save: no whitespace, history before favourites, raw UTF-8 for
    // non-ASCII, and escapes only for quote, backslash, tab, newline and other control characters
    // below 0x20, while DEL (0x7F) and / stay unescaped.
    void savedBytes_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<QByteArray>("expected");
        QTest::addRow("empty") << QStringList{} << QStringList{} << json("{'history':[],'favorites':[]}");
        QTest::addRow("compact, history then favorites")
            << QStringList{"df -h", "ls -la"} << QStringList{"df -h"}
            << json("{'history':['df -h','ls -la'],'favorites':['df -h']}");
        QTest::addRow("non-ASCII written as UTF-8, not escaped")
            << QStringList{"echo ✗ é 日本 😀"} << QStringList{}
            << QByteArray("{\"history\":[\"echo \xE2\x9C\x97 \xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\"],\"favorites\":[]}");
        QTest::addRow("quotes, backslashes and control characters escaped")
            << QStringList{QStringLiteral("a\"b\\c\td\ne") + QChar(0x01) + QChar(0x7F) + "/"} << QStringList{}
            << QByteArray("{\"history\":[\"a\\\"b\\\\c\\td\\ne\\u0001\x7F/\"],\"favorites\":[]}");
    }

    void savedBytes()
    {
        QFETCH(QStringList, history);
        QFETCH(QStringList, favorites);
        QFETCH(QByteArray, expected);
        const CommandHistory original = make(history, favorites);
        // saveToPath yields std::nullopt on success; loading the bytes back must give an equal
        // CommandHistory, history and favourites together.
        QCOMPARE(awaitTask(original.saveToPath(path)), std::nullopt);
        QCOMPARE(readAll(path), expected);
        QCOMPARE(awaitTask(CommandHistory::loadFromPath(path)), original);
    }

    void saveCreatesDirectoriesAndReportsFailure()
    {
        // The folders deep/er do not exist, and the save must create them.
        const QString nested = FileUtils::home() + QStringLiteral("/.quorlen_history/deep/er/history.json");
        QCOMPARE(awaitTask(make({"x"}).saveToPath(nested)), std::nullopt);
        QCOMPARE(readAll(nested), json("{'history':['x'],'favorites':[]}"));

        // With a folder at the file's path the write cannot succeed, and the save returns an error
        // text instead of nullopt.
        QVERIFY(QDir().mkpath(path)); // a directory in the way
        QVERIFY(awaitTask(make({"x"}).saveToPath(path)).has_value());
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("favorites");
        QTest::addRow("both members") << json("{'history':['b','a'],'favorites':['a']}") << QStringList{"b", "a"}
                                      << QStringList{"a"};
        QTest::addRow("members in other order, extra member ignored")
            << json(" { 'favorites' : ['f'], 'other': 1, 'history' : ['h'] } ") << QStringList{"h"}
            << QStringList{"f"};
        QTest::addRow("missing history") << json("{'favorites':['f']}") << QStringList{} << QStringList{"f"};
        QTest::addRow("null history") << json("{'history':null,'favorites':['f']}") << QStringList{}
                                      << QStringList{"f"};
        QTest::addRow("null favorites") << json("{'history':['h'],'favorites':null}") << QStringList{"h"}
                                        << QStringList{};
        QTest::addRow("empty object") << QByteArray("{}") << QStringList{} << QStringList{};
        // Loading keeps the stored list as it is: repeats stay and the cap of one hundred is not
        // applied.
        QTest::addRow("history kept as stored: repeats, no cap")
            << json("{'history':['a','b','a']}") << QStringList{"a", "b", "a"} << QStringList{};
        // Repeated favourites are reduced to their first occurrence, so x, y, x, z, y loads as x,
        // y, z.
        QTest::addRow("favorites keep first occurrence") << json("{'favorites':['x','y','x','z','y']}")
                                                         << QStringList{} << QStringList{"x", "y", "z"};
        QTest::addRow("escapes decoded") << json("{'history':['a\\'b\\\\c\\u00e9\\ud83d\\ude00']}")
                                         << QStringList{QStringLiteral("a\"b\\cé😀")} << QStringList{};
        // Everything below falls back to an empty history.
        QTest::addRow("a number in history drops favorites too")
            << json("{'history':['ok',1],'favorites':['f']}") << QStringList{} << QStringList{};
        // From here on, any member, element or top-level value of the wrong type, any syntax error
        // and any bad UTF-8 rejects the whole file, so even valid favourites are lost.
        QTest::addRow("history is a string") << json("{'history':'ls','favorites':['f']}") << QStringList{}
                                             << QStringList{};
        QTest::addRow("favorites is an object") << json("{'history':['h'],'favorites':{}}") << QStringList{}
                                                << QStringList{};
        QTest::addRow("null element") << json("{'history':[null]}") << QStringList{} << QStringList{};
        QTest::addRow("top level is an array") << json("[['h']]") << QStringList{} << QStringList{};
        QTest::addRow("top level is null") << QByteArray("null") << QStringList{} << QStringList{};
        QTest::addRow("invalid JSON") << json("{'history':['h']") << QStringList{} << QStringList{};
        QTest::addRow("trailing garbage") << json("{'history':['h']} x") << QStringList{} << QStringList{};
        QTest::addRow("malformed UTF-8 in a string") << QByteArray("{\"history\":[\"a\xFF\"]}") << QStringList{}
                                                     << QStringList{};
        QTest::addRow("overlong UTF-8 in a string") << QByteArray("{\"history\":[\"\xC0\xAF\"]}") << QStringList{}
                                                    << QStringList{};
        // An empty file counts as invalid JSON and loads as an empty history.
        QTest::addRow("empty file") << QByteArray() << QStringList{} << QStringList{};
    }

    void load()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, history);
        QFETCH(QStringList, favorites);
        writeRaw(path, content);
        const CommandHistory loaded = awaitTask(CommandHistory::loadFromPath(path));
        QCOMPARE(loaded.history(), history);
        QCOMPARE(loaded.favorites(), favorites);
        // Loading must not rewrite or repair the file, even when it falls back to an empty
        // history.
        QCOMPARE(readAll(path), content); // loading never touches the file
    }

    void loadMissingOrUnreadable()
    {
        // A missing file and a folder in its place both load as a default-constructed
        // CommandHistory.
        QCOMPARE(awaitTask(CommandHistory::loadFromPath(path)), CommandHistory{});
        QVERIFY(QDir().mkpath(path));
        QCOMPARE(awaitTask(CommandHistory::loadFromPath(path)), CommandHistory{});
    }

    // A file that cannot be read loads as an empty history and is told of once; the next save
    // keeps its bytes beside it before writing the new history.
    void unreadableFileIsKeptByTheNextSave_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("one invalid UTF-8 byte") << QByteArray("{\"history\":[\"ls\",\"a\xFF\"],\"favorites\":[\"ls\"]}");
        QTest::addRow("an element of the wrong type") << json("{'history':['ls',1],'favorites':['ls']}");
        QTest::addRow("top level of the wrong type") << json("[{'history':['ls']}]");
        // One hundred thousand nested arrays must be rejected as unreadable like the other rows,
        // not parsed.
        QTest::addRow("deep nesting")
            << "{\"history\":[\"ls\"],\"favorites\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
        QTest::addRow("cut off") << json("{'history':['ls'],'favorites':['l");
    }

    void unreadableFileIsKeptByTheNextSave()
    {
        QFETCH(QByteArray, content);
        writeRaw(path, content);
        // The spy counts DataFileNotices::unreadable emissions; its arguments are the file's path
        // and the name its bytes will be kept under.
        QSignalSpy notices(DataFileNotices::instance(), &DataFileNotices::unreadable);
        QCOMPARE(awaitTask(CommandHistory::loadFromPath(path)), CommandHistory{});
        // The second load of the same bad file must not announce it again, so exactly one notice
        // is expected.
        QCOMPARE(awaitTask(CommandHistory::loadFromPath(path)), CommandHistory{});
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), path);
        const QString kept = notices[0][1].toString();
        QVERIFY2(kept.startsWith(path + QStringLiteral(".unreadable-")), qPrintable(kept));
        // At this point the kept name is only announced: the bad bytes are still at the path, and
        // nothing is moved until a save.
        QCOMPARE(readAll(path), content);

        // The save first keeps the old bytes under the announced name, then writes the new history
        // in place.
        QCOMPARE(awaitTask(make({"df -h"}).saveToPath(path)), std::nullopt);
        QCOMPARE(readAll(kept), content);
        QCOMPARE(readAll(path), json("{'history':['df -h'],'favorites':[]}"));
        // Only the kept file may match history.json.*, so the save leaves no other history.json.*
        // file beside the new one.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("history.json.*")}),
                 QStringList{QFileInfo(kept).fileName()});
    }

    void loadsMoreThanOneHundredWhole()
    {
        const CommandHistory stored = make(numbered(150));
        // make adds one line at a time, so 150 lines are cut to the newest 100.
        QCOMPARE(stored.history().size(), 100); // the cap applies to adds
        QStringList lines;
        for (int i = 0; i < 150; ++i)
            lines << QStringLiteral("\"cmd %1\"").arg(i);
        writeRaw(path, "{\"history\":[" + lines.join(',').toUtf8() + "]}");
        CommandHistory loaded = awaitTask(CommandHistory::loadFromPath(path));
        QCOMPARE(loaded.history().size(), 150);
        // "cmd 149" is already present, so adding it changes nothing and the 150 loaded entries
        // stay.
        loaded.addCommand(QStringLiteral("cmd 149"));
        QCOMPARE(loaded.history().size(), 150);
        // A new line brings the cap back into force: "new" plus "cmd 0" to "cmd 98" gives 100, and
        // the older entries are dropped.
        loaded.addCommand(QStringLiteral("new"));
        QCOMPARE(loaded.history().size(), 100);
        QCOMPARE(loaded.history().first(), QStringLiteral("new"));
        QCOMPARE(loaded.history().last(), QStringLiteral("cmd 98"));
    }
};

// Runs the slots under a QCoreApplication, since nothing here needs widgets.
QTEST_GUILESS_MAIN(CommandHistoryTest)
#include "command_history_test.moc"
