#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <nlohmann/json.hpp>
#include <QCoroTask>

#include <functional>
#include <optional>

// One SSH server entry. The server list lives in "ssh_config.json" (without passwords); each
// password lives in the OS credential store under the entry's user name, host and port, and each
// kept key passphrase in an item of its own beside it.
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
    // The groups the entry belongs to, for running one command on all of a group's servers:
    // unique, non-empty names in the order given. An entry without groups is stored as before.
    QStringList groups = QStringList();

    bool usesKeys() const { return login == Login::keys; }

    // std::nullopt where a member has the wrong type.
    static std::optional<SSHConfig> fromJson(const nlohmann::json &object);
    nlohmann::ordered_json toJson() const;
    // The key of the entry's password item: "user@host:port", with '%' and '@' escaped in the
    // user name and '%' in the host, so only equal user name, host and port share a key.
    QString credentialKey() const;
    // The key of the item that keeps a key-login entry's passphrase: "%passphrase:" followed by
    // the credential key. A credential key starts with the escaped user name, where a '%' is
    // always "%25" or "%40", so a passphrase and a password never share an item.
    QString passphraseKey() const;
    // Where this entry's secret (`password`) is kept: its passphrase key for key login, else its
    // credential key.
    QString secretKey() const { return usesKeys() ? passphraseKey() : credentialKey(); }
    // "user@host:port" as the server list shows it.
    QString address() const;

    // Never fails: any problem gives the empty list; an unreachable store counts as no item.
    // Waits at most about two seconds for the credential store (and for earlier saves). A
    // passphrase that an earlier version kept in the password item is found there (when the
    // data folder's record does not know that item as a password item) and never given to a
    // password entry; the next save moves it.
    static QCoro::Task<QList<SSHConfig>> loadAll(QString path);

    // How a save went. The file is written whatever the store does, so an entry is never lost
    // because its password could not be stored.
    struct SaveResult {
        // Why the file could not be written (it still holds the list before); none when written.
        std::optional<QString> fileError;
        // What the credential store could not take or give up, and why (the file was written).
        std::optional<QString> storeError;

        bool ok() const { return !fileError && !storeError; }
        // Both failures in one text, or none.
        std::optional<QString> errorText() const;
        friend bool operator==(const SaveResult &, const SaveResult &) = default;
    };
    // Replaces the file and the program's items, crash-safe as a whole: first the data folder's
    // record (SecretRecord) notes the keys about to change, then the new and changed items are
    // stored, then the file is renamed into place (keeping a file the last load could not read,
    // see FileUtils), and only then are the items that no entry has any longer removed, the
    // record's too (never items this program has not seen: of a file it could not read, or of
    // another data folder). A kill at any point leaves every entry in the file with its item;
    // the next save finishes the removals. Items are removed only once every entry's item is in
    // place. The store gets a bounded time (less once it has failed to answer), so the save
    // always ends. Loads and saves run one at a time in the order started.
    static QCoro::Task<SaveResult> save(QString path, QList<SSHConfig> configs);
    // save(), with both failures in one error text.
    static QCoro::Task<std::optional<QString>> saveAll(QString path, QList<SSHConfig> configs);

    // The points of a save where a test can stop it: each is called just before the step is
    // taken, with the item's key for the store steps. `rename` runs on the data folder's file
    // thread, with the new content complete in its temporary file; the others on the caller's.
    enum class SaveStep { storeList, recordPending, storeWrite, rename, storeRemove, recordDone };
    using SaveStepHook = std::function<void(SaveStep step, const QString &key)>;
    static void setSaveStepHook(SaveStepHook hook);

    friend bool operator==(const SSHConfig &, const SSHConfig &) = default;
};
