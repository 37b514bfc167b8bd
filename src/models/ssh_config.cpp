#include "models/ssh_config.h"

#include "models/credential_store.h"
#include "models/secret_record.h"
#include "utils/deadline.h"
#include "utils/file_utils.h"
#include "utils/json_document.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QCoroSignal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A load waits this long in all for earlier saves and for the credential store: a locked or
// silent store must not keep the server list from showing.
constexpr auto kLoadWait = 2s;
// A save's store calls together: the file is written after them, so this bounds how long an
// entry waits to reach the disk. Long enough to answer an unlock prompt; a write still waiting
// then goes on in the store and lands once the prompt is answered.
constexpr auto kSaveStoreWait = 10s;
// Starts every passphrase key (see SSHConfig::passphraseKey).
constexpr QLatin1String kPassphrasePrefix("%passphrase:");

// One place in the line of server list operations. Loads and saves run one at a time in the
// order started, so two saves never interleave and the save started last leaves the file and
// the store as its list says. A load stops waiting at its deadline; later operations still wait
// for everything before it.
class Turn : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<Turn> take()
    {
        static std::shared_ptr<Turn> last;
        auto turn = std::make_shared<Turn>();
        turn->m_previous = std::exchange(last, turn);
        return turn;
    }

    QCoro::Task<> waitForPrevious(QDeadlineTimer deadline)
    {
        const std::shared_ptr<Turn> previous = m_previous; // alive while awaited
        if (previous && !previous->m_ended)
            co_await qCoro(previous.get(), &Turn::ended, remainingWait(deadline));
    }

    // This operation is done; the turn ends once every earlier one has ended too.
    void finish()
    {
        if (m_previous && !m_previous->m_ended) {
            // Queued: the previous turn may be freed here, so not while it is still emitting.
            connect(m_previous.get(), &Turn::ended, this, &Turn::markEnded, Qt::QueuedConnection);
            return;
        }
        markEnded();
    }

Q_SIGNALS:
    void ended();

private:
    void markEnded()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_previous.reset(); // cut the chain so finished turns are freed
        Q_EMIT ended();
    }

    std::shared_ptr<Turn> m_previous;
    bool m_ended = false;
};

// Ends the turn on every path out of an operation, exceptions included.
struct TurnGuard {
    std::shared_ptr<Turn> turn;
    ~TurnGuard() { turn->finish(); }
};

// Any failure leaves `configs` empty (there is no partial list) and gives the reason.
std::optional<QString> decodeServerList(const QByteArray &bytes, QList<SSHConfig> &configs)
{
    nlohmann::json document;
    if (std::optional<QString> reason = readJsonDocument(bytes, document))
        return reason;
    if (!document.is_array())
        return QStringLiteral("not a JSON array");
    QList<SSHConfig> decoded;
    decoded.reserve(qsizetype(document.size()));
    for (const nlohmann::json &element : document) {
        std::optional<SSHConfig> config = SSHConfig::fromJson(element);
        if (!config)
            return QStringLiteral("entry %1 is not an object of the expected member types").arg(decoded.size() + 1);
        decoded.append(std::move(*config));
    }
    configs = std::move(decoded);
    return std::nullopt;
}

// The keys of the credential store items this program has seen in use: of entries that a load
// gave or a save stored. A save removes only those of them that no entry has any longer, never
// the items of entries this program never saw (a file it could not read, entries another copy
// of the program added).
QSet<QString> &seenKeys()
{
    static QSet<QString> keys;
    return keys;
}

SSHConfig::SaveStepHook &saveStepHook()
{
    static SSHConfig::SaveStepHook hook;
    return hook;
}

void reach(SSHConfig::SaveStep step, const QString &key = QString())
{
    if (const SSHConfig::SaveStepHook &hook = saveStepHook())
        hook(step, key);
}

QByteArray encodeServerList(const QList<SSHConfig> &configs)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const SSHConfig &config : configs)
        array.push_back(config.toJson());
    return dataFileBytes(array);
}

