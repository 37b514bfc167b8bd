// The server list that the view model owns, over the real file in the test's HOME and the
// session's Secret Service.

#include "models/credential_store.h"
#include "models/server_list.h"
#include "models/ssh_config.h"
#include "secret_items.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <optional>
#include <vector>

// Registers SSHConfig with Qt's meta-type system so that it can serve as a data column type, as
// addColumn<SSHConfig> and QFETCH(SSHConfig, ...) in the sharing cases need.
Q_DECLARE_METATYPE(SSHConfig)

namespace {

// An entry named after one letter; its password shows that the store gave it back.
SSHConfig entry(const QString &name, qint64 port = 22)
{
    // Gives host "h-" plus the name, user "u" and password "pw-" plus the name; entry("x", 2200)
    // is {"x", "h-x", "u", "pw-x", 2200}. The expected file bytes in the cases below carry no
    // password, so a matching password after a load can only have come from the store.
    return SSHConfig{name, QStringLiteral("h-") + name, QStringLiteral("u"), QStringLiteral("pw-") + name, port};
}

// An entry of the one user, host and port that the sharing cases have in common.
SSHConfig shared(const QString &name, const QString &password)
{
    // Only the name and the password vary, so any two of these entries have the same host db1,
    // user root and port 22.
    return SSHConfig{name, QStringLiteral("db1"), QStringLiteral("root"), password, 22};
}

// One default-port entry per character, in order: entries("aba") gives a, b, a with equal first
// and last entries, and an empty string gives an empty list.
QList<SSHConfig> entries(const QString &names)
{
    QList<SSHConfig> list;
    for (const QChar name : names)
        list.append(entry(name));
    return list;
}

QByteArray fileBytes()
{
    // Reads the same path that ServerList and store() write. A missing file yields the marker "<no
    // file>", so a comparison fails with visible text rather than comparing an empty array.
    QFile file(FileUtils::getSSHConfigFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<no file>");
}

// "append x", "replace 1 x", "remove 0", separated by ';'. Returns each operation's save.
std::vector<QCoro::Task<SSHConfig::SaveResult>> apply(ServerList &list, const QString &script)
{
    std::vector<QCoro::Task<SSHConfig::SaveResult>> saves;
    // SkipEmptyParts drops an empty step after a trailing ';'. Each step is split on single
    // spaces, so "replace 1 x" gives the words replace, 1 and x; a missing word would index past
    // the end.
    for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = step.split(u' ');
        // Any first word other than append or replace is taken as remove. A replacing entry gets
        // port 2200, so it differs from an entry of the same name made by append.
        if (words[0] == QLatin1String("append"))
            saves.push_back(list.append(entry(words[1])));
        else if (words[0] == QLatin1String("replace"))
            saves.push_back(list.replace(words[1].toInt(), entry(words[2], 2200)));
        else
            saves.push_back(list.remove(words[1].toInt()));
    }
    // The tasks are returned without being awaited, so the caller can check the list before any
    // save has ended.
    return saves;
}

} // namespace

class ServerListTest : public QObject {
    Q_OBJECT

private:
    // Writes the list straight through SSHConfig::saveAll and not through a ServerList; the test
    // goes on only when the awaited result converts to false.
    void store(const QList<SSHConfig> &stored)
    {
        QVERIFY(!QCoro::waitFor(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), stored)));
    }
    void loadInto(ServerList &list)
    {
        // A load that yields no count is taken as failed; the count itself is ignored here.
        QCOMPARE(QCoro::waitFor(list.load()).has_value(), true);
    }

