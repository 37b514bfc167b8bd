#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <utility>

// The program's own secret items in the OS credential store: QtKeychain (never its plaintext
// fallback) for reading, writing and removing, and a Secret Service search by attribute for
// listing, which QtKeychain cannot do. Nothing here throws, and every operation gives up at its
// deadline; an operation given up on may still complete in the store later.
class CredentialStore {
public:
    // The QtKeychain service name: the "server" attribute of every item of the program.
    static QString serviceName();

    // The secrets of those keys (no two equal) that have an item. A key whose item is missing, or that cannot
    // be read by the deadline (store out of reach, locked, silent), is left out.
    static QCoro::Task<QHash<QString, QString>> read(QStringList keys, QDeadlineTimer deadline);

    // Stores each secret under its key, replacing an earlier one. The error text on the first
    // refusal, or when the store has not confirmed every write by the deadline.
    static QCoro::Task<std::optional<QString>> write(QList<std::pair<QString, QString>> items,
                                                     QDeadlineTimer deadline);

    // Removes the items of the keys; a key without an item is not an error.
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
