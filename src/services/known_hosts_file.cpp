/*
 * Reads and appends entries in the user's OpenSSH known_hosts file. revokedAt walks the content
 * line by line, keeps only "@revoked" lines, and compares each one's decoded key with the given
 * blob. When the key matches, it asks namesCover whether the line's names field covers the host.
 * namesCover sends hashed names to an HMAC-SHA1 comparison and everything else to the
 * comma-separated pattern matcher. append is independent of the other two: it opens the file for
 * appending and writes one line, creating a missing directory and file first.
 */
#include "services/known_hosts_file.h"
#include "utils/ssh_patterns.h"
#include "utils/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hashed name as ssh-keygen -H writes it: "|1|" base64(salt) "|" base64(HMAC-SHA1(salt, name)).
bool hashedNameIs(QStringView names, const QString &host)
{
    // Drops the "|1|" prefix, leaving "salt|hash"; a bar at position 0 means an empty salt, and no
    // bar means a malformed entry.
    const QStringView body = names.mid(3);
    const qsizetype bar = body.indexOf(u'|');
    if (bar <= 0)
        return false;
    const QByteArray salt = QByteArray::fromBase64(body.left(bar).toLatin1());
    const QByteArray hash = QByteArray::fromBase64(body.mid(bar + 1).toLatin1());
    // A field that decodes to nothing can never match.
    if (salt.isEmpty() || hash.isEmpty())
        return false;
    // The HMAC is keyed with the salt over the host's UTF-8 bytes and compared with the stored
    // digest.
    return QMessageAuthenticationCode::hash(host.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
}

} // namespace

bool KnownHostsFile::namesCover(QStringView names, const QString &host)
{
    // The host is lower-cased before hashing, so "Example" and "example" give the same digest.
    if (names.startsWith(u"|1|"))
        return hashedNameIs(names, host.toLower());
    return sshPatterns::listMatches(names.toString().split(u','), host);
}

int KnownHostsFile::revokedAt(const QByteArray &content, const QString &host, const QByteArray &keyBlob)
{
    if (keyBlob.isEmpty())
        return 0;
    // Lines count from 1, which leaves 0 free to mean "not revoked".
    int number = 0;
    for (const QByteArray &line : content.split('\n')) {
        ++number;
        // simplified() turns runs of spaces and tabs into single spaces, so splitting on ' '
        // yields the fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "@revoked names type base64 [comment]"; the marker is written exactly so.
        if (fields.size() < 4 || fields.at(0) != "@revoked")
            continue;
        if (QByteArray::fromBase64(fields.at(3)) == keyBlob && namesCover(QString::fromUtf8(fields.at(1)), host))
            return number;
    }
    return 0;
}

std::optional<QString> KnownHostsFile::append(const QString &path, const QByteArray &line)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(directory)) {
        if (!QDir().mkpath(directory))
            return QStringLiteral("cannot create the directory %1").arg(directory);
        // Like OpenSSH's own ~/.ssh: private to its owner.
        ::chmod(QFile::encodeName(directory).constData(), 0700);
    }

    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError(errno);

    QByteArray text;
    struct stat status {};
    // If fstat fails or the file is empty, no separating line break is added.
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        char last = '\n';
        // pread reads the last byte at an explicit offset, without depending on the descriptor's
        // position.
        if (::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n')
            text += '\n';
    }
    text += line.trimmed();
    text += '\n';

    // One write with O_APPEND: a concurrent writer cannot split the line.
    std::optional<QString> error;
    const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    if (written < 0)
        error = systemError(errno);
    else if (written != text.size())
        error = QStringLiteral("short write");
    // A close failure is reported only when the write itself succeeded, so the first error is the
    // one returned.
    if (::close(fd) != 0 && !error)
        error = systemError(errno);
    return error;
}
