#pragma once

#include <QObject>
#include <QString>

// Tells that the first connection to a host recorded its key in known_hosts, with the key's
// SHA256 fingerprint, so the window can show it for the user to compare. Emitted on the SSH
// worker thread: a receiver with a context object gets it queued on that object's thread.
class HostKeyNotices : public QObject {
    Q_OBJECT
public:
    // The one instance; made on first use, never deleted.
    static HostKeyNotices *instance();

    // "New host key recorded for HOST: SHA256:..."
    static QString text(const QString &host, const QString &fingerprint);

Q_SIGNALS:
    // `host` as known_hosts names it ("web01", "[web01]:2222"); `fingerprint` "SHA256:...".
    void recorded(const QString &host, const QString &fingerprint);

private:
    HostKeyNotices() = default;
};
