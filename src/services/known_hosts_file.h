#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's OpenSSH known_hosts file: the entries that libssh does not read, and appending a
// new host's line.
class KnownHostsFile {
public:
    // Appends line (trailing white space dropped) on a line of its own, creating the file (0600) and a
    // missing directory (0700). A file whose last line has no line break gets one first, so the
    // new entry never joins the previous one. The error text on failure.
    static std::optional<QString> append(const QString &path, const QByteArray &line);

    // libssh skips the lines with a marker, so a key marked "@revoked" would pass as unknown and
    // be recorded. This finds the "@revoked" entry of key (the key's blob) whose names cover host
    // (the name the file uses: "host", or "[host]:port" for a port other than 22), plain, hashed
    // ("|1|salt|hash") or by patterns, as OpenSSH matches them. "@cert-authority" lines name
    // certificate authorities, never a host's own key, and are left to libssh, which skips them.
    struct Revocation {
        int line = 0;  // the entry's line number, 0 when the key is not revoked for the host
        QString error; // the file exists but cannot be read (a FIFO, a directory, ...)
    };
    static Revocation findRevoked(const QString &path, const QString &host, const QByteArray &keyBlob);

    // Whether one entry's names field covers host: "|1|salt|hash", or comma-separated patterns.
    static bool namesCover(QStringView names, const QString &host);
};