// A missing or null member gives the empty text; anything but a string is a type error.
bool readText(const nlohmann::json &object, const char *member, QString &text)
{
    const auto it = object.find(member);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    text = QString::fromStdString(it->get_ref<const std::string &>());
    return true;
}

// Only a JSON integer that fits in 64 signed bits. nlohmann keeps a number written with a
// fraction or an exponent ("22.0", "1e3") as a float, and one too large as unsigned or float.
bool readPort(const nlohmann::json &object, qint64 &port)
{
    const auto it = object.find("port");
    if (it == object.end() || it->is_null())
        return true;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<qint64>::max()))
            return false;
        port = qint64(value);
        return true;
    }
    if (it->is_number_integer()) {
        port = it->get<std::int64_t>();
        return true;
    }
    return false;
}

// A missing or null member gives no groups; an array of strings gives them in order, without
// repeats and empty names; anything else (an array holding a non-string too) is a type error.
bool readGroups(const nlohmann::json &object, QStringList &groups)
{
    const auto it = object.find("groups");
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_array())
        return false;
    for (const nlohmann::json &element : *it) {
        if (!element.is_string())
            return false;
        const QString group = QString::fromStdString(element.get_ref<const std::string &>());
        if (!group.isEmpty() && !groups.contains(group))
            groups.append(group);
    }
    return true;
}

QString escaped(QString text, bool escapeAt)
{
    text.replace(QLatin1Char('%'), QLatin1String("%25"));
    if (escapeAt)
        text.replace(QLatin1Char('@'), QLatin1String("%40"));
    return text;
}

// Writes the list over the file; on the file thread, the temporary files that earlier writes of
// the list and of its record left are removed first.
QCoro::Task<std::optional<QString>> writeList(const QString &path, const QList<SSHConfig> &configs)
{
    const QByteArray bytes = encodeServerList(configs);
    const QList<QByteArray> written{FileUtils::writtenPath(path), FileUtils::writtenPath(SecretRecord::pathFor(path))};
    FileUtils::Streamer stream = [bytes, written](int fd) {
        struct stat own;
        if (::fstat(fd, &own) != 0)
            return errno;
        for (const QByteArray &file : written)
            FileUtils::removeWriteLeftovers(file, &own);
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t done = ::write(fd, data, static_cast<size_t>(left));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return done < 0 ? errno : EIO;
            data += done;
            left -= done;
        }
        reach(SSHConfig::SaveStep::rename);
        return 0;
    };
    co_return co_await FileUtils::streamAndWriteAtomically(path, std::move(stream));
}

// The items a list asks for: by key, the secret of the last entry with that key that has one (a
// password for password login, a passphrase for key login). An entry with nothing to give never
// empties or changes an item. A key whose entries have no secret because the store could not be
// read at load time keeps its item as it is.
struct ItemPlan {
    QHash<QString, QString> secrets;
    QStringList keys; // of `secrets`, in list order
    QSet<QString> passwordKeys;
    QSet<QString> keepAsIs;
};

ItemPlan planItems(const QList<SSHConfig> &configs)
{
    ItemPlan plan;
    for (const SSHConfig &config : configs) {
        const QString key = config.secretKey();
        if (config.password.isEmpty()) {
            if (config.passwordUnread)
                plan.keepAsIs.insert(key);
            continue;
        }
        if (!plan.secrets.contains(key))
            plan.keys.append(key);
        plan.secrets.insert(key, config.password);
        if (!config.usesKeys())
            plan.passwordKeys.insert(key);
    }
    for (const QString &key : std::as_const(plan.keys))
        plan.keepAsIs.remove(key);
    return plan;
}

// "user@host:port" from a key (the escapes undone), for messages about items of no entry.
QString keyAddress(QString key)
{
    if (key.startsWith(kPassphrasePrefix))
        key.remove(0, kPassphrasePrefix.size());
    QString address;
    for (qsizetype i = 0; i < key.size(); ++i) {
        if (key[i] == u'%' && key.mid(i + 1, 2) == QLatin1String("25")) {
            address += u'%';
            i += 2;
        } else if (key[i] == u'%' && key.mid(i + 1, 2) == QLatin1String("40")) {
            address += u'@';
            i += 2;
        } else {
            address += key[i];
        }
    }
    return address;
}

