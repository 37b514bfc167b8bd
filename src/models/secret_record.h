#pragma once

#include <QSet>
#include <QString>

#include <QCoroTask>

#include <optional>

// What a data folder knows about the credential store items behind its server list, kept beside
// the list's file ("ssh_config.json" → "ssh_config.store.json"; keys only, never a secret):
// - `pending`: the keys that a save is about to write or remove, or could not remove yet. A save
//   cut short (a kill, a store out of reach) leaves them here, and a later save removes those
//   that no entry has. Only keys this folder wrote or saw in use get here, never another data
//   folder's items on the same keyring.
// - `passwords`: the keys whose item this folder wrote as a password item. Before passphrases
//   had items of their own, a key-login entry kept its passphrase in the password item of its
//   user, host and port; an item not listed here may still be such a passphrase.
struct SecretRecord {
    QSet<QString> pending;
    QSet<QString> passwords;

    static QString pathFor(const QString &listPath);
    // Empty when the file is missing or cannot be read.
    static QCoro::Task<SecretRecord> read(QString listPath);
    // Atomically, through the data folder's file thread. The error text on failure.
    QCoro::Task<std::optional<QString>> write(QString listPath) const;

    friend bool operator==(const SecretRecord &, const SecretRecord &) = default;
};
