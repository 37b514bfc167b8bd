/*
 * Exercises SSHConfig's JSON server list and the password items it keeps in the Secret Service:
 * each test writes or expects exact file bytes in a fresh temporary directory, runs
 * SSHConfig::loadAll, saveAll or save to completion through the await helper, and checks the file
 * and what SecretItems lists. SSHConfigTest talks to the real Secret Service of the session bus
 * and clears its items before every test, so each test starts with no file and no items of its own
 * service. main chooses between SSHConfigTest and StoreOutOfReachTest by an environment variable.
 * storeOutOfReach reruns this same executable with that variable set, either with a bus address
 * that leads nowhere or under a private session bus where SilentSecretService takes the Secret
 * Service name and holds every call.
 */
#include "models/credential_store.h"
#include "models/ssh_config.h"
#include "secret_items.h"
#include "utils/data_file_notices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <exception>
#include <limits>
#include <memory>

// Lets SSHConfig be the type of a QTest data column, as in itemKeys_data, and be read back with
// QFETCH.
Q_DECLARE_METATYPE(SSHConfig)

char *toString(const SSHConfig &c)
{
    // QTest prints SSHConfig values through this overload when a QCOMPARE fails, showing the
    // password's length instead of its text. The format fills %1-%3 with name, host and user, %4
    // with the length and %5 with the port, then %6 and %7 with key and group parts only when set:
    // entry("n", "h", "u", "pw", 22) prints as "{n, h, u, <2 password chars>, 22}".
    return QTest::toString(QStringLiteral("{%1, %2, %3, <%4 password chars>, %5%6%7}")
                               .arg(c.name, c.host, c.username)
                               .arg(c.password.size())
                               .arg(c.port)
                               .arg(c.usesKeys() ? QStringLiteral(", keys ") + c.identityFile : QString(),
                                    c.groups.isEmpty() ? QString() : QStringLiteral(", groups ") + c.groups.join(u',')));
}

namespace {

// Read once, before main runs; every check of this service's items filters on it, and init clears
// it before each test.
const QString kService = CredentialStore::serviceName();
using Items = QMap<QString, QString>; // the store's items, by key

// Fills the first five members in order, so the other members keep their defaults: a
// password-login entry with no groups, which is what loadAll gives for a login other than "keys".
// The default port of 22 matches what loadAll gives for a missing port.
SSHConfig entry(const QString &name, const QString &host = {}, const QString &username = {},
                const QString &password = {}, qint64 port = 22)
{
    return SSHConfig{name, host, username, password, port};
}

// Host "h" and user "u" are fixed, so every key entry shares the item key "u@h:22" with entry(x,
// "h", "u"). An empty identityFile means the default keys: such an entry is written without an
// identityFile member.
SSHConfig keyEntry(const QString &name, const QString &identityFile = {})
{
    // Built from a password entry and then switched to key login, so only login and identityFile
    // differ from entry(name, "h", "u").
    SSHConfig config = entry(name, QStringLiteral("h"), QStringLiteral("u"));
    config.login = SSHConfig::Login::keys;
    config.identityFile = identityFile;
    return config;
}

// Takes the entry by value so it can wrap an entry() or keyEntry() result inline and return the
// changed copy.
SSHConfig inGroups(SSHConfig config, const QStringList &groups)
{
    config.groups = groups;
    return config;
}

// Turns a task that may throw into one that never does: the value or the caught exception travels
// out as a pair, so the wrapping task always completes.
template <typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> caught(QCoro::Task<T> task)
{
    try {
        // An exception thrown inside the awaited task surfaces here and is caught below instead of
        // leaving the coroutine.
        T value = co_await std::move(task);
        co_return std::pair{std::optional<T>(std::move(value)), std::exception_ptr()};
    } catch (...) {
        co_return std::pair{std::optional<T>(), std::current_exception()};
    }
}

// QCoro::waitFor never returns when the task throws; this rethrows instead.
template <typename T>
T await(QCoro::Task<T> &&task)
{
    // Waits on the wrapper, which always completes, and rethrows in the caller so the test fails
    // with the exception. When error is null, value was set by the try branch, so dereferencing it
    // below is valid.
    auto [value, error] = QCoro::waitFor(caught(std::move(task)));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// Gives a fixed marker when the file cannot be opened, so a missing file never compares equal to
// the empty file that a test wrote.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // The marker is not JSON and not any expected file content, so a failed read shows up as a
    // mismatch.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    // Creates the parent directories first; m_path lies in a subdirectory that init never creates,
    // so every writeBytes to it depends on this. The mkpath result is ignored; a failure shows up
    // when open fails.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // True only when the whole buffer was written; a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

// The server list against the real Secret Service of the test session.
class SSHConfigTest : public QObject {
    Q_OBJECT

private:
    // Replaced in each init, which deletes the previous directory with its files, so no test sees
    // another's list.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Points into a subdirectory that does not exist at the start of a test, so loads see a
    // missing file and saves must create the directory.
    QString m_path;

private slots:
    // Stops the whole run at once when no Secret Service is registered; interface() is checked
    // first because it is null without a session bus connection.
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().interface()
                     && QDBusConnection::sessionBus().interface()->isServiceRegistered(
                         QStringLiteral("org.freedesktop.secrets")),
                 "no Secret Service on the session bus: run through scripts/run-tests.sh");
    }

