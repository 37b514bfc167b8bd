#include "utils/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// All file work of the data directory runs on one worker thread, in the order it was asked for:
// writes of a path never interleave, the write started last lands last, appends keep their order,
// and a load queued after a write reads what that write left. The user-interface thread never
// waits for the disk.
QThreadPool *fileThread()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}

QString describe(const QString &what, const QString &path, const QString &error)
{
    return QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), error);
}

std::optional<QString> makeParentDirectory(const QString &path)
{
    const QString dir = QFileInfo(path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(dir.toStdU16String()), error);
    if (!error)
        return std::nullopt;
    return describe(QStringLiteral("Cannot create directory"), dir, QString::fromLocal8Bit(error.message()));
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A temporary file beside the target, written whole, closed (which reports late write errors),
// then renamed over the target: readers see the old file or the new one, never a mix. The data
// is handed to the system but not synced to the disk: a sync costs from 0.2 to several
// milliseconds per run, and ext4, XFS and btrfs write the data of a file renamed over an existing
// one before the rename itself.
std::optional<QString> writeNow(const QString &path, const QByteArray &content)
{
    if (auto error = makeParentDirectory(path))
        return error;
    QByteArray target = QFile::encodeName(path);
    // A file the user linked elsewhere (a dotfiles folder) stays a link: the file it points to is
    // replaced, not the link.
    struct stat link;
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *resolved = ::realpath(target.constData(), nullptr)) {
            target = QByteArray(resolved);
            ::free(resolved);
        }
    }
    struct stat old;
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return describe(QStringLiteral("Cannot write"), path, systemError(EISDIR));

    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return describe(QStringLiteral("Cannot write"), path, systemError(errno));
    const auto fail = [&](int error) {
        ::unlink(temporary.constData());
        return describe(QStringLiteral("Cannot write"), path, systemError(error));
    };
    if (exists)
        ::fchmod(fd, old.st_mode & 07777); // a replaced file keeps its permissions
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            return fail(error);
        }
        data += written;
        left -= written;
    }
    if (::close(fd) != 0)
        return fail(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(errno);
    return std::nullopt;
}

std::optional<QString> appendNow(const QString &path, const QByteArray &line)
{
    if (auto error = makeParentDirectory(path))
        return error;
    QFile file(path);
    // Unbuffered: one write() per entry, so a line is never split across writes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return describe(QStringLiteral("Cannot append to"), path, file.errorString());
    if (file.write(line) != line.size())
        return describe(QStringLiteral("Cannot append to"), path, file.errorString());
    return std::nullopt;
}

std::optional<QByteArray> readNow(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return content;
}

qint64 nowMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

QString FileUtils::home()
{
    static const QString value = qEnvironmentVariableIsSet("HOME") ? qEnvironmentVariable("HOME")
                                                                   : qEnvironmentVariable("USERPROFILE");
    return value;
}

QString FileUtils::getHistoryFilePath() { return home() + QStringLiteral("/.quorlen_history/history.json"); }
QString FileUtils::getSSHConfigFilePath() { return home() + QStringLiteral("/.quorlen_history/ssh_config.json"); }
QString FileUtils::getCommandLogFilePath() { return home() + QStringLiteral("/.quorlen_history/commands.log"); }

QString FileUtils::timestamp(qint64 microsecondsSinceEpoch)
{
    // Floor division, so times before 1970 still give a fraction in 0..999999.
    qint64 milliseconds = microsecondsSinceEpoch / 1000;
    qint64 micros = microsecondsSinceEpoch % 1000;
    if (micros < 0) {
        micros += 1000;
        --milliseconds;
    }
    QString text = QDateTime::fromMSecsSinceEpoch(milliseconds).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QCoro::Task<std::optional<QString>> FileUtils::appendToLog(QString entry)
{
    // The entry's time is the moment it is made, not the moment the worker gets to it.
    const QByteArray line = (QLatin1Char('[') + timestamp(nowMicroseconds()) + QStringLiteral("] ") + entry
                             + QLatin1Char('\n'))
                                .toUtf8();
    const QString path = getCommandLogFilePath();
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), appendNow, path, line);
    co_return co_await done;
}

QCoro::Task<std::optional<QString>> FileUtils::writeFileAtomically(QString path, QByteArray content)
{
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), writeNow, path, content);
    co_return co_await done;
}

QCoro::Task<std::optional<QByteArray>> FileUtils::readFile(QString path)
{
    QFuture<std::optional<QByteArray>> done = QtConcurrent::run(fileThread(), readNow, path);
    co_return co_await done;
}
