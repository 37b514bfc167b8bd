#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

// The data directory's paths and the command log. The home directory is read once from HOME,
// else USERPROFILE.
class FileUtils {
public:
    static QString home();
    static QString getHistoryFilePath();
    static QString getSSHConfigFilePath();
    static QString getCommandLogFilePath();

    // Appends "[timestamp] entry\n" to "commands.log". The error text on failure.
    static QCoro::Task<std::optional<QString>> appendToLog(QString entry);
    // "YYYY-MM-DDThh:mm:ss.mmm", plus three microsecond digits when they are not all zero.
    static QString timestamp(qint64 microsecondsSinceEpoch);

    // Replaces the file's whole content atomically (a temporary file in the same directory,
    // flushed and renamed over the old one), creating missing directories. Writes of one path
    // never interleave, and the write started last wins. The error text on failure.
    static QCoro::Task<std::optional<QString>> writeFileAtomically(QString path, QByteArray content);
    // The whole file, read in turn with the writes above (so it sees every write started before
    // it); std::nullopt when it cannot be read.
    static QCoro::Task<std::optional<QByteArray>> readFile(QString path);
};
