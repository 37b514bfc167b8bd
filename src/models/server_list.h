#pragma once

#include "models/ssh_config.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <optional>

// The SSH server entries in file order, as the settings screen and a server picker read them.
// Every change is followed by a save of the whole list; the operations' tasks complete with how
// that save went. Positions are those of entries(); one outside it changes nothing and completes
// with a file error text.
//
// Entries with one user name, host and port share one stored secret of each kind: an append,
// replace or insert of an entry that has a password (a passphrase for key login) gives it to the
// other entries of that kind with its key, and one that has none takes theirs, so the list in
// memory is what a load would give back.
class ServerList : public QObject {
    Q_OBJECT
public:
    using SaveResult = SSHConfig::SaveResult;

    explicit ServerList(QObject *parent = nullptr);

    const QList<SSHConfig> &entries() const { return m_entries; }
    bool isLoading() const { return m_loading; }
    // For a group picker: the entries' group names, each once, in the order they first appear in
    // the list (an entry's own groups in their order), and the positions of a group's entries.
    QStringList groups() const;
    QList<qsizetype> positionsInGroup(const QString &group) const;

    // Reads the list anew from the file. Meanwhile the list holds only the entries created during
    // the load; they go after the stored ones when it ends, and their saves wait for it. Completes
    // with the number of stored entries put before them, or none when a later load took over.
    QCoro::Task<std::optional<qsizetype>> load();

    QCoro::Task<SaveResult> append(SSHConfig config);
    QCoro::Task<SaveResult> replace(qsizetype position, SSHConfig config);
    QCoro::Task<SaveResult> remove(qsizetype position);
    // Puts an entry back at `position` (clamped to the list), e.g. to undo a removal.
    QCoro::Task<SaveResult> insert(qsizetype position, SSHConfig config);

signals:
    void changed();
    // A load ended and its entries are in the list.
    void loaded();
    // The entry at `position` that held `old` now holds `updated`, or is gone, or was put in
    // before the one that stood there. Not sent while loading: positions then are not those of
    // the stored list.
    void replaced(qsizetype position, const SSHConfig &old, const SSHConfig &updated);
    void removed(qsizetype position, const SSHConfig &old);
    void inserted(qsizetype position, const SSHConfig &config);
    // Sent during the operation that put the entry at `position`: its secret replaced a different
    // one of the entries at `others` (already changed in the list).
    void secretShared(qsizetype position, const QList<qsizetype> &others);

private:
    // The entry at `position` was just put in: it gives its secret to the entries that share its
    // key, or takes theirs when it has none.
    void shareSecret(qsizetype position);
    QCoro::Task<SaveResult> save();

    QList<SSHConfig> m_entries;
    bool m_loading = false;
    quint64 m_latestLoad = 0;
};
