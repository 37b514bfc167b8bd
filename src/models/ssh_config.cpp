#include "models/ssh_config.h"

#include "models/credential_store.h"
#include "utils/deadline.h"
#include "utils/file_utils.h"
#include "utils/json_document.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QCoroSignal>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace {

using namespace std::chrono_literals;

// A load waits this long in all for earlier saves and for the credential store: a locked or
// silent store must not keep the server list from showing.
constexpr auto kLoadWait = 2s;
// A save's store writes, listing and removals together. Long enough for an unlock prompt, short
// enough that a silent store does not hold up every later save for good.
constexpr auto kSaveStoreWait = 25s;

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

QString escaped(QString text, bool escapeAt)
{
    text.replace(QLatin1Char('%'), QLatin1String("%25"));
    if (escapeAt)
        text.replace(QLatin1Char('@'), QLatin1String("%40"));
    return text;
}

QCoro::Task<std::optional<QString>> saveNow(const QString &path, const QList<SSHConfig> &configs)
{
    // One item per key, holding the password of the last entry with that key. A key whose last
    // entry's password could not be read at load time keeps its item as it is: writing the
    // empty text there would wipe a password the user never changed.
    QList<std::pair<QString, QString>> items;
    QHash<QString, qsizetype> indexOfKey;
    QSet<QString> keepAsIs;
    for (const SSHConfig &config : configs) {
        const QString key = config.credentialKey();
        seenKeys().insert(key);
        if (config.passwordUnread)
            keepAsIs.insert(key);
        else
            keepAsIs.remove(key);
        if (const auto it = indexOfKey.constFind(key); it != indexOfKey.cend()) {
            items[*it].second = config.password;
        } else {
            indexOfKey.insert(key, items.size());
            items.append({key, config.password});
        }
    }
    items.removeIf([&keepAsIs](const std::pair<QString, QString> &item) { return keepAsIs.contains(item.first); });

    const QDeadlineTimer deadline(kSaveStoreWait);
    const CredentialStore::Listing listing = co_await CredentialStore::list(deadline);
    if (listing.error)
        co_return listing.error;
    // The store rewrites its whole keyring file for every item written: an item that already
    // holds the password is left alone, so a save after one change writes one item.
    items.removeIf([&listing](const std::pair<QString, QString> &item) {
        const auto it = listing.secrets.constFind(item.first);
        return it != listing.secrets.cend() && *it == item.second;
    });
    if (std::optional<QString> error = co_await CredentialStore::write(items, deadline))
        co_return error;
    QStringList stale;
    for (const QString &key : QSet<QString>(listing.keys.cbegin(), listing.keys.cend())) {
        if (!indexOfKey.contains(key) && seenKeys().contains(key))
            stale.append(key);
    }
    if (std::optional<QString> error = co_await CredentialStore::remove(stale, deadline))
        co_return error;
    for (const QString &key : std::as_const(stale))
        seenKeys().remove(key);

    co_return co_await FileUtils::writeFileAtomically(path, encodeServerList(configs));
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
    return object;
}

// The first '@' ends the escaped user name and the last ':' starts the port, which holds no ':'.
QString SSHConfig::credentialKey() const
{
    return escaped(username, true) + QLatin1Char('@') + escaped(host, false) + QLatin1Char(':')
        + QString::number(port);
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
    for (const SSHConfig &config : std::as_const(configs))
        seenKeys().insert(config.credentialKey());

    QSet<QString> keys;
    for (const SSHConfig &config : configs)
        keys.insert(config.credentialKey());
    const CredentialStore::Reading reading = co_await CredentialStore::read(keys.values(), deadline);
    for (SSHConfig &config : configs) {
        const QString key = config.credentialKey();
        if (const auto it = reading.secrets.constFind(key); it != reading.secrets.cend())
            config.password = *it;
        else if (config.password.isEmpty() && reading.unread.contains(key))
            config.passwordUnread = true;
    }
    co_return configs;
}

QCoro::Task<std::optional<QString>> SSHConfig::saveAll(QString path, QList<SSHConfig> configs)
{
    const TurnGuard guard{Turn::take()};
    co_await guard.turn->waitForPrevious(QDeadlineTimer(QDeadlineTimer::Forever));
    try {
        co_return co_await saveNow(path, configs);
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
}

#include "ssh_config.moc"
