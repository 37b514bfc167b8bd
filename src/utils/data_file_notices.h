#pragma once

#include <QObject>
#include <QString>

// Tells that a data file exists but cannot be read, once per unreadable file: loading gives the
// empty default, and the program says so. The signal is emitted on the file thread, inside the
// load that found the file unreadable: a receiver with a context object gets it queued on that
// object's thread; a direct connection gets it before the load completes.
class DataFileNotices : public QObject {
    Q_OBJECT
public:
    // The one instance; made on first use, never deleted.
    static DataFileNotices *instance();

Q_SIGNALS:
    // `keptPath` is where the file will be kept (renamed beside itself) before the next write
    // replaces it; empty when the path is not a regular file, which is never replaced (writes
    // there fail). `reason` says why it cannot be read ("not valid JSON", "it is a FIFO", ...).
    void unreadable(const QString &path, const QString &keptPath, const QString &reason);

private:
    DataFileNotices() = default;
};
