#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <optional>

// One SSH server entry. The server list lives in "ssh_config.json" (without passwords); each
// password lives in the OS credential store under the entry's user name, host and port.
struct SSHConfig {
    // How the entry logs in. Key login uses the user's ssh-agent, then the default key files
    // or identityFile; `password` then holds the key's passphrase when the user kept it.
    enum class Login { password, keys };

    QString name;
    QString host;
    QString username;
    QString password;
    qint64 port = 22;
    // Set by loadAll when the credential store could not be read for this entry in time (and
    // the file held no password): saveAll then leaves its stored password as it is. Not stored.
    bool passwordUnread = false;
    Login login = Login::password;
    // Key login only: the one private key file to use instead of the default ones ("" for those).
    QString identityFile = QString();

    bool usesKeys() const { return login == Login::keys; }

    // std::nullopt where a member has the wrong type.
    static std::optional<SSHConfig> fromJson(const nlohmann::json &object);
    nlohmann::ordered_json toJson() const;
    // The key of the entry's credential store item: "user@host:port", with '%' and '@' escaped
    // in the user name and '%' in the host, so only equal user name, host and port share a key.
    QString credentialKey() const;

    // Never fails: any problem gives the empty list; an unreachable store counts as no item.
    // Waits at most about two seconds for the credential store (and for earlier saves).
    static QCoro::Task<QList<SSHConfig>> loadAll(QString path);
    // Writes the passwords to the credential store, removes the items of entries that this
    // program loaded or saved before and that no entry has any longer (never items it has not
    // seen: of a file it could not read, or added by another copy of the program), then replaces
    // the file atomically (keeping a file the last load could not read, see FileUtils). The error text on failure; the file is left untouched
    // when the store refuses. Loads and saves run one at a time in the order started.
    static QCoro::Task<std::optional<QString>> saveAll(QString path, QList<SSHConfig> configs);

    friend bool operator==(const SSHConfig &, const SSHConfig &) = default;
};