// "the password of prod", "the passwords of prod, web and the passphrase of db-key".
QString secretsOf(const QList<SSHConfig> &configs, const QSet<QString> &keys)
{
    QStringList passwords;
    QStringList passphrases;
    for (const SSHConfig &config : configs) {
        if (config.password.isEmpty() || !keys.contains(config.secretKey()))
            continue;
        QStringList &names = config.usesKeys() ? passphrases : passwords;
        if (!names.contains(config.name))
            names.append(config.name);
    }
    QStringList parts;
    if (!passwords.isEmpty())
        parts.append((passwords.size() == 1 ? QStringLiteral("the password of %1") : QStringLiteral("the passwords of %1"))
                         .arg(passwords.join(QStringLiteral(", "))));
    if (!passphrases.isEmpty())
        parts.append((passphrases.size() == 1 ? QStringLiteral("the passphrase of %1")
                                              : QStringLiteral("the passphrases of %1"))
                         .arg(passphrases.join(QStringLiteral(", "))));
    return parts.join(QStringLiteral(" and "));
}

QSet<QString> keySet(const QHash<QString, QString> &byKey)
{
    QSet<QString> keys;
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
        keys.insert(it.key());
    return keys;
}

QCoro::Task<SSHConfig::SaveResult> saveNow(QString path, QList<SSHConfig> configs)
{
    using Step = SSHConfig::SaveStep;
    SSHConfig::SaveResult result;
    const ItemPlan plan = planItems(configs);
    for (const SSHConfig &config : std::as_const(configs))
        seenKeys().insert(config.secretKey());

    const QDeadlineTimer deadline(CredentialStore::wait(kSaveStoreWait));
    const SecretRecord before = co_await SecretRecord::read(path);
    reach(Step::storeList);
    const CredentialStore::Listing listing = co_await CredentialStore::list(deadline);

    // The store rewrites its whole keyring file for every item written: an item that already
    // holds its secret is left alone, so a save after one change writes one item.
    QList<std::pair<QString, QString>> writes;
    for (const QString &key : plan.keys) {
        const QString &secret = plan.secrets[key];
        const auto it = listing.secrets.constFind(key);
        if (listing.error || it == listing.secrets.cend() || *it != secret)
            writes.append({key, secret});
    }
    // Items no entry has any longer, among those this program saw in use and those a save cut
    // short left behind; only the ones the store holds.
    QSet<QString> unused = seenKeys() | before.pending;
    for (const QString &key : plan.keys)
        unused.remove(key);
    unused -= plan.keepAsIs;
    QStringList stale;
    for (const QString &key : listing.keys) {
        if (unused.contains(key) && !stale.contains(key))
            stale.append(key);
    }
    std::sort(stale.begin(), stale.end());

    // First the record of every key about to change, so that a later save finishes what a kill
    // cuts short here.
    SecretRecord record = before;
    for (const auto &item : std::as_const(writes))
        record.pending.insert(item.first);
    record.pending |= listing.error ? unused : QSet<QString>(stale.cbegin(), stale.cend());
    if (record != before) {
        reach(Step::recordPending);
        co_await record.write(path); // a record that cannot be written only leaves strays behind
    }

    // Then the items, so each entry of the new file finds its item once the file is in place.
    CredentialStore::Failures unstored;
    for (const auto &item : std::as_const(writes)) {
        reach(Step::storeWrite, item.first);
        const QList<std::pair<QString, QString>> one{item}; // g++ 12: no braced list in a co_await
        const CredentialStore::Failures failed = co_await CredentialStore::write(one, deadline);
        unstored.byKey.insert(failed.byKey);
    }
    QStringList notes;
    if (!unstored.ok()) {
        notes.append(QStringLiteral("%1 could not be stored in the Secret Service: %2")
                         .arg(secretsOf(configs, keySet(unstored.byKey)), unstored.firstReason(plan.keys)));
    }

    // Then the file, whatever the store did.
    result.fileError = co_await writeList(path, configs);
    if (result.fileError) {
        if (!notes.isEmpty())
            result.storeError = notes.join(QStringLiteral("; "));
        co_return result; // the record still lists the keys written for the file not written
    }

    // Only then the items no entry has: an old item may hold the only copy of a password whose
    // new item could not be stored, so they wait while any item is missing.
    QSet<QString> removed;
    if (unstored.ok() && !listing.error) {
        CredentialStore::Failures kept;
        for (const QString &key : std::as_const(stale)) {
            reach(Step::storeRemove, key);
            const QStringList one{key};
            const CredentialStore::Failures failed = co_await CredentialStore::remove(one, deadline);
            if (failed.ok()) {
                removed.insert(key);
                seenKeys().remove(key);
            } else {
                kept.byKey.insert(failed.byKey);
            }
        }
        if (!kept.ok()) {
            QStringList addresses;
            for (const QString &key : std::as_const(stale)) {
                if (kept.byKey.contains(key))
                    addresses.append(keyAddress(key));
            }
            notes.append(QStringLiteral("the stored secrets that no server needs any longer (%1) could not be removed "
                                        "from the Secret Service: %2")
                             .arg(addresses.join(QStringLiteral(", ")), kept.firstReason(stale)));
        }
    } else if (listing.error && unstored.ok() && !unused.isEmpty()) {
        notes.append(QStringLiteral("the stored secrets that no server needs any longer could not be removed from the "
                                    "Secret Service: %1")
                         .arg(*listing.error));
    }

    // Last the record: the keys still to remove, and the password items now in this layout.
    SecretRecord after = record;
    if (listing.error) {
        for (const QString &key : plan.keys)
            after.pending.remove(key);
    } else {
        after.pending = QSet<QString>(stale.cbegin(), stale.cend()) - removed;
    }
    for (const QString &key : plan.passwordKeys) {
        if (!unstored.byKey.contains(key))
            after.passwords.insert(key);
    }
    after.passwords -= removed;
    if (after != record) {
        reach(Step::recordDone);
        co_await after.write(path);
    }
    if (!notes.isEmpty())
        result.storeError = notes.join(QStringLiteral("; "));
    co_return result;
}

} // namespace

