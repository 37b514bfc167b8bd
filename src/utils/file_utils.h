#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

// The data directory's paths, the command log, and the reading and writing rules of the data
// files. The home directory is read once from HOME, else USERPROFILE.
//
// A data file is read and written only when it is a regular file (a symbolic link is followed
// to one) or missing. A directory, device, FIFO or socket at a data path is never opened for
// reading and never replaced or appended to. Reads are bounded by kMaxDataFileSize. The data
// directory is made 0700 and the files 0600; existing ones lose their group and other bits on
// the next write or append, and a replaced file is always readable and writable by its owner.
struct stat;

class FileUtils {
public:
    static constexpr qint64 kMaxDataFileSize = qint64(64) * 1024 * 1024;

    static QString home();
    static QString getHistoryFilePath();
    static QString getSSHConfigFilePath();
    static QString commandLogFilePath();
    static QString columnModesFilePath();
    static QString settingsFilePath();
    static QString rowKeysFilePath();

    // Appends "[timestamp] entry\n" to "commands.log". The error text on failure.
    static QCoro::Task<std::optional<QString>> appendToLog(QString entry);
    // "YYYY-MM-DDThh:mm:ss.mmm", plus three microsecond digits when they are not all zero.
    static QString timestamp(qint64 microsecondsSinceEpoch);

    // Replaces the file's whole content atomically (a temporary file in the same directory,
    // closed and renamed over the old one; not synced to the disk), creating missing
    // directories. Writes of one path never interleave, and the write started last wins. A file
    // that the last load of this path found unreadable is first kept under the name that load
    // chose (see loadDataFile). The error text on failure.
    static QCoro::Task<std::optional<QString>> writeFileAtomically(QString path, QByteArray content);
    // The same, with the content made by `encode` on the file thread: a large file is encoded
    // without holding up the user-interface thread. `encode` must own what it reads.
    using Encoder = std::function<QByteArray()>;
    static QCoro::Task<std::optional<QString>> encodeAndWriteAtomically(QString path, Encoder encode);
    // The same, with `stream` writing the content straight into the open temporary file (its
    // descriptor) on the file thread, for content too large to hold in memory first. It returns
    // 0, or the errno of its failure.
    using Streamer = std::function<int(int fd)>;
    static QCoro::Task<std::optional<QString>> streamAndWriteAtomically(QString path, Streamer stream);
    // For a file the user chose (an export), streamed as above. A new file is made 0600 and
    // renamed into place. An existing one keeps what the user gave it: its mode, owner and group
    // (a file exported as root over another user's stays theirs); a symbolic link stays a link
    // and the file it points to gets the content (made there when it is missing). A file with
    // more than one hard link, or one whose owner or group this process cannot give a new file,
    // is written in place, so every name sees the new content; that is not atomic, and a failure
    // part-way leaves it partly written.
    static QCoro::Task<std::optional<QString>> streamToUserFile(QString path, Streamer stream);
    // The whole file, read in turn with the writes above (so it sees every write started before
    // it); std::nullopt when it is missing or cannot be read.
    static QCoro::Task<std::optional<QByteArray>> readFile(QString path);

    // Turns a data file's bytes into its content; the reason on failure. Runs on the file thread.
    using Decoder = std::function<std::optional<QString>(const QByteArray &)>;
    enum class Load { missing, decoded, unreadable };
    // Reads the file and decodes it on the file thread, in turn with the writes. A file that
    // exists but cannot be read or decoded is marked: the first write of the path afterwards
    // keeps it as "<name>.unreadable-<UTC time>" beside it before replacing it, and
    // DataFileNotices tells of it once. A load that succeeds, or finds nothing, drops the mark.
    static QCoro::Task<Load> loadDataFile(QString path, Decoder decode);

    // A file that is no data file but must not hold up its reader either (the ssh client
    // configuration, known_hosts, key files), read at once on the calling thread by the same
    // rules: regular files only, opened without waiting, at most kMaxDataFileSize.
    struct Contents {
        std::optional<QByteArray> bytes; // none when the file is missing or cannot be read
        QString error;                   // why it cannot be read ("it is a FIFO, not a regular file"); empty when missing
    };
    static Contents readRegularFileNow(const QString &path);

    // A data file's path as writes replace it: a symbolic link is followed to its target.
    static QByteArray writtenPath(const QString &path);
    // Removes what writes cut short by a kill left beside `file` (a written path): the temporary
    // files "<name>.XXXXXX" (six letters or digits) of its atomic replacement, except `keep`, the
    // one being written now. Only where no other write of the file can be under way: on the file
    // thread, or at the window's start once it holds the data folder.
    static void removeWriteLeftovers(const QByteArray &file, const struct stat *keep = nullptr);
    // The same for every data file of the data directory.
    static void removeDataFileLeftovers();
};
