#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Appends host key lines to an OpenSSH known_hosts file.
class KnownHostsFile {
public:
    // Appends line (trailing white space dropped) on a line of its own, creating the file (0600) and a
    // missing directory (0700). A file whose last line has no line break gets one first, so the
    // new entry never joins the previous one. The error text on failure.
    static std::optional<QString> append(const QString &path, const QByteArray &line);
};