std::optional<SSHConfig> SSHConfig::fromJson(const nlohmann::json &object)
{
    if (!object.is_object())
        return std::nullopt;
    SSHConfig config;
    if (!readText(object, "name", config.name) || !readText(object, "host", config.host)
        || !readText(object, "username", config.username)
        || !readText(object, "password", config.password) || !readPort(object, config.port))
        return std::nullopt;
    // Key login is marked by "login":"keys"; files from before it have no such member.
    QString login;
    if (!readText(object, "login", login))
        return std::nullopt;
    if (login == QLatin1String("keys")) {
        config.login = Login::keys;
        if (!readText(object, "identityFile", config.identityFile))
            return std::nullopt;
    }
    if (!readGroups(object, config.groups))
        return std::nullopt;
    return config;
}

nlohmann::ordered_json SSHConfig::toJson() const
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = name.toStdString();
    object["host"] = host.toStdString();
    object["username"] = username.toStdString();
    object["port"] = std::int64_t(port);
    // Password entries stay exactly as before key login existed.
    if (login == Login::keys) {
        object["login"] = "keys";
        if (!identityFile.isEmpty())
            object["identityFile"] = identityFile.toStdString();
    }
    // Likewise entries without groups.
    if (!groups.isEmpty()) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const QString &group : groups)
            names.push_back(group.toStdString());
        object["groups"] = std::move(names);
    }
    return object;
}

// The first '@' ends the escaped user name and the last ':' starts the port, which holds no ':'.
QString SSHConfig::credentialKey() const
{
    return escaped(username, true) + QLatin1Char('@') + escaped(host, false) + QLatin1Char(':')
        + QString::number(port);
}

