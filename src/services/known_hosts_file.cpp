#include "services/known_hosts_file.h"
#include "utils/system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {


} // namespace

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
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        char last = '\n';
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
    if (::close(fd) != 0 && !error)
        error = systemError(errno);
    return error;
}