private slots:
    void initTestCase()
    {
        // Every case round-trips passwords through the Secret Service, so without it on the
        // session bus the whole run stops here with a message naming the script that provides one.
        QVERIFY2(QDBusConnection::sessionBus().interface()
                     && QDBusConnection::sessionBus().interface()->isServiceRegistered(
                         QStringLiteral("org.freedesktop.secrets")),
                 "no Secret Service on the session bus: run through scripts/run-tests.sh");
    }

    void init()
    {
        // Removes the whole directory that holds the configuration file and the stored items under
        // the credential store's service name, so each case starts with no file and no passwords.
        QDir(QFileInfo(FileUtils::getSSHConfigFilePath()).path()).removeRecursively();
        SecretItems::clear(CredentialStore::serviceName());
    }

    void loadReadsTheFileAndTheStoreAnew()
    {
        ServerList list;
        QSignalSpy changed(&list, &ServerList::changed);
        // With no file yet, a load still succeeds: the list is empty and no longer loading.
        loadInto(list);
        QVERIFY(list.entries().isEmpty());
        QVERIFY(!list.isLoading());

        store(entries("ab"));
        // The same object loads again, now from the file store() just wrote.
        loadInto(list);
        QCOMPARE(list.entries(), entries("ab")); // passwords from the store

        // Another load replaces the list: what is in memory is not kept.
        store(entries("c"));
        // The load yields the number of entries it read: one, for the single stored entry c.
        QCOMPARE(QCoro::waitFor(list.load()), std::optional<qsizetype>(1));
        QCOMPARE(list.entries(), entries("c"));
        // Three loads ran; at least one change notice per load is required, and more are allowed.
        QVERIFY(changed.count() >= 3);
    }

    // Each operation changes the list at once and its save writes the whole list; the saves
    // end in the order started, so the file holds the list after the last one.
    void operationsSaveTheWholeList_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<SSHConfig>>("expected");
        // The exact bytes written: JSON objects with name, host, username and port, and no
        // password field.
        QTest::addColumn<QByteArray>("file");
        QTest::addRow("append to an empty list")
            << "" << "append a" << entries("a") << QByteArray(R"([{"name":"a","host":"h-a","username":"u","port":22}])");
        // Appending an entry equal to the first one keeps both, so the file ends up with three
        // objects.
        QTest::addRow("append goes last, equal entries kept")
            << "ab" << "append a" << entries("aba")
            << QByteArray(R"([{"name":"a","host":"h-a","username":"u","port":22},)"
                          R"({"name":"b","host":"h-b","username":"u","port":22},)"
                          R"({"name":"a","host":"h-a","username":"u","port":22}])");
        // Position 1 now holds x with the port 2200 that apply gives a replacement, and a and c
        // stay around it.
        QTest::addRow("replace keeps the place")
            << "abc" << "replace 1 x" << QList{entry("a"), entry("x", 2200), entry("c")}
            << QByteArray(R"([{"name":"a","host":"h-a","username":"u","port":22},)"
                          R"({"name":"x","host":"h-x","username":"u","port":2200},)"
                          R"({"name":"c","host":"h-c","username":"u","port":22}])");
        QTest::addRow("remove the first")
            << "abc" << "remove 0" << entries("bc")
            << QByteArray(R"([{"name":"b","host":"h-b","username":"u","port":22},)"
                          R"({"name":"c","host":"h-c","username":"u","port":22}])");
        // Removing the only entry writes an empty JSON array rather than deleting the file.
        QTest::addRow("remove the last one leaves an empty array") << "a" << "remove 0" << QList<SSHConfig>() << QByteArray("[]");
        // Trace: ab, append c gives abc, remove 0 gives bc, replace 0 y gives y(2200) c, and
        // append d gives y c d.
        QTest::addRow("several, not waited for in between")
            << "ab" << "append c;remove 0;replace 0 y;append d" << QList{entry("y", 2200), entry("c"), entry("d")}
            << QByteArray(R"([{"name":"y","host":"h-y","username":"u","port":2200},)"
                          R"({"name":"c","host":"h-c","username":"u","port":22},)"
                          R"({"name":"d","host":"h-d","username":"u","port":22}])");
    }

    void operationsSaveTheWholeList()
    {
        QFETCH(QString, stored);
        QFETCH(QString, script);
        QFETCH(QList<SSHConfig>, expected);
        QFETCH(QByteArray, file);
        store(entries(stored));
        ServerList list;
        loadInto(list);
        // All operations start before any save is awaited, so their saves overlap.
        std::vector<QCoro::Task<SSHConfig::SaveResult>> saves = apply(list, script);
        QCOMPARE(list.entries(), expected); // before any save has ended
        // Awaited in the order started; an errorText of nullopt means that save reported no error.
        for (auto &save : saves)
            QCOMPARE(QCoro::waitFor(std::move(save)).errorText(), std::optional<QString>());
        // Compared after the last save has ended, so the file must hold the final list.
        QCOMPARE(fileBytes(), file);
        // The passwords went to the store: a fresh list reads the same entries back.
        ServerList reread;
        // A new ServerList shares no memory with the first, so equal passwords here come from the
        // store.
        loadInto(reread);
        QCOMPARE(reread.entries(), expected);
    }

    void positionsOutsideTheListChangeNothing_data()
    {
        QTest::addColumn<QString>("script");
        // The list holds two entries, so 2 is one past the end and -1 is one before the start.
        QTest::addRow("replace past the end") << "replace 2 x";
        QTest::addRow("replace before the start") << "replace -1 x";
        QTest::addRow("remove past the end") << "remove 2";
        QTest::addRow("remove before the start") << "remove -1";
    }

    void positionsOutsideTheListChangeNothing()
    {
        QFETCH(QString, script);
        store(entries("ab"));
        const QByteArray before = fileBytes();
        ServerList list;
        loadInto(list);
        QSignalSpy changed(&list, &ServerList::changed);
        // apply yields one task for the one step, which is the save checked below.
        std::vector<QCoro::Task<SSHConfig::SaveResult>> saves = apply(list, script);
        // The out-of-range operation still yields a save, and that save reports a file error.
        QVERIFY(QCoro::waitFor(std::move(saves[0])).fileError.has_value());
        QCOMPARE(list.entries(), entries("ab"));
        // No change notice is allowed, since the list must stay exactly as loaded.
        QCOMPARE(changed.count(), 0);
        // The bytes written by store() stay untouched.
        QCOMPARE(fileBytes(), before);
    }

    // Entries created while the stored list loads go after the stored ones, and nothing is
    // written before the stored list has arrived.
    void createdWhileLoadingGoAfterTheStoredOnes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::addRow("one appended") << "append x" << "abx";
        // While loading the list is empty: append x gives x, append y gives x y, and remove 0
        // gives y. The stored a b then go in front, giving a b y.
        QTest::addRow("two appended, the first removed") << "append x;append y;remove 0" << "aby";
        // append x gives x, and replace 0 y turns it into y with port 2200; after the load this
        // becomes a b y.
        QTest::addRow("appended, then replaced") << "append x;replace 0 y" << "aby";
    }

    void createdWhileLoadingGoAfterTheStoredOnes()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        store(entries("ab"));
        const QByteArray before = fileBytes();
        ServerList list;
        QSignalSpy replaced(&list, &ServerList::replaced);
        QSignalSpy removed(&list, &ServerList::removed);
        // The load starts but is not awaited, so the operations below run while it is still
        // pending.
        QCoro::Task<std::optional<qsizetype>> load = list.load();
        // If the load ended before returning, there is no loading window to change the list in, so
        // the case cannot be exercised.
        if (!list.isLoading())
            QSKIP("the list loaded before it could be changed");
        std::vector<QCoro::Task<SSHConfig::SaveResult>> saves = apply(list, script);
        // Only the entries created meanwhile are in memory, fewer than the merged result: for
        // example one (x) against three (abx).
        QVERIFY(list.entries().size() < expected.size()); // only what was created meanwhile
        QCOMPARE(fileBytes(), before);
        // The count covers only the two stored entries, not the ones created while loading.
        QCOMPARE(QCoro::waitFor(std::move(load)), std::optional<qsizetype>(2));
        for (auto &save : saves)
            QCOMPARE(QCoro::waitFor(std::move(save)).errorText(), std::optional<QString>());

        QList<SSHConfig> merged;
        for (const QChar name : expected)
            merged.append(name == u'y' && script.contains("replace") ? entry(name, 2200) : entry(name));
        QCOMPARE(list.entries(), merged);
        ServerList reread;
        loadInto(reread);
        QCOMPARE(reread.entries(), merged);
        // Positions while loading are not those of the stored list: no selection follows them.
        QCOMPARE(replaced.count(), 0);
        QCOMPARE(removed.count(), 0);
    }

    // A selection made at a position of the list follows the list's operations through the view
    // model: the screen calls one operation.
    void selectionFollowsTheList_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<std::optional<SSHConfig>>("selected");
        QTest::addColumn<int>("notices"); // of the view model
        QTest::addRow("replace of the selected entry") << "replace 1 x" << std::optional(entry("x", 2200)) << 1;
        QTest::addRow("replace of another entry") << "replace 0 x" << std::optional(entry("b")) << 0;
        QTest::addRow("remove of the selected entry") << "remove 1" << std::optional<SSHConfig>() << 1;
        // Removing c after the selected b leaves both the selection and the view model quiet.
        QTest::addRow("remove after it") << "remove 2" << std::optional(entry("b")) << 0;
        // Removing a moves b to position 0, so replace 0 hits the selection; the shift alone gives
        // no notice, which leaves one notice in total.
        QTest::addRow("remove before it, then replace it") << "remove 0;replace 0 x" << std::optional(entry("x", 2200)) << 1;
        // Appending an entry equal to b leaves the selection on the original b at position 1.
        QTest::addRow("append") << "append b" << std::optional(entry("b")) << 0;
    }

    void selectionFollowsTheList()
    {
        QFETCH(QString, script);
        QFETCH(std::optional<SSHConfig>, selected);
        QFETCH(int, notices);
        store(entries("abc"));
        CommandViewModel model;
        loadInto(*model.servers());
        // Selects b by both entry and position 1 before any operation runs.
        model.setSSHConfig(model.servers()->entries().at(1), 1);
        QSignalSpy changed(&model, &CommandViewModel::changed);
        // The operations go to the list directly; the view model has to follow them by itself.
        std::vector<QCoro::Task<SSHConfig::SaveResult>> saves = apply(*model.servers(), script);
        // Checked before any save has ended, so the selection follows the list at once.
        QCOMPARE(model.selectedServer(), selected);
        QCOMPARE(changed.count(), notices);
        for (auto &save : saves)
            QCOMPARE(QCoro::waitFor(std::move(save)).errorText(), std::optional<QString>());
    }

    // Entries of one user, host and port share one stored password: the entry just saved gives
    // its password to the others (the list says which), one saved without a password takes
    // theirs, and a key-login entry keeps its passphrase to itself. A selection follows.
    void sharedPasswordsFollowTheEntryJustSaved_data()
    {
        QTest::addColumn<QList<SSHConfig>>("stored");
        // A non-negative value is the position that the saved entry replaces.
        QTest::addColumn<int>("replaced"); // -1: appended
        QTest::addColumn<SSHConfig>("saved");
        QTest::addColumn<QList<SSHConfig>>("expected");
        // The positions of the other entries whose password changed, as carried by the
        // secretShared signal.
        QTest::addColumn<QList<qsizetype>>("changed"); // whose password changed, as told
        // prod and every shared() entry have user root, host db1 and port 22; web has a different
        // host, so it never shares.
        const SSHConfig prod = shared("prod", "old");
        const SSHConfig web = entry("w");
        SSHConfig key = shared("prod-key", "phrase");
        key.login = SSHConfig::Login::keys;
        // prod-2 brings "new", so prod at position 0 takes it and web keeps its own password.
        QTest::addRow("appended with another password")
            << QList{prod, web} << -1 << shared("prod-2", "new") << QList{shared("prod", "new"), web, shared("prod-2", "new")}
            << QList<qsizetype>{0};
        // An empty password takes "old" from prod; no other entry changes, so nothing is told.
        QTest::addRow("appended without a password")
            << QList{prod, web} << -1 << shared("prod-2", "") << QList{prod, web, shared("prod-2", "old")} << QList<qsizetype>();
        QTest::addRow("appended with the same password")
            << QList{prod} << -1 << shared("prod-2", "old") << QList{prod, shared("prod-2", "old")} << QList<qsizetype>();
        // Replacing position 1 with "new" changes positions 0 and 2, the two other db1 entries.
        QTest::addRow("updated with another password")
            << QList{prod, shared("prod-2", "old"), shared("prod-3", "old")} << 1 << shared("prod-2", "new")
            << QList{shared("prod", "new"), shared("prod-2", "new"), shared("prod-3", "new")} << QList<qsizetype>{0, 2};
        // The key-login entry keeps "phrase" and prod keeps "old", even though the user, host and
        // port match.
        QTest::addRow("a kept passphrase is not a password")
            << QList{prod} << -1 << key << QList{prod, key} << QList<qsizetype>();
    }

    void sharedPasswordsFollowTheEntryJustSaved()
    {
        QFETCH(QList<SSHConfig>, stored);
        QFETCH(int, replaced);
        QFETCH(SSHConfig, saved);
        QFETCH(QList<SSHConfig>, expected);
        QFETCH(QList<qsizetype>, changed);
        store(stored);
        CommandViewModel model;
        ServerList &list = *model.servers();
        loadInto(list);
        // Selects prod at position 0, so the check below sees whether the selection takes on a
        // shared password.
        model.setSSHConfig(list.entries().at(0), 0);
        QSignalSpy told(&list, &ServerList::secretShared);
        QCoro::Task<SSHConfig::SaveResult> save = replaced < 0 ? list.append(saved) : list.replace(replaced, saved);
        QCOMPARE(list.entries(), expected);
        // At most one secretShared signal is expected, and none when no other entry changed.
        QCOMPARE(told.size(), changed.isEmpty() ? 0 : 1);
        if (!changed.isEmpty()) {
            // The first argument is the position of the entry just saved: after an append it is
            // the last index, for example 2 in the first row.
            QCOMPARE(told[0][0].value<qsizetype>(), replaced < 0 ? expected.size() - 1 : qsizetype(replaced));
            QCOMPARE(told[0][1].value<QList<qsizetype>>(), changed);
        }
        QCOMPARE(model.selectedServer(), std::optional(expected.at(0)));
        QCOMPARE(QCoro::waitFor(std::move(save)).errorText(), std::optional<QString>());
        ServerList reread;
        loadInto(reread);
        // Shared passwords must also have been written to the store, not only changed in memory.
        QCOMPARE(reread.entries(), expected);
    }

    // What a group picker offers after a load: each group once, in the order the list first
    // names it, and each group's entries in list order ("group: positions").
    void groupsForAPicker_data()
    {
        QTest::addColumn<QList<QStringList>>("groupsOfEntries");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("members");
        // Entries with no groups give no groups, and asking for any name ("web") gives no
        // positions.
        QTest::addRow("no groups") << QList<QStringList>{{}, {}} << QStringList() << QStringList{"web:"};
        // Order of first appearance: web and prod from entry 0, then db from entry 2. web is in
        // entries 0 and 2, prod in 0 and 3, db in 2, and stage in none.
        QTest::addRow("first appearance across the list")
            << QList<QStringList>{{"web", "prod"}, {}, {"db", "web"}, {"prod"}} << QStringList{"web", "prod", "db"}
            << QStringList{"web: 0 2", "prod: 0 3", "db: 2", "stage:"};
        // Entry 0 names b before a, so b comes first in the picker, while the positions of a list
        // both entries.
        QTest::addRow("an entry's own order") << QList<QStringList>{{"b", "a"}, {"a"}} << QStringList{"b", "a"}
                                              << QStringList{"a: 0 1", "b: 0"};
        QTest::addRow("letter case tells groups apart")
            << QList<QStringList>{{"Web"}, {"web"}} << QStringList{"Web", "web"} << QStringList{"Web: 0", "web: 1"};
    }

    void groupsForAPicker()
    {
        QFETCH(QList<QStringList>, groupsOfEntries);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, members);
        QList<SSHConfig> stored;
        for (const QStringList &names : groupsOfEntries) {
            // Names the entries a, b, c and so on by the list's size at the time.
            stored.append(entry(QString(QChar(char16_t(u'a' + stored.size())))));
            stored.last().groups = names;
        }
        store(stored);
        ServerList list;
        loadInto(list);
        // Groups must round-trip through the file and the load unchanged.
        QCOMPARE(list.entries(), stored);
        QCOMPARE(list.groups(), groups);
        for (const QString &member : members) {
            // The group name is the text before the colon in the expected string.
            const QString group = member.section(u':', 0, 0);
            QStringList positions;
            for (const qsizetype position : list.positionsInGroup(group))
                positions.append(QString::number(position));
            // trimmed() drops the space left after the colon when there are no positions, so "web:
            // " compares equal to "web:".
            QCOMPARE(QStringLiteral("%1: %2").arg(group, positions.join(u' ')).trimmed(), member);
        }
    }

    // Undo of a deletion: the entry goes back to its place (clamped to the list) with its
    // password, and a selection after it moves with its entry.
    void insertPutsAnEntryBack_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("expected");
        QTest::addRow("where it was") << 1 << "axbc";
        QTest::addRow("at the start") << 0 << "xabc";
        // Position 9 is beyond the three entries, so the entry goes last.
        QTest::addRow("past the end") << 9 << "abcx";
    }

    void insertPutsAnEntryBack()
    {
        QFETCH(int, position);
        QFETCH(QString, expected);
        store(entries("abc"));
        CommandViewModel model;
        loadInto(*model.servers());
        // Selects c at position 2, so inserting before it must move the selection.
        model.setSSHConfig(model.servers()->entries().at(2), 2);
        QCoro::Task<SSHConfig::SaveResult> save = model.servers()->insert(position, entry("x"));
        QCOMPARE(model.servers()->entries(), entries(expected));
        // The selection follows c: in "axbc" it moves to 3, and in "abcx" it stays at 2.
        QCOMPARE(model.selectedPosition(), std::optional<qsizetype>(expected.indexOf(u'c')));
        QCOMPARE(QCoro::waitFor(std::move(save)).errorText(), std::optional<QString>());
        ServerList reread;
        loadInto(reread);
        // A new list reading x back with password pw-x shows that the insert also stored its
        // password.
        QCOMPARE(reread.entries(), entries(expected));
    }
};

// Runs the test class without a GUI application; the moc include is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(ServerListTest)
#include "server_list_test.moc"