QString SSHConfig::passphraseKey() const
{
    return kPassphrasePrefix + credentialKey();
}

QString SSHConfig::address() const
{
    return username + u'@' + host + u':' + QString::number(port);
}

std::optional<QString> SSHConfig::SaveResult::errorText() const
{
    if (fileError && storeError)
        return *fileError + QStringLiteral("; ") + *storeError;
    return fileError ? fileError : storeError;
}

void SSHConfig::setSaveStepHook(SaveStepHook hook)
{
    saveStepHook() = std::move(hook);
}

QCoro::Task<QList<SSHConfig>> SSHConfig::loadAll(QString path)
{
    const QDeadlineTimer deadline(kLoadWait);
    const TurnGuard guard{Turn::take()};
    co_await guard.turn->waitForPrevious(deadline);

    // Decoded on the file thread, in the same turn as the read: a save queued after this load
    // finds the file marked when it could not be read, and keeps it.
    auto decoded = std::make_shared<QList<SSHConfig>>();
    // A named decoder: g++ 12 mishandles a lambda temporary inside a co_await expression.
    FileUtils::Decoder decode = [decoded](const QByteArray &bytes) { return decodeServerList(bytes, *decoded); };
    co_await FileUtils::loadDataFile(path, std::move(decode));
    QList<SSHConfig> configs = std::move(*decoded);
    if (configs.isEmpty())
        co_return configs;
    const SecretRecord record = co_await SecretRecord::read(path);

    // Before passphrases had items of their own, the item of a credential key held the secret of
    // the last entry with that key: a passphrase when that entry logs in with keys.
    QHash<QString, bool> lastUsesKeys;
    QSet<QString> keys;
    for (const SSHConfig &config : std::as_const(configs)) {
        lastUsesKeys.insert(config.credentialKey(), config.usesKeys());
        keys.insert(config.secretKey());
        if (config.usesKeys())
            keys.insert(config.credentialKey());
    }
    const CredentialStore::Reading reading = co_await CredentialStore::read(keys.values(), deadline);
    // An item of the earlier layout: no passphrase item of its own yet, and not a password item
    // this layout wrote.
    const auto holdsPassphrase = [&](const SSHConfig &config) {
        const QString key = config.credentialKey();
        return lastUsesKeys.value(key) && !record.passwords.contains(key)
               && !reading.secrets.contains(config.passphraseKey()) && !reading.unread.contains(config.passphraseKey());
    };
    for (SSHConfig &config : configs) {
        QString key = config.secretKey();
        if (holdsPassphrase(config)) {
            seenKeys().insert(config.credentialKey()); // the next save removes it unless a password needs it
            if (!config.usesKeys())
                continue; // a key's passphrase is never a password to send: this entry keeps its own
            key = config.credentialKey(); // the next save moves it into the passphrase item
        }
        seenKeys().insert(config.secretKey());
        if (const auto it = reading.secrets.constFind(key); it != reading.secrets.cend())
            config.password = *it;
        else if (config.password.isEmpty() && reading.unread.contains(key))
            config.passwordUnread = true;
    }
    co_return configs;
}

QCoro::Task<SSHConfig::SaveResult> SSHConfig::save(QString path, QList<SSHConfig> configs)
{
    const TurnGuard guard{Turn::take()};
    // Every earlier operation ends in a bounded time, so this wait does too.
    co_await guard.turn->waitForPrevious(QDeadlineTimer(QDeadlineTimer::Forever));
    try {
        co_return co_await saveNow(path, configs);
    } catch (const std::exception &error) {
        co_return SaveResult{QString::fromUtf8(error.what()), std::nullopt};
    }
}

QCoro::Task<std::optional<QString>> SSHConfig::saveAll(QString path, QList<SSHConfig> configs)
{
    const SaveResult result = co_await save(std::move(path), std::move(configs));
    co_return result.errorText();
}

#include "ssh_config.moc"
