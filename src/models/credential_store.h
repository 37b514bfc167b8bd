#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

// The program's own secret items in the Secret Service: QtKeychain (never its plaintext
// fallback) reads and writes them; libsecret lists and removes them by their attributes, as
// QtKeychain cannot list, and its removal would also take another program's item with the same
// "server" and "user". Nothing here throws, and every operation gives up at its deadline; an
// operation given up on may still complete in the store later.
class CredentialStore {
public:
    // The QtKeychain service name: the "server" attribute of every item of the program.
    static QString serviceName();

    // How long to wait for the store: `usual`, but at most two seconds while its latest call
    // went unanswered. An unlock prompt that nobody answers holds every later QtKeychain job of
    // the program behind it, so each later wait would run out in full.
    static std::chrono::milliseconds wait(std::chrono::milliseconds usual);

    // The secrets of those keys (no two equal) that have an item. A key whose item is missing
    // is left out; one that could not be read by the deadline (store out of reach, locked,
    // silent) is left out too and listed in `unread`.
    struct Reading {
        QHash<QString, QString> secrets;
        QSet<QString> unread;
    };
    static QCoro::Task<Reading> read(QStringList keys, QDeadlineTimer deadline);

    // What a write or a removal could not do: each key the store refused or did not confirm by
    // the deadline, with the reason.
    struct Failures {
        QHash<QString, QString> byKey;
        bool ok() const { return byKey.isEmpty(); }
        // The reason of the first failed key in `keys` order, e.g. for a message.
        QString firstReason(const QStringList &keys) const;
    };

    // Stores each secret under its key (no two equal), replacing an earlier one.
    static QCoro::Task<Failures> write(QList<std::pair<QString, QString>> items, QDeadlineTimer deadline);

    // Removes the (unlocked) items of the keys; a key without an item is not an error.
    static QCoro::Task<Failures> remove(QStringList keys, QDeadlineTimer deadline);

    // The keys of all the program's items, with the secrets that could be read without asking
    // the user to unlock anything; or the error text in `error`.
    struct Listing {
        QStringList keys;
        QHash<QString, QString> secrets;
        std::optional<QString> error;
    };
    static QCoro::Task<Listing> list(QDeadlineTimer deadline);
};
