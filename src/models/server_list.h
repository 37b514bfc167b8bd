#pragma once

#include "models/ssh_config.h"

#include <QList>
#include <QObject>

#include <QCoroTask>

#include <optional>

// The SSH server entries in file order, as the settings screen and a server picker read them.
// Every change is followed by a save of the whole list; the operations' tasks complete with that
// save's error text, or none when it was written. Positions are those of entries(); one outside
// it changes nothing and completes with an error text.
class ServerList : public QObject {
    Q_OBJECT
public:
    explicit ServerList(QObject *parent = nullptr);

    const QList<SSHConfig> &entries() const { return m_entries; }
    bool isLoading() const { return m_loading; }

    // Reads the list anew from the file. Meanwhile the list holds only the entries created during
    // the load; they go after the stored ones when it ends, and their saves wait for it. Completes
    // with the number of stored entries put before them, or none when a later load took over.
    QCoro::Task<std::optional<qsizetype>> load();

    QCoro::Task<std::optional<QString>> append(SSHConfig config);
    QCoro::Task<std::optional<QString>> replace(qsizetype position, SSHConfig config);
    QCoro::Task<std::optional<QString>> remove(qsizetype position);

signals:
    void changed();
    // A load ended and its entries are in the list.
    void loaded();
    // The entry at `position` that held `old` now holds `updated`, or is gone. Not sent while
    // loading: positions then are not those of the stored list.
    void replaced(qsizetype position, const SSHConfig &old, const SSHConfig &updated);
    void removed(qsizetype position, const SSHConfig &old);

private:
    QCoro::Task<std::optional<QString>> save();

    QList<SSHConfig> m_entries;
    bool m_loading = false;
    quint64 m_latestLoad = 0;
};