    // The Secret Service is real and keeps items between tests, so both this service's items and
    // the "OtherApp" items seeded by saveRemovesOnlyItsOwnStaleItems are cleared before each test.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath(QStringLiteral(".quorlen_history/ssh_config.json"));
        SecretItems::clear(kService);
        SecretItems::clear(QStringLiteral("OtherApp"));
    }

    // Each row pairs raw file bytes with the list loadAll must return for them.
    void readsFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<SSHConfig>>("expected");
        const QList<SSHConfig> none;
        // The qint64 limits are the widest ports a file may hold; the rows further down check that
        // one step beyond either limit is refused.
        const qint64 max = std::numeric_limits<qint64>::max();
        const qint64 min = std::numeric_limits<qint64>::min();

        // An empty array is a valid, empty list.
        QTest::addRow("empty array") << QByteArray("[]") << none;
        QTest::addRow("all members") << QByteArray(R"([{"name":"n","host":"h","username":"u","port":2222}])")
                                     << QList{entry("n", "h", "u", "", 2222)};
        QTest::addRow("missing port gives 22") << QByteArray(R"([{"name":"n","host":"h","username":"u"}])")
                                               << QList{entry("n", "h", "u")};
        QTest::addRow("only a name") << QByteArray(R"([{"name":"n"}])") << QList{entry("n")};
        // Every member missing: empty strings and port 22.
        QTest::addRow("empty object") << QByteArray("[{}]") << QList{entry("")};
        // JSON null in any member is read as if the member were absent, so the port here also
        // becomes 22.
        QTest::addRow("null members count as missing")
            << QByteArray(R"([{"name":null,"host":null,"username":null,"password":null,"port":null}])")
            << QList{entry("")};
        // Member names match case-sensitively, so "Port" with a string value is ignored rather
        // than refused, while "port" gives 7.
        QTest::addRow("unknown members are ignored")
            << QByteArray(R"([{"name":"n","extra":[1,{"x":2}],"Port":"x","port":7}])") << QList{entry("n", "", "", "", 7)};
        // Only an exact "keys" selects key login, and only then is identityFile read.
        QTest::addRow("key login with a key file")
            << QByteArray(R"([{"name":"n","host":"h","username":"u","port":22,"login":"keys","identityFile":"~/.ssh/work"}])")
            << QList{keyEntry("n", "~/.ssh/work")};
        QTest::addRow("key login with the default keys")
            << QByteArray(R"([{"name":"n","host":"h","username":"u","login":"keys"}])") << QList{keyEntry("n")};
        // "password" and "Keys" both give password login, and the first entry's "k" key file is
        // dropped.
        QTest::addRow("any other login is password login, its key file ignored")
            << QByteArray(R"([{"name":"n","login":"password","identityFile":"k"},{"name":"m","login":"Keys"}])")
            << QList{entry("n"), entry("m")};
        // Trace: "web" kept, "" dropped, "prod" kept, the second "web" dropped, "Web" kept because
        // repeats are compared case-sensitively, giving web, prod, Web.
        QTest::addRow("groups in order, repeats and empty names dropped")
            << QByteArray(R"([{"name":"n","groups":["web","","prod","web","Web"]}])")
            << QList{inGroups(entry("n"), {"web", "prod", "Web"})};
        // Null, an empty array and an array holding only "" all leave the entry with no groups.
        QTest::addRow("null or empty groups are no groups")
            << QByteArray(R"([{"name":"n","groups":null},{"name":"m","groups":[]},{"name":"o","groups":[""]}])")
            << QList{entry("n"), entry("m"), entry("o")};
        QTest::addRow("groups of a key login entry")
            << QByteArray(R"([{"name":"n","host":"h","username":"u","login":"keys","groups":["db"]}])")
            << QList{inGroups(keyEntry("n"), {"db"})};
        // A password member in the file is still read, though saving never writes one.
        QTest::addRow("a password member is read") << QByteArray(R"([{"name":"n","password":"pw"}])")
                                                   << QList{entry("n", "", "", "pw")};
        // -0 is accepted as the integer 0 and is not refused as a fraction.
        QTest::addRow("minus zero is the integer 0") << QByteArray(R"([{"port":-0}])") << QList{entry("", "", "", "", 0)};
        QTest::addRow("ports at the 64-bit limits")
            << QByteArray(R"([{"port":9223372036854775807},{"port":-9223372036854775808}])")
            << QList{entry("", "", "", "", max), entry("", "", "", "", min)};
        // Order is kept and equal entries are not merged.
        QTest::addRow("order and equal entries kept")
            << QByteArray(R"([{"name":"b"},{"name":"a"},{"name":"b"}])") << QList{entry("b"), entry("a"), entry("b")};
        QTest::addRow("white space and escapes")
            << QByteArray(" [ {\"name\" : \"K\\u00e4se \\\"1\\\"\\n\", \"host\":\"\xc3\xbc\xf0\x9f\xa7\x80\"} ]\n")
            << QList{entry(QStringLiteral("Käse \"1\"\n"), QStringLiteral("ü🧀"))};

        // One bad element empties the whole list, so each of these starts with a good one.
        const QByteArray good = R"([{"name":"ok","host":"h","username":"u","port":22},)";
        // Types are strict: a port must be a JSON integer, so the numeric string "22" is refused
        // rather than converted.
        QTest::addRow("port as a string") << good + R"({"port":"22"}])" << none;
        QTest::addRow("port with a fraction") << good + R"({"port":22.5}])" << none;
        // Even a fraction of zero is refused: a port written with a decimal point is never an
        // integer.
        QTest::addRow("port with a zero fraction") << good + R"({"port":22.0}])" << none;
        // Exponent notation is refused for the port, whether the value it gives is integral or
        // not.
        QTest::addRow("port with an exponent") << good + R"({"port":1e3}])" << none;
        QTest::addRow("port with a capital exponent") << good + R"({"port":2E1}])" << none;
        // One past qint64's maximum is refused rather than clamped, like one past its minimum in
        // the next row.
        QTest::addRow("port just above int64") << good + R"({"port":9223372036854775808}])" << none;
        QTest::addRow("port just below int64") << good + R"({"port":-9223372036854775809}])" << none;
        // A value above even the unsigned 64-bit range is refused too.
        QTest::addRow("port above uint64") << good + R"({"port":18446744073709551616}])" << none;
        QTest::addRow("port a boolean") << good + R"({"port":true}])" << none;
        QTest::addRow("name a number") << good + R"({"name":5}])" << none;
        QTest::addRow("host an object") << good + R"({"host":{}}])" << none;
        QTest::addRow("username a boolean") << good + R"({"username":false}])" << none;
        QTest::addRow("password an array") << good + R"({"password":["p"]}])" << none;
        QTest::addRow("login a boolean") << good + R"({"login":true}])" << none;
        // identityFile is type-checked when the entry uses key login.
        QTest::addRow("key file a number") << good + R"({"login":"keys","identityFile":1}])" << none;
        // groups must be an array; a string or an object is refused, although null counts as no
        // groups.
        QTest::addRow("groups a string") << good + R"({"groups":"web"}])" << none;
        QTest::addRow("groups an object") << good + R"({"groups":{"web":true}}])" << none;
        // Every group must be a string; a null group is refused although a null groups member is
        // accepted.
        QTest::addRow("a group a number") << good + R"({"groups":["web",1]}])" << none;
        QTest::addRow("a group null") << good + R"({"groups":["web",null]}])" << none;
        QTest::addRow("a group an array") << good + R"({"groups":[["web"]]}])" << none;
        // Every element of the top-level array must be an object.
        QTest::addRow("second element a number") << good + "5]" << none;
        QTest::addRow("second element null") << good + "null]" << none;
        QTest::addRow("second element an array") << good + "[]]" << none;
        QTest::addRow("second element a string") << good + R"("x"])" << none;
        // good ends with a comma, so this closes the array right after it: a trailing comma is
        // refused.
        QTest::addRow("trailing comma") << good + "]" << none;
        // Comments are refused, even inside otherwise valid JSON.
        QTest::addRow("comment") << good + "{} /* c */]" << none;
        // Anything after the top-level array, text or a second array, makes the file unreadable.
        QTest::addRow("text after the array") << QByteArray(R"([{"name":"ok"}] x)") << none;
        QTest::addRow("two arrays") << QByteArray(R"([{"name":"ok"}][])") << none;
        // The top level must be an array; an object or a string holding "[]" is refused.
        QTest::addRow("top level an object") << QByteArray(R"({"name":"ok"})") << none;
        QTest::addRow("top level a string") << QByteArray(R"("[]")") << none;
        // A zero-byte file is refused, giving the same empty list.
        QTest::addRow("empty file") << QByteArray("") << none;
        // Invalid UTF-8 inside a string refuses the whole file, and so do overlong forms and lone
        // surrogate escapes below.
        QTest::addRow("invalid UTF-8 in a string") << good + "{\"name\":\"\xff\"}]" << none;
        QTest::addRow("overlong UTF-8 in a string") << good + "{\"name\":\"\xc0\xaf\"}]" << none;
        QTest::addRow("lone surrogate escape") << good + R"({"name":"\ud800"}])" << none;
        // The length argument is needed because the constructor without it stops at the first NUL
        // byte; the 8 bytes are refused as text that is not UTF-8 JSON.
        QTest::addRow("UTF-16 text") << QByteArray("[\0{\0}\0]\0", 8) << none;
    }

    void readsFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<SSHConfig>, expected);
        // writeBytes also creates the list's missing directory.
        QVERIFY(writeBytes(m_path, file));
        // The whole list is compared, including each entry's groups and login, through SSHConfig's
        // equality.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), expected);
    }

    void missingOrUnreadableFileGivesEmptyList()
    {
        // No file at all loads as an empty list.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), QList<SSHConfig>());
        // The second load meets a path that exists but cannot be read as a file, and must also
        // give an empty list.
        QVERIFY(QDir().mkpath(m_path)); // a directory where the file should be
        QCOMPARE(await(SSHConfig::loadAll(m_path)), QList<SSHConfig>());
    }

    // Rows pair a list with the exact bytes saveAll must write: compact JSON, members in the order
    // name, host, username, port, then login and identityFile for key login only, then groups.
    void writesFileBytes_data()
    {
        QTest::addColumn<QList<SSHConfig>>("configs");
        QTest::addColumn<QByteArray>("expected");
        const qint64 max = std::numeric_limits<qint64>::max();

        QTest::addRow("empty list") << QList<SSHConfig>() << QByteArray("[]");
        // The password goes to the store only; the file never holds it.
        QTest::addRow("members in order without the password")
            << QList{entry("n", "h", "u", "secret", 2222)}
            << QByteArray(R"([{"name":"n","host":"h","username":"u","port":2222}])");
        // Trace: "k" carries login and identityFile, "d" carries login alone since its key file is
        // empty, and "p" carries neither.
        QTest::addRow("key login entries alone carry the login and the key file")
            << QList{keyEntry("k", "/keys/id"), keyEntry("d"), entry("p", "h", "u", "pw")}
            << QByteArray(R"([{"name":"k","host":"h","username":"u","port":22,"login":"keys","identityFile":"/keys/id"},)"
                          R"({"name":"d","host":"h","username":"u","port":22,"login":"keys"},)"
                          R"({"name":"p","host":"h","username":"u","port":22}])");
        // Groups come last even after login and identityFile; the third entry's group shows
        // escaped quotes and raw UTF-8 inside a group name.
        QTest::addRow("groups go after every other member")
            << QList{inGroups(entry("p", "h", "u", "pw"), {"web", "prod"}), inGroups(keyEntry("k", "/keys/id"), {"db"}),
                     inGroups(keyEntry("d"), {QStringLiteral("Käse \"1\"")})}
            << QByteArray(R"([{"name":"p","host":"h","username":"u","port":22,"groups":["web","prod"]},)"
                          R"({"name":"k","host":"h","username":"u","port":22,"login":"keys","identityFile":"/keys/id","groups":["db"]},)"
                          "{\"name\":\"d\",\"host\":\"h\",\"username\":\"u\",\"port\":22,\"login\":\"keys\","
                          "\"groups\":[\"K\xc3\xa4se \\\"1\\\"\"]}]");
        // Empty host and username are still written as "", although reading allows them to be
        // missing; duplicate entries stay as separate elements.
        QTest::addRow("list kept as it is")
            << QList{entry("b"), entry("a", "h"), entry("b")}
            << QByteArray(R"([{"name":"b","host":"","username":"","port":22},)"
                          R"({"name":"a","host":"h","username":"","port":22},)"
                          R"({"name":"b","host":"","username":"","port":22}])");
        QTest::addRow("escapes and UTF-8")
            << QList{entry(QStringLiteral("Käse \"q\" \\ / \n\x01"), QStringLiteral("🧀"))}
            << QByteArray("[{\"name\":\"K\xc3\xa4se \\\"q\\\" \\\\ / \\n\\u0001\",\"host\":\"\xf0\x9f\xa7\x80\","
                          "\"username\":\"\",\"port\":22}]");
        // Ports are written as given, with no range check: -1 and qint64's maximum both appear
        // verbatim.
        QTest::addRow("any port") << QList{entry("a", "", "", "", -1), entry("b", "", "", "", max)}
                                  << QByteArray(R"([{"name":"a","host":"","username":"","port":-1},)"
                                                R"({"name":"b","host":"","username":"","port":9223372036854775807}])");
    }

    void writesFileBytes()
    {
        QFETCH(QList<SSHConfig>, configs);
        QFETCH(QByteArray, expected);
        // nullopt means the save succeeded.
        QCOMPARE(await(SSHConfig::saveAll(m_path, configs)), std::nullopt);
        QCOMPARE(readBytes(m_path), expected);
    }

    void roundTripKeepsEverything()
    {
        // Passwords with non-ASCII, quotes and backslashes, an empty password, and two entries on
        // one host with different users, so every entry has its own item key.
        const QList<SSHConfig> configs{
            entry("web", "web.example.com", "root", "s3cret", 22),
            entry(QStringLiteral("Käse"), "::1", QStringLiteral("jürgen"), QStringLiteral("pässwörd 🧀 \"\\"), 2222),
            entry("no password", "h", "u", "", 22),
            entry("web again", "web.example.com", "admin", "other", 22),
        };
        QCOMPARE(await(SSHConfig::saveAll(m_path, configs)), std::nullopt);
        // Passwords come back from the store, since the file holds none.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), configs);
        // Checks the file bytes directly, so a password written to the file would fail here even
        // though the round trip compared equal.
        QVERIFY(!readBytes(m_path).contains("s3cret"));
    }

    // A file that the program wrote before entries had groups is read and written back
    // unchanged, byte for byte: password and key login entries alike.
    void fileWithoutGroupsStaysAsItWas()
    {
        // QUORLEN_FIXTURES is joined to the name as a string literal, so it must expand to a
        // literal path.
        const QByteArray before = readBytes(QStringLiteral(QUORLEN_FIXTURES "/server_list_without_groups.json"));
        // Guards against the unreadable marker from readBytes, which would otherwise be written
        // back and compared against itself.
        QVERIFY(before.startsWith("[{"));
        QVERIFY(writeBytes(m_path, before));
        const QList<SSHConfig> loaded = await(SSHConfig::loadAll(m_path));
        // The fixture holds six entries: element 0 uses a password and element 2 uses keys, so
        // both kinds are written back.
        QCOMPARE(loaded.size(), 6);
        for (const SSHConfig &config : loaded)
            QVERIFY(config.groups.isEmpty());
        QVERIFY(loaded.at(2).usesKeys() && !loaded.at(0).usesKeys());
        QCOMPARE(await(SSHConfig::saveAll(m_path, loaded)), std::nullopt);
        // Written back byte for byte: a save adds no groups member and changes no order or spacing
        // for entries without groups.
        QCOMPARE(readBytes(m_path), before);
    }

    // Groups come back in their order with the rest of each entry; the store's items are those
    // of the same list without groups.
    void groupsRoundTripAndLeaveTheStoreAlone()
    {
        // The key entry's password is its passphrase, so this list makes a passphrase item as well
        // as password items.
        SSHConfig key = inGroups(keyEntry("k", "/keys/id"), {"db", "prod"});
        key.password = QStringLiteral("passphrase");
        const QList<SSHConfig> grouped{inGroups(entry("web", "web.example.com", "root", "s3cret"), {"web", "prod"}),
                                       entry("plain", "h", "u", "pw"), key,
                                       inGroups(entry(QStringLiteral("Käse"), "::1", "u", "pw2", 2222), {QStringLiteral("Käse 🧀")})};
        // The same entries with groups cleared; its save records which items exist without groups.
        QList<SSHConfig> ungrouped = grouped;
        for (SSHConfig &config : ungrouped)
            config.groups.clear();

        QCOMPARE(await(SSHConfig::saveAll(m_path, ungrouped)), std::nullopt);
        const QMap<QString, QString> items = SecretItems::list(kService);
        QCOMPARE(items.size(), 4);
        QCOMPARE(await(SSHConfig::saveAll(m_path, grouped)), std::nullopt);
        // Groups change neither item keys nor values.
        QCOMPARE(SecretItems::list(kService), items);
        QCOMPARE(await(SSHConfig::loadAll(m_path)), grouped);
        // Entries differ by groups alone, so the load comparison above also checks that groups
        // survived.
        QVERIFY(grouped.first() != ungrouped.first()); // groups are part of an entry's value
    }

    // Item keys are user@host:port, with "%" and "@" in the user name percent-encoded and only "%"
    // in the host.
    void itemKeys_data()
    {
        QTest::addColumn<SSHConfig>("config");
        QTest::addColumn<QString>("key");
        QTest::addRow("plain") << entry("a", "example.com", "root", "pw", 22) << "root@example.com:22";
        QTest::addRow("IPv6 host") << entry("a", "::1", "admin", "pw", 2222) << "admin@::1:2222";
        // The user name's "@" becomes %40, so the last "@" before the host is the only unescaped
        // one in the user part.
        QTest::addRow("at sign in the user name") << entry("a", "c", "a@b", "pw") << "a%40b@c:22";
        QTest::addRow("at sign in the host") << entry("a", "b@c", "a", "pw") << "a@b@c:22";
        // Percent is escaped too, so "%40" typed in a user name becomes "%2540" and cannot be
        // confused with an escaped "@"; the host's "%" becomes "%25".
        QTest::addRow("percent signs") << entry("a", "c%", "a%40b", "pw") << "a%2540b@c%25:22";
        // The port is printed as a signed number, so -1 appears as "-1".
        QTest::addRow("negative port") << entry("a", "h", "u", "pw", -1) << "u@h:-1";
        QTest::addRow("empty user name and host") << entry("a", "", "", "pw") << "@:22";
    }

    // The keys of items already in users' stores: changing them orphans saved passwords.
    void itemKeys()
    {
        QFETCH(SSHConfig, config);
        QFETCH(QString, key);
        // credentialKey must give exactly the key that users' stores already hold.
        QCOMPARE(config.credentialKey(), key);
        QCOMPARE(await(SSHConfig::saveAll(m_path, {config})), std::nullopt);
        // A single save makes exactly one item, under that key, holding the password.
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>{{key, config.password}}));
    }

    // Joined naively as "user@host:port" these three would share one item.
    void lookalikeKeysKeepTheirOwnPasswords()
    {
        // Their keys are a%40b@c:22, a@b@c:22 and a%2540b@c:22, all different, hence three items.
        const QList<SSHConfig> configs{entry("1", "c", "a@b", "one"), entry("2", "b@c", "a", "two"),
                                       entry("3", "c", "a%40b", "three")};
        QCOMPARE(await(SSHConfig::saveAll(m_path, configs)), std::nullopt);
        QCOMPARE(await(SSHConfig::loadAll(m_path)), configs);
        QCOMPARE(SecretItems::list(kService).size(), 3);
    }

    // first and second share the key u@h:22, so they share one item; the later entry in the list
    // wins.
    void entriesWithOneKeyGetTheLastPassword()
    {
        // Saving writes "one" and then "two" to u@h:22; "other port" has its own key, u@h:23.
        const QList<SSHConfig> saved{entry("first", "h", "u", "one"), entry("other port", "h", "u", "x", 23),
                                     entry("second", "h", "u", "two")};
        QCOMPARE(await(SSHConfig::saveAll(m_path, saved)), std::nullopt);
        // After the load, first gets "two" as well, since it reads the shared item.
        const QList<SSHConfig> loaded{entry("first", "h", "u", "two"), entry("other port", "h", "u", "x", 23),
                                      entry("second", "h", "u", "two")};
        QCOMPARE(await(SSHConfig::loadAll(m_path)), loaded);
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>{{"u@h:22", "two"}, {"u@h:23", "x"}}));
    }

    // Entries of one user, host and port: an entry with no password to give (key login, an
    // empty field) never empties or changes the password item, and a kept passphrase lives in an
    // item of its own. Each row saves the list, then loads it back.
    void onlyPasswordsGoToThePasswordItem_data()
    {
        QTest::addColumn<QList<SSHConfig>>("saved");
        QTest::addColumn<QList<SSHConfig>>("loaded");
        QTest::addColumn<Items>("items");
        // prod and both key entries use user u on h:22, so they share a credential key.
        const SSHConfig prod = entry("prod", "h", "u", "pw");
        // A key entry with no passphrase: nothing for the store.
        SSHConfig keys = keyEntry("prod-key");
        SSHConfig kept = keyEntry("prod-key");
        kept.password = QStringLiteral("phrase");
        // Both item keys come from SSHConfig itself; passphrase items are keyed differently from
        // password items of the same user, host and port.
        const QString password = prod.credentialKey();
        const QString passphrase = kept.passphraseKey();
        QTest::addRow("key login without a passphrase, after the password entry")
            << QList{prod, keys} << QList{prod, keys} << Items{{password, "pw"}};
        QTest::addRow("key login without a passphrase, before it")
            << QList{keys, prod} << QList{keys, prod} << Items{{password, "pw"}};
        // A kept passphrase goes to its own item in either order, leaving the password item as it
        // is.
        QTest::addRow("a kept passphrase, after the password entry")
            << QList{prod, kept} << QList{prod, kept} << Items{{password, "pw"}, {passphrase, "phrase"}};
        QTest::addRow("a kept passphrase, before it")
            << QList{kept, prod} << QList{kept, prod} << Items{{password, "pw"}, {passphrase, "phrase"}};
        // Alone, a passphrase makes only its passphrase item, not a password item.
        QTest::addRow("a kept passphrase alone")
            << QList{kept} << QList{kept} << Items{{passphrase, "phrase"}};
        // An empty password field neither empties nor replaces the item; on load that entry gets
        // the shared "pw" because it reads the same key.
        QTest::addRow("an empty password field after the password")
            << QList{prod, entry("prod-2", "h", "u")} << QList{prod, entry("prod-2", "h", "u", "pw")}
            << Items{{password, "pw"}};
        QTest::addRow("an empty password field before it")
            << QList{entry("prod-2", "h", "u"), prod} << QList{entry("prod-2", "h", "u", "pw"), prod}
            << Items{{password, "pw"}};
    }

    // Checks the items right after the save, before any load, then the list the load gives back.
    void onlyPasswordsGoToThePasswordItem()
    {
        QFETCH(QList<SSHConfig>, saved);
        QFETCH(QList<SSHConfig>, loaded);
        QFETCH(Items, items);
        // Save first, so the items are checked as the save left them.
        QCOMPARE(await(SSHConfig::saveAll(m_path, saved)), std::nullopt);
        QCOMPARE(SecretItems::list(kService), items);
        QCOMPARE(await(SSHConfig::loadAll(m_path)), loaded);
    }

    // The earlier layout kept a key-login entry's passphrase in the password item of its user,
    // host and port, holding the secret of the last entry with that key. A load finds it there;
    // the next save moves it into the passphrase item and removes the old item unless a password
    // entry needs it. A passphrase is never taken for a password, nor a password for one.
    void passphraseOfTheEarlierLayoutMoves_data()
    {
        QTest::addColumn<QByteArray>("file");
        // The value the earlier layout left in the password item, written directly before the
        // load.
        QTest::addColumn<QString>("stored"); // in the password item, as the earlier layout left it
        QTest::addColumn<QStringList>("loaded"); // each entry's secret after the load
        QTest::addColumn<Items>("items"); // after the next save
        // Spelled out as literals, not taken from SSHConfig, because these keys are the ones
        // stores already hold.
        const QString password = QStringLiteral("u@h:22");
        const QString passphrase = QStringLiteral("%passphrase:u@h:22");
        const QByteArray key = R"({"name":"k","host":"h","username":"u","login":"keys"})";
        const QByteArray bare = R"({"name":"p","host":"h","username":"u"})";
        const QByteArray withPassword = R"({"name":"p","host":"h","username":"u","password":"pw"})";
        // Key login alone: its secret is read as the passphrase, and the save moves it and drops
        // the old item since no password entry needs it.
        QTest::addRow("key login alone") << "[" + key + "]" << "phrase" << QStringList{"phrase"}
                                         << Items{{passphrase, "phrase"}};
        // The password entry gets "" because a value left by a key entry is not taken for a
        // password.
        QTest::addRow("key login last, a password entry without a password")
            << "[" + bare + "," + key + "]" << "phrase" << QStringList{"", "phrase"}
            << Items{{passphrase, "phrase"}};
        // The file's "pw" goes to its own password item, while the old value moves to the
        // passphrase item.
        QTest::addRow("key login last, a password in the file")
            << "[" + withPassword + "," + key + "]" << "phrase" << QStringList{"pw", "phrase"}
            << Items{{password, "pw"}, {passphrase, "phrase"}};
        // With a password entry last, the item held a password; the key entry gets nothing and the
        // item stays a password item.
        QTest::addRow("password login last") << "[" + key + "," + bare + "]" << "pw" << QStringList{"", "pw"}
                                             << Items{{password, "pw"}};
        // An empty value migrates to nothing: after the save no item is left.
        QTest::addRow("an empty item of key login") << "[" + bare + "," + key + "]" << "" << QStringList{"", ""}
                                                    << Items();
    }

    void passphraseOfTheEarlierLayoutMoves()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, stored);
        QFETCH(QStringList, loaded);
        QFETCH(Items, items);
        QVERIFY(writeBytes(m_path, file));
        // Seeds the old-layout item directly, under the key the earlier layout used.
        QVERIFY(SecretItems::store("org.qt.keychain", kService, "u@h:22", stored));
        const QList<SSHConfig> configs = await(SSHConfig::loadAll(m_path));
        QStringList secrets;
        // Gathers each entry's secret in list order to compare with the loaded column.
        for (const SSHConfig &config : configs)
            secrets.append(config.password);
        QCOMPARE(secrets, loaded);

        QCOMPARE(await(SSHConfig::saveAll(m_path, configs)), std::nullopt);
        QCOMPARE(SecretItems::list(kService), items);
        // A load after the migration gives the same list, so the new layout reads back what the
        // old one gave.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), configs);
    }

    // Only "<file name>.XXXXXX" (six letters or digits) beside the list or its record: what an
    // atomic write cut short leaves behind.
    void saveRemovesLeftoversOfCutWrites_data()
    {
        // Rows name a file beside the list and say whether a save must remove it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("removed");
        // Both the list file and its record, "ssh_config.store.json", leave such files behind.
        QTest::addRow("of the list") << "ssh_config.json.Ab3dE9" << true;
        QTest::addRow("of the record") << "ssh_config.store.json.x1Y2z3" << true;
        // Exactly six characters: five or seven, or one that is not a letter or digit, is left
        // alone.
        QTest::addRow("five characters") << "ssh_config.json.Ab3dE" << false;
        QTest::addRow("seven characters") << "ssh_config.json.Ab3dE9x" << false;
        QTest::addRow("not a letter or digit") << "ssh_config.json.Ab3-E9" << false;
        // Another file's leftovers in the same directory are not touched.
        QTest::addRow("of another file") << "history.json.Ab3dE9" << false;
        // The copy kept of an unreadable file is also left alone, though it starts with the list's
        // name.
        QTest::addRow("a kept unreadable file") << "ssh_config.json.unreadable-20240101T000000Z" << false;
    }

    void saveRemovesLeftoversOfCutWrites()
    {
        QFETCH(QString, name);
        QFETCH(bool, removed);
        // Beside m_path, in a directory that does not exist yet; writeBytes creates it.
        const QString leftover = QFileInfo(m_path).dir().filePath(name);
        // Holds truncated JSON, like a write cut short.
        QVERIFY(writeBytes(leftover, "[{\"name\":\"half"));
        QCOMPARE(await(SSHConfig::saveAll(m_path, {entry("a", "h", "u", "pw")})), std::nullopt);
        QCOMPARE(QFile::exists(leftover), !removed);
        // The leftover does not affect what the save writes.
        QCOMPARE(readBytes(m_path), QByteArray(R"([{"name":"a","host":"h","username":"u","port":22}])"));
    }

    void storeItemWinsOverPasswordMember()
    {
        // Seeds only a's key; b's key v@h:22 has no item.
        QVERIFY(SecretItems::store("org.qt.keychain", kService, "u@h:22", "from store"));
        QVERIFY(writeBytes(m_path, R"([{"name":"a","host":"h","username":"u","password":"from file"},)"
                                   R"({"name":"b","host":"h","username":"v","password":"only in file"}])"));
        // An item wins over the file's member; without an item the member is used.
        QCOMPARE(await(SSHConfig::loadAll(m_path)),
                 (QList{entry("a", "h", "u", "from store"), entry("b", "h", "v", "only in file")}));
    }

    void nextSaveMovesPasswordMemberIntoStore()
    {
        // A file that still holds a password member.
        QVERIFY(writeBytes(m_path, R"([{"name":"a","host":"h","username":"u","port":22,"password":"pw"}])"));
        const QList<SSHConfig> loaded = await(SSHConfig::loadAll(m_path));
        QCOMPARE(loaded, QList{entry("a", "h", "u", "pw")});

        QCOMPARE(await(SSHConfig::saveAll(m_path, loaded)), std::nullopt);
        // The save drops the member from the file and moves its value into the item.
        QCOMPARE(readBytes(m_path), QByteArray(R"([{"name":"a","host":"h","username":"u","port":22}])"));
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>{{"u@h:22", "pw"}}));
        // A load after that gives the same list, now read from the store.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), loaded);
    }

    void saveRemovesOnlyItsOwnStaleItems()
    {
        // Other programs' items: of QtKeychain under another service, and of another schema
        // that happens to use the same "server" attribute, with and without a key of ours.
        QVERIFY(SecretItems::store("org.qt.keychain", "OtherApp", "u@gone:22", "theirs"));
        QVERIFY(SecretItems::store("org.example.Other", kService, "u@gone:22", "theirs too"));
        QVERIFY(SecretItems::store("org.example.Other", kService, "x@elsewhere:22", "theirs as well"));

        QCOMPARE(await(SSHConfig::saveAll(m_path, {entry("a", "gone", "u", "1"), entry("b", "kept", "u", "2"),
                                                   entry("c", "gone too", "u", "3")})),
                 std::nullopt);
        // One item per entry: u@gone:22, u@kept:22 and u@gone too:22.
        QCOMPARE(SecretItems::list(kService).size(), 3);
        // Items of entries no longer in the list are removed, and the kept entry's item takes its
        // new password.
        QCOMPARE(await(SSHConfig::saveAll(m_path, {entry("b", "kept", "u", "new")})), std::nullopt);
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>{{"u@kept:22", "new"}}));

        // An empty list removes all of this service's own items and writes "[]".
        QCOMPARE(await(SSHConfig::saveAll(m_path, {})), std::nullopt);
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>()));
        QCOMPARE(readBytes(m_path), QByteArray("[]"));

        // The foreign items survive, including one under the same key u@gone:22 that an own item
        // had.
        QCOMPARE(SecretItems::list("OtherApp"), (QMap<QString, QString>{{"u@gone:22", "theirs"}}));
        QCOMPARE(SecretItems::list(kService, "org.example.Other"),
                 (QMap<QString, QString>{{"u@gone:22", "theirs too"}, {"x@elsewhere:22", "theirs as well"}}));
    }

    // An entry whose password could not be read at load time (store locked or slow) is saved
    // without wiping its stored password, and its item is not taken for a stale one.
    void saveKeepsPasswordsThatCouldNotBeRead()
    {
        // b's key v@h:22 has no item yet, so b's password is the only one this save writes.
        QVERIFY(SecretItems::store("org.qt.keychain", kService, "u@h:22", "stored"));
        SSHConfig unread = entry("a", "h", "u");
        // Empty password but marked unread: the save must treat it as unknown, not as empty.
        unread.passwordUnread = true;
        const QList<SSHConfig> configs{unread, entry("b", "h", "v", "typed")};
        QCOMPARE(await(SSHConfig::saveAll(m_path, configs)), std::nullopt);
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>{{"u@h:22", "stored"}, {"v@h:22", "typed"}}));
        // The load reads "stored" for a; the expected value is built by entry(), with
        // passwordUnread left at its default.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), (QList{entry("a", "h", "u", "stored"), entry("b", "h", "v", "typed")}));

        // A later entry with the same key and a password of its own replaces it.
        const QList<SSHConfig> edited{unread, entry("c", "h", "u", "new")};
        // c shares a's key and brings a password, so "new" replaces "stored"; b is gone, so v@h:22
        // is removed.
        QCOMPARE(await(SSHConfig::saveAll(m_path, edited)), std::nullopt);
        QCOMPARE(SecretItems::list(kService), (QMap<QString, QString>{{"u@h:22", "new"}}));
    }

    // One bad element, byte or nesting level: the list loads empty and is told of once. Adding a
    // server then keeps the old file beside the new one, and the four earlier servers' stored
    // passwords stay: this program never saw those entries, so it does not remove their items.
    void unreadableFileKeepsServersAndPasswords_data()
    {
        // Each row is the same four good entries followed by something that makes the file
        // unreadable.
        QTest::addColumn<QByteArray>("file");
        QByteArray earlier;
        for (int i = 1; i <= 4; ++i)
            earlier += QStringLiteral(R"({"name":"s%1","host":"old%1.example","username":"u","port":22},)").arg(i).toUtf8();
        QTest::addRow("a port in quotes") << "[" + earlier + R"({"name":"e","port":"22"}])";
        QTest::addRow("one invalid UTF-8 byte") << "[" + earlier + "{\"name\":\"caf\xe9\"}]";
        // 100000 nested arrays as the fifth element; the file must be refused like the other rows.
        QTest::addRow("deep nesting") << "[" + earlier + QByteArray(100000, '[') + QByteArray(100000, ']') + "]";
        // chopped(1) drops earlier's last comma, so this is valid JSON that fails only because the
        // top level is an object.
        QTest::addRow("an object at the top") << R"({"servers":[)" + earlier.chopped(1) + "]}";
    }

    void unreadableFileKeepsServersAndPasswords()
    {
        QFETCH(QByteArray, file);
        QMap<QString, QString> items;
        for (int i = 1; i <= 4; ++i) {
            // Items under the same keys as the four entries in the file, as an earlier save would
            // have left them.
            const QString key = QStringLiteral("u@old%1.example:22").arg(i);
            QVERIFY(SecretItems::store("org.qt.keychain", kService, key, QStringLiteral("pw%1").arg(i)));
            items.insert(key, QStringLiteral("pw%1").arg(i));
        }
        QVERIFY(writeBytes(m_path, file));

        // Created before the first load so it records every notice.
        QSignalSpy notices(DataFileNotices::instance(), &DataFileNotices::unreadable);
        QCOMPARE(await(SSHConfig::loadAll(m_path)), QList<SSHConfig>());
        // A second load of the same bad file must not raise a second notice.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), QList<SSHConfig>());
        QCOMPARE(notices.size(), 1);
        // The notice's second argument is the path of the copy kept of the bad file.
        const QString kept = notices[0][1].toString();
        QVERIFY2(kept.startsWith(m_path + QStringLiteral(".unreadable-")), qPrintable(kept));

        const SSHConfig added = entry("new", "new.example", "u", "typed");
        QCOMPARE(await(SSHConfig::saveAll(m_path, {added})), std::nullopt);
        // The copy holds the original bytes, so none of the four servers are lost.
        QCOMPARE(readBytes(kept), file);
        QCOMPARE(await(SSHConfig::loadAll(m_path)), QList{added});
        items.insert(added.credentialKey(), added.password);
        // The four earlier items survive beside the new one: entries never loaded are never
        // cleaned up.
        QCOMPARE(SecretItems::list(kService), items);
        // Saving and loading the new file raise no further notices.
        QCOMPARE(notices.size(), 1);
    }

    // Two copies of the program on one HOME: an entry that the other copy added (file and item)
    // and this one never loaded keeps its item; an entry loaded here and deleted loses it.
    void saveRemovesOnlyItemsOfEntriesItHasSeen()
    {
        const SSHConfig a = entry("a", "copy-a.example", "u", "pa");
        const SSHConfig b = entry("b", "copy-b.example", "u", "pb");
        // Both entries load here, so this copy has seen a and b.
        QVERIFY(writeBytes(m_path, R"([{"name":"a","host":"copy-a.example","username":"u"},)"
                                   R"({"name":"b","host":"copy-b.example","username":"u"}])"));
        QVERIFY(SecretItems::store("org.qt.keychain", kService, a.credentialKey(), a.password));
        QVERIFY(SecretItems::store("org.qt.keychain", kService, b.credentialKey(), b.password));
        QCOMPARE(await(SSHConfig::loadAll(m_path)), (QList{a, b}));

        // Another copy then adds c, file and item, without this copy loading again.
        QVERIFY(writeBytes(m_path, R"([{"name":"a","host":"copy-a.example","username":"u"},)"
                                   R"({"name":"b","host":"copy-b.example","username":"u"},)"
                                   R"({"name":"c","host":"copy-c.example","username":"u"}])"));
        QVERIFY(SecretItems::store("org.qt.keychain", kService, QStringLiteral("u@copy-c.example:22"), "pc"));

        // b was seen here and is gone, so its item goes; c was never seen here, so its item stays.
        QCOMPARE(await(SSHConfig::saveAll(m_path, {a})), std::nullopt); // b deleted here
        QCOMPARE(SecretItems::list(kService),
                 (QMap<QString, QString>{{a.credentialKey(), "pa"}, {QStringLiteral("u@copy-c.example:22"), "pc"}}));
    }

    void saveCreatesMissingDirectories()
    {
        // Two missing directory levels under the temporary directory.
        const QString path = m_dir->filePath(QStringLiteral("home/.quorlen_history/ssh_config.json"));
        QCOMPARE(await(SSHConfig::saveAll(path, {entry("a", "h", "u", "pw")})), std::nullopt);
        QCOMPARE(readBytes(path), QByteArray(R"([{"name":"a","host":"h","username":"u","port":22}])"));
    }

    void saveReportsUnwritableFile()
    {
        // A plain file where the directory should be makes the save fail.
        QVERIFY(writeBytes(m_dir->filePath(QStringLiteral("blocker")), "a file, not a directory"));
        const QString path = m_dir->filePath(QStringLiteral("blocker/ssh_config.json"));
        const std::optional<QString> error = await(SSHConfig::saveAll(path, {entry("a", "h", "u", "hunter2")}));
        QVERIFY(error.has_value());
        QVERIFY(!error->isEmpty());
        // The error must not contain the password.
        QVERIFY2(!error->contains(QStringLiteral("hunter2")), qPrintable(*error));
    }

    void overlappingSavesLastStartedWins_data()
    {
        QList<SSHConfig> many;
        // Thirty entries with distinct hosts, so a long save makes thirty items.
        for (int i = 0; i < 30; ++i)
            many.append(entry(QString::number(i), QStringLiteral("host%1").arg(i), "u", QStringLiteral("pw%1").arg(i)));
        const QList<SSHConfig> one{entry("one", "single", "u", "pw")};
        QTest::addColumn<QList<SSHConfig>>("first");
        QTest::addColumn<QList<SSHConfig>>("second");
        QTest::addRow("long save, then a short one") << many << one;
        QTest::addRow("short save, then a long one") << one << many;
        QTest::addRow("long save, then an empty list") << many << QList<SSHConfig>();
    }

    // Whichever save runs longer, the second save's list and items must be what remains.
    void overlappingSavesLastStartedWins()
    {
        QFETCH(QList<SSHConfig>, first);
        QFETCH(QList<SSHConfig>, second);
        // Both saves are started before either is awaited, so they overlap.
        QCoro::Task<std::optional<QString>> firstSave = SSHConfig::saveAll(m_path, first);
        QCoro::Task<std::optional<QString>> secondSave = SSHConfig::saveAll(m_path, second);
        QCOMPARE(await(std::move(firstSave)), std::nullopt);
        QCOMPARE(await(std::move(secondSave)), std::nullopt);

        // The file and the items both match the second list; the first save's extra items are
        // gone.
        QCOMPARE(await(SSHConfig::loadAll(m_path)), second);
        QMap<QString, QString> items;
        for (const SSHConfig &config : second)
            items.insert(config.credentialKey(), config.password);
        QCOMPARE(SecretItems::list(kService), items);
    }

    void loadAfterStartedSaveSeesIt()
    {
        const QList<SSHConfig> configs{entry("a", "h", "u", "pw")};
        // The load starts while the save is still in progress and must give the saved list.
        QCoro::Task<std::optional<QString>> save = SSHConfig::saveAll(m_path, configs);
        QCOMPARE(await(SSHConfig::loadAll(m_path)), configs);
        QCOMPARE(await(std::move(save)), std::nullopt);
    }

    void storeOutOfReach_data()
    {
        QTest::addColumn<QString>("mode");
        // Selected in the child by QUORLEN_STORE_OUT_OF_REACH.
        QTest::addRow("no session bus") << "no-bus";
        QTest::addRow("store that never answers") << "silent";
    }

    // In a child process: the session bus and its Secret Service connection are per process.
    void storeOutOfReach()
    {
        QFETCH(QString, mode);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child sees this variable and runs StoreOutOfReachTest instead of SSHConfigTest.
        environment.insert(QStringLiteral("QUORLEN_STORE_OUT_OF_REACH"), mode);
        QString program = QCoreApplication::applicationFilePath();
        QStringList arguments;
        if (mode == QLatin1String("no-bus")) {
            // A socket path in the temporary directory where nothing listens, so the child has no
            // session bus.
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus")));
        } else {
            // dbus-run-session gives the child a private session bus; "--" ends its options before
            // the program to run.
            arguments = {QStringLiteral("--"), program};
            program = QStringLiteral("dbus-run-session");
        }
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(program, arguments);
        // Waits up to 150 seconds for the child's whole run.
        QVERIFY(child.waitForFinished(150'000));
        const QByteArray output = child.readAll();
        // Merged output is printed when the child fails, so its QTest log shows up here.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

// Takes every call to the Secret Service's objects and never answers until told to, like a
// store stuck behind an unlock prompt or a hung daemon.
class SilentSecretService : public QDBusVirtualObject {
public:
    // Returns no introspection data.
    QString introspect(const QString &) const override { return {}; }

    // Claims every message sent to its paths. While silent, calls are kept without any reply; once
    // answering, each gets an AccessDenied error reply.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_answering)
            connection.send(refusal(message));
        else
            m_held.append(message);
        return true;
    }

    // How many calls are still waiting for a reply.
    qsizetype heldCalls() const { return m_held.size(); }

    // Switches to answering and sends a refusal for each held call, then empties the list; a
    // second call finds nothing held.
    void startAnswering()
    {
        m_answering = true;
        for (const QDBusMessage &message : std::as_const(m_held))
            QDBusConnection::sessionBus().send(refusal(message));
        m_held.clear();
    }

private:
    // An error reply to the given call, so the caller's wait ends.
    static QDBusMessage refusal(const QDBusMessage &message)
    {
        return message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("out of order"));
    }

    // Calls received while silent, in order of arrival.
    QList<QDBusMessage> m_held;
    // Stays true once set.
    bool m_answering = false;
};

// Runs in the child that SSHConfigTest::storeOutOfReach starts.
class StoreOutOfReachTest : public QObject {
    Q_OBJECT

private:
    // One directory for the whole child run: with no init, the tests share the path and each
    // writes the file first.
    QTemporaryDir m_dir;
    // Registered on the bus only in silent mode.
    SilentSecretService m_service;
    // Read once when the test object is built; only the "silent" mode uses the fake service.
    bool m_silent = qEnvironmentVariable("QUORLEN_STORE_OUT_OF_REACH") == QLatin1String("silent");

    QString path() const { return m_dir.filePath(QStringLiteral("ssh_config.json")); }

private slots:
    // In silent mode, takes the Secret Service name on the private bus and serves its object path
    // and everything below it, so every call to the store reaches m_service.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (m_silent) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
            QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), &m_service,
                                              QDBusConnection::SubPath));
        }
    }

    // A store that cannot be reached, or never answers (an unlock prompt nobody sees), holds a
    // save up for a bounded time; the file is written all the same, and the result says which
    // password was not stored and why. A later save waits much less for a store that went silent.
    void saveEndsInBoundedTimeAndWritesTheFile()
    {
        // An old entry, so each save must replace the file's content.
        QVERIFY(writeBytes(path(), R"([{"name":"old","host":"h","username":"u","port":22}])"));
        // The second save must be faster: QTest runs slots in the order they are declared, so the
        // store is still silent here in silent mode.
        for (const char *name : {"first", "second"}) {
            QElapsedTimer clock;
            clock.start();
            const SSHConfig::SaveResult result = await(SSHConfig::save(path(), {entry(name, "h", "u", "hunter2")}));
            const qint64 took = clock.elapsed();
            // Trace: the first save must finish within 15 seconds and the second within 5.
            QVERIFY2(took < (qstrcmp(name, "first") == 0 ? 15'000 : 5'000), qPrintable(QString::number(took)));
            // The file is written even though the store failed.
            QCOMPARE(result.fileError, std::nullopt);
            QVERIFY(result.storeError.has_value());
            // The message names the entry, not its password.
            const QString expected = QStringLiteral("the password of %1 could not be stored in the Secret Service: ").arg(name);
            QVERIFY2(result.storeError->startsWith(expected), qPrintable(*result.storeError));
            if (m_silent)
                QVERIFY2(result.storeError->endsWith(QStringLiteral("did not answer in time")), qPrintable(*result.storeError));
            // The saved entry is in the file without its password.
            QCOMPARE(readBytes(path()), QStringLiteral(R"([{"name":"%1","host":"h","username":"u","port":22}])").arg(name).toUtf8());
        }
    }

    void loadKeepsFilePasswords()
    {
        // a has a file password, b none.
        QVERIFY(writeBytes(path(), R"([{"name":"a","host":"h","username":"u","password":"from file"},)"
                                   R"({"name":"b","host":"h","username":"v"}])"));
        // Only the entry without a password of its own is marked as not read.
        SSHConfig unread = entry("b", "h", "v");
        // b's password could not be read from the store, so loadAll marks it.
        unread.passwordUnread = true;
        const QList<SSHConfig> expected{entry("a", "h", "u", "from file"), unread};
        QCOMPARE(await(SSHConfig::loadAll(path())), expected);
        if (m_silent) {
            // The load did not wait for the store, which still holds the question.
            QVERIFY(m_service.heldCalls() > 0);
            // Once the store answers again, the calls left behind drain and loading goes on.
            m_service.startAnswering();
            // Refusals drain the held calls; the second load gives the same list, b still unread.
            QCOMPARE(await(SSHConfig::loadAll(path())), expected);
        }
    }

    // The file is written whatever the store does, so the entry is not lost; the result names
    // the password that was not stored, without giving it.
    void saveWritesFileAndNamesWhatWasNotStored()
    {
        // The silent store now answers every call with a refusal: a save waits out a silent
        // store for much longer than a load does.
        if (m_silent)
            m_service.startAnswering();
        // Starts from an old entry so the check below sees the new one.
        QVERIFY(writeBytes(path(), R"([{"name":"old","host":"h","username":"u","port":22}])"));
        const SSHConfig::SaveResult result = await(SSHConfig::save(path(), {entry("new", "h", "u", "hunter2")}));
        QCOMPARE(result.fileError, std::nullopt);
        QVERIFY(result.storeError.has_value());
        QVERIFY2(result.storeError->startsWith(QStringLiteral("the password of new could not be stored in the Secret Service: ")),
                 qPrintable(*result.storeError));
        // The error names the entry but never gives its password.
        QVERIFY2(!result.storeError->contains(QStringLiteral("hunter2")), qPrintable(*result.storeError));
        // The file holds the new entry without its password.
        QCOMPARE(readBytes(path()), QByteArray(R"([{"name":"new","host":"h","username":"u","port":22}])"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Set only by SSHConfigTest::storeOutOfReach, so this branch runs only in its child.
    if (qEnvironmentVariableIsSet("QUORLEN_STORE_OUT_OF_REACH")) {
        StoreOutOfReachTest test;
        // argc and argv are passed on, so QTest's command line options apply to either class.
        return QTest::qExec(&test, argc, argv);
    }
    SSHConfigTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ssh_config_test.moc"
