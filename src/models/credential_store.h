#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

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

    // The secrets of those keys (no two equal) that have an item. A key whose item is missing
    // is left out; one that could not be read by the deadline (store out of reach, locked,
    // silent) is left out too and listed in `unread`.
    struct Reading {
        QHash<QString, QString> secrets;
        QSet<QString> unread;
    };
    static QCoro::Task<Reading> read(QStringList keys, QDeadlineTimer deadline);

    // Stores each secret under its key (no two equal), replacing an earlier one. The error text
    // on the first refusal, or when the store has not confirmed every write by the deadline.
    static QCoro::Task<std::optional<QString>> write(QList<std::pair<QString, QString>> items,
                                                     QDeadlineTimer deadline);

    // Removes the (unlocked) items of the keys; a key without an item is not an error.
    static QCoro::Task<std::optional<QString>> remove(QStringList keys, QDeadlineTimer deadline);

    // The keys of all the program's items, with the secrets that could be read without asking
    // the user to unlock anything; or the error text in `error`.
    struct Listing {
        QStringList keys;
        QHash<QString, QString> secrets;
        std::optional<QString> error;
    };
    static QCoro::Task<Listing> list(QDeadlineTimer deadline);
};
