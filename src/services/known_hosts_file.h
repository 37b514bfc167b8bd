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
    // be recorded. This finds, in the file's content, the "@revoked" entry of key (the key's
    // blob) whose names cover host (the name the file uses: "host", or "[host]:port" for a port
    // other than 22), plain, hashed ("|1|salt|hash") or by patterns, as OpenSSH matches them:
    // its line number, or 0. "@cert-authority" lines name certificate authorities, never a
    // host's own key, and are left to libssh, which skips them.
    static int revokedAt(const QByteArray &content, const QString &host, const QByteArray &keyBlob);

    // Whether one entry's names field covers host: "|1|salt|hash", or comma-separated patterns.
    static bool namesCover(QStringView names, const QString &host);
};
