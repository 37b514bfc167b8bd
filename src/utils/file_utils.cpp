#include "utils/file_utils.h"
#include "utils/system_error.h"

#include "utils/data_file_notices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <exception>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// All file work of the data directory runs on one worker thread, in the order it was asked for:
// writes of a path never interleave, the write started last lands last, appends keep their order,
// and a load queued after a write reads what that write left. The user-interface thread never
// waits for the disk. The state below belongs to that thread alone.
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

// Which file a path held: an inode number can come back for a new file, its change time not.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    struct timespec changed {};

    static FileIdentity of(const struct stat &status)
    {
        return FileIdentity{status.st_dev, status.st_ino, mode_t(status.st_mode & S_IFMT), status.st_ctim};
    }
    friend bool operator==(const FileIdentity &a, const FileIdentity &b)
    {
        return a.device == b.device && a.inode == b.inode && a.type == b.type
            && a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};

// A data file the last load found unreadable, by the path it was loaded from. `kept` is the name
// the file gets before it is replaced; empty where it is not a regular file.
struct Unreadable {
    QByteArray kept;
    FileIdentity file; // another file at the path is told of again
};

QHash<QString, Unreadable> &unreadableFiles()
{
    static QHash<QString, Unreadable> files;
    return files;
}

QString describe(const QString &what, const QString &path, const QString &error)
{
    return QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), error);
}


// What a path holds that is not a regular file, as the end of a sentence.
QString notRegularText(mode_t mode)
{
    const char *kind = S_ISDIR(mode)    ? "a directory"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something else";
    return QStringLiteral("it is %1, not a regular file").arg(QLatin1String(kind));
}

QString tooLargeText()
{
    return QStringLiteral("it is larger than %1 MiB").arg(FileUtils::kMaxDataFileSize / (1024 * 1024));
}

bool isDataDirectory(const QByteArray &directory)
{
    return directory.endsWith("/.quorlen_history");
}

// Drops the group and other bits; a chmod refused (something we do not own) is left as it is.
void tighten(const QByteArray &path, mode_t mode)
{
    if (mode & 077)
        ::chmod(path.constData(), mode & 07700);
}

// Every missing directory of the path, each made 0700; the data directory itself is tightened.
std::optional<QString> makeDirectory(const QByteArray &directory)
{
    struct stat status;
    if (::stat(directory.constData(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            return describe(QStringLiteral("Cannot create directory"), QFile::decodeName(directory), systemError(ENOTDIR));
        if (isDataDirectory(directory))
            tighten(directory, status.st_mode);
        return std::nullopt;
    }
    const qsizetype slash = directory.lastIndexOf('/');
    if (slash > 0) {
        if (auto error = makeDirectory(directory.left(slash)))
            return error;
    }
    if (::mkdir(directory.constData(), 0700) != 0 && errno != EEXIST)
        return describe(QStringLiteral("Cannot create directory"), QFile::decodeName(directory), systemError(errno));
    return std::nullopt;
}

std::optional<QString> makeParentDirectory(const QString &path)
{
    return makeDirectory(QFile::encodeName(QFileInfo(path).absolutePath()));
}

// The file a write replaces: a file the user linked elsewhere (a dotfiles folder) stays a link,
// and the file it points to is replaced, not the link.
QByteArray writeTarget(const QString &path)
{
    QByteArray target = QFile::encodeName(path);
    struct stat link;
    if (::lstat(target.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char *resolved = ::realpath(target.constData(), nullptr)) {
            target = QByteArray(resolved);
            ::free(resolved);
        }
    }
    return target;
}

// Where an unreadable file is kept: beside the file itself, under a name that is free now.
QByteArray keptName(const QByteArray &target)
{
    const QByteArray stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    const QByteArray base = target + ".unreadable-" + stamp;
    QByteArray name = base;
    struct stat status;
    for (int n = 2; ::lstat(name.constData(), &status) == 0; ++n)
        name = base + '-' + QByteArray::number(n);
    return name;
}

// How an unreadable file was put aside before its replacement, so that it can be put back.
struct Kept {
    QByteArray name; // empty: there was nothing to keep
    bool linked = false;
    std::optional<QString> error;
};

// A second name for the old file (a hard link, so the file is never missing under its own
// name); where the file system has no hard links, a rename. Neither overwrites anything: a name
// taken meanwhile gets a numbered suffix.
Kept keepOldFile(const QByteArray &target, const QByteArray &name, const QString &path)
{
    bool useLinks = true;
    int n = 1;
    while (n < 1000) {
        const QByteArray candidate = n == 1 ? name : name + '-' + QByteArray::number(n);
        const int result = useLinks ? ::link(target.constData(), candidate.constData())
                                    : ::renameat2(AT_FDCWD, target.constData(), AT_FDCWD, candidate.constData(),
                                                  RENAME_NOREPLACE);
        if (result == 0)
            return Kept{candidate, useLinks, std::nullopt};
        if (errno == ENOENT)
            return Kept{}; // gone meanwhile: nothing left to keep
        if (errno == EEXIST) {
            ++n;
        } else if (useLinks && (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOSYS
                                || errno == EOPNOTSUPP)) {
            useLinks = false; // the same name again, by rename
        } else {
            return Kept{{}, false, describe(QStringLiteral("Cannot keep the unreadable file"), path, systemError(errno))};
        }
    }
    return Kept{{}, false, describe(QStringLiteral("Cannot keep the unreadable file"), path, systemError(EEXIST))};
}

void putBack(const Kept &kept, const QByteArray &target)
{
    if (kept.name.isEmpty())
        return;
    if (kept.linked)
        ::unlink(kept.name.constData());
    else
        ::renameat2(AT_FDCWD, kept.name.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
}

// A temporary file beside the target, written whole, closed (which reports late write errors),
// then renamed over the target: readers see the old file or the new one, never a mix. The data
// is handed to the system but not synced to the disk: a sync costs from 0.2 to several
// milliseconds per run, and ext4, XFS and btrfs write the data of a file renamed over an existing
// one before the rename itself.
// Writes a file's whole content to fd: 0, or the errno of the failure.
using Fill = std::function<int(int fd)>;

int writeAll(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        left -= written;
    }
    return 0;
}

// Whose file a write replaces. The program's own data file is made private; a file the user
// chose (an export) keeps what the user gave it.
enum class Rules { data, user };

// A symbolic link that points nowhere yet: the path where its chain ends, so that the file is
// made there and the link stays a link. `path` itself where it is no link.
QByteArray danglingLinkEnd(const QByteArray &path)
{
    QByteArray current = path;
    for (int depth = 0; depth < 40; ++depth) { // the kernel's own limit
        struct stat status;
        if (::lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        QByteArray next(PATH_MAX, '\0');
        const ssize_t size = ::readlink(current.constData(), next.data(), size_t(next.size()));
        if (size <= 0 || size >= next.size())
            return current;
        next.truncate(size);
        if (!next.startsWith('/'))
            next = current.left(current.lastIndexOf('/') + 1) + next;
        current = next;
    }
    return current; // a loop: the stat below fails with ELOOP
}

// Writes in place, for a file with several hard links (a replacement would leave the others with
// the old content) or one whose owner cannot be given to a new file. Not atomic: a failure
// part-way leaves the file partly written.
std::optional<QString> writeInPlace(const QByteArray &target, const QString &path, const Fill &fill)
{
    const auto fail = [&path](int error) { return describe(QStringLiteral("Cannot write"), path, systemError(error)); };
    // Without waiting, and checked again once open: a FIFO swapped in meanwhile is never written.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fail(errno);
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return describe(QStringLiteral("Cannot write"), path, notRegularText(status.st_mode));
    }
    int error = ::ftruncate(fd, 0) == 0 ? fill(fd) : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error)
        return fail(error);
    return std::nullopt;
}

std::optional<QString> writeNow(const QString &path, const Fill &fill, Rules rules = Rules::data)
{
    if (auto error = makeParentDirectory(path))
        return error;
    QByteArray target = writeTarget(path);
    if (rules == Rules::user)
        target = danglingLinkEnd(target);
    struct stat old;
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (!exists && errno != ENOENT)
        return describe(QStringLiteral("Cannot write"), path, systemError(errno));
    if (exists && !S_ISREG(old.st_mode))
        return describe(QStringLiteral("Cannot write"), path, notRegularText(old.st_mode));
    if (rules == Rules::user && exists && old.st_nlink > 1)
        return writeInPlace(target, path, fill);

    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return describe(QStringLiteral("Cannot write"), path, systemError(errno));
    const auto fail = [&](int error) {
        ::unlink(temporary.constData());
        return describe(QStringLiteral("Cannot write"), path, systemError(error));
    };
    if (exists && rules == Rules::user) {
        // The owner and group first: a change of owner clears the set-id bits.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            ::close(fd);
            ::unlink(temporary.constData());
            return writeInPlace(target, path, fill); // stays theirs, if it can be written at all
        }
        ::fchmod(fd, old.st_mode & 07777);
    } else if (exists) {
        // A replaced data file keeps the owner's bits only, and always lets its owner read and
        // write it: a file left 0000 would be kept aside as unreadable at every start.
        ::fchmod(fd, (old.st_mode & 07700) | 0600);
    }
    if (const int error = fill(fd)) {
        ::close(fd);
        return fail(error);
    }
    if (::close(fd) != 0)
        return fail(errno);

    // A file the last load could not read is kept, never replaced.
    Kept kept;
    const auto mark = unreadableFiles().constFind(path);
    if (rules == Rules::data && mark != unreadableFiles().cend() && !mark->kept.isEmpty() && exists) {
        kept = keepOldFile(target, mark->kept, path);
        if (kept.error) {
            ::unlink(temporary.constData());
            return kept.error;
        }
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        putBack(kept, target);
        return fail(error);
    }
    if (rules == Rules::data)
        unreadableFiles().remove(path);
    return std::nullopt;
}

std::optional<QString> appendNow(const QString &path, const QByteArray &line)
{
    if (auto error = makeParentDirectory(path))
        return error;
    const QByteArray native = QFile::encodeName(path);
    const auto fail = [&path](const QString &error) { return describe(QStringLiteral("Cannot append to"), path, error); };
    // Looked at before it is opened: opening a FIFO or a device can block or have effects.
    struct stat status;
    if (::stat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return fail(notRegularText(status.st_mode));
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
        return fail(systemError(errno));
    std::optional<QString> error;
    if (::fstat(fd, &status) != 0) {
        error = fail(systemError(errno));
    } else if (!S_ISREG(status.st_mode)) {
        error = fail(notRegularText(status.st_mode));
    } else {
        if (status.st_mode & 077)
            ::fchmod(fd, status.st_mode & 07700);
        // One write() per entry, so a line is never split across writes.
        ssize_t written;
        do {
            written = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
        } while (written < 0 && errno == EINTR);
        if (written < 0)
            error = fail(systemError(errno));
        else if (written != line.size())
            error = fail(systemError(ENOSPC));
    }
    ::close(fd);
    return error;
}

struct ReadOutcome {
    enum class Kind { missing, read, notRegular, failed };
    Kind kind = Kind::missing;
    QByteArray bytes;
    QString reason;
    bool regular = true; // false where the path is no regular file, or could not be looked at
    FileIdentity file;
};

ReadOutcome readFailure(ReadOutcome::Kind kind, const QString &reason, bool regular = true)
{
    return ReadOutcome{kind, {}, reason, regular, {}};
}

// Never blocks and never reads without end: the path is looked at before it is opened, opened
// without waiting (a FIFO swapped in meanwhile), checked again, and read up to the limit.
ReadOutcome readNow(const QString &path)
{
    using Kind = ReadOutcome::Kind;
    const QByteArray native = QFile::encodeName(path);
    struct stat status;
    if (::stat(native.constData(), &status) != 0) {
        // A missing file, a dangling link and a missing directory all mean "no file".
        if (errno == ENOENT || errno == ENOTDIR)
            return ReadOutcome{};
        return readFailure(Kind::failed, systemError(errno), false);
    }
    const auto identified = [&status](ReadOutcome outcome) {
        outcome.file = FileIdentity::of(status);
        return outcome;
    };
    if (!S_ISREG(status.st_mode))
        return identified(readFailure(Kind::notRegular, notRegularText(status.st_mode), false));
    if (status.st_size > FileUtils::kMaxDataFileSize)
        return identified(readFailure(Kind::failed, tooLargeText()));

    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? ReadOutcome{} : readFailure(Kind::failed, systemError(errno));
    ReadOutcome outcome{Kind::read, {}, {}, true, {}};
    if (::fstat(fd, &status) != 0) {
        outcome = readFailure(Kind::failed, systemError(errno));
    } else if (!S_ISREG(status.st_mode)) {
        outcome = readFailure(Kind::notRegular, notRegularText(status.st_mode), false);
    } else if (status.st_size > FileUtils::kMaxDataFileSize) {
        outcome = readFailure(Kind::failed, tooLargeText());
    } else {
        // One byte over the limit tells a file that grew past it while it was read.
        const qint64 limit = FileUtils::kMaxDataFileSize + 1;
        QByteArray &bytes = outcome.bytes;
        bytes.resize(qsizetype(std::min<qint64>(status.st_size + 1, limit)));
        qsizetype size = 0;
        while (true) {
            if (size == bytes.size()) {
                if (size >= limit)
                    break;
                bytes.resize(qsizetype(std::min<qint64>(qint64(size) * 2, limit)));
            }
            const ssize_t got = ::read(fd, bytes.data() + size, static_cast<size_t>(bytes.size() - size));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                outcome = readFailure(Kind::failed, systemError(errno));
                break;
            }
            if (got == 0)
                break;
            size += got;
        }
        if (outcome.kind == Kind::read) {
            if (size > FileUtils::kMaxDataFileSize)
                outcome = readFailure(Kind::failed, tooLargeText());
            else
                bytes.truncate(size);
        }
    }
    ::close(fd);
    return identified(std::move(outcome));
}

std::optional<QByteArray> readBytesNow(const QString &path)
{
    ReadOutcome outcome = readNow(path);
    if (outcome.kind != ReadOutcome::Kind::read)
        return std::nullopt;
    return std::move(outcome.bytes);
}

// Marks the file and tells of it, unless the mark is already there: once per unreadable file.
void markUnreadable(const QString &path, const ReadOutcome &outcome, const QString &reason)
{
    if (const auto it = unreadableFiles().constFind(path); it != unreadableFiles().cend()
        && it->kept.isEmpty() == !outcome.regular && it->file == outcome.file)
        return;
    Unreadable mark;
    mark.file = outcome.file;
    if (outcome.regular)
        mark.kept = keptName(writeTarget(path));
    unreadableFiles().insert(path, mark);
    Q_EMIT DataFileNotices::instance()->unreadable(path, QFile::decodeName(mark.kept), reason);
}

FileUtils::Load loadNow(const QString &path, const FileUtils::Decoder &decode)
{
    using Kind = ReadOutcome::Kind;
    const ReadOutcome outcome = readNow(path);
    if (outcome.kind == Kind::missing) {
        unreadableFiles().remove(path);
        return FileUtils::Load::missing;
    }
    std::optional<QString> failure;
    if (outcome.kind == Kind::read) {
        try {
            failure = decode(outcome.bytes);
        } catch (const std::exception &error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        if (!failure) {
            unreadableFiles().remove(path);
            return FileUtils::Load::decoded;
        }
    } else {
        failure = outcome.reason;
    }
    // Only a regular file is ever kept (and then replaced); a path that could not even be looked
    // at counts as none.
    markUnreadable(path, outcome, *failure);
    return FileUtils::Load::unreadable;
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
QString FileUtils::commandLogFilePath() { return home() + QStringLiteral("/.quorlen_history/commands.log"); }
QString FileUtils::columnModesFilePath() { return home() + QStringLiteral("/.quorlen_history/column_modes.json"); }

QString FileUtils::settingsFilePath() { return home() + QStringLiteral("/.quorlen_history/settings.json"); }

QString FileUtils::rowKeysFilePath() { return home() + QStringLiteral("/.quorlen_history/row_keys.json"); }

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
    const QString path = commandLogFilePath();
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), appendNow, path, line);
    co_return co_await done;
}

QCoro::Task<std::optional<QString>> FileUtils::writeFileAtomically(QString path, QByteArray content)
{
    const auto write = [](const QString &target, const QByteArray &bytes) {
        return writeNow(target, [&bytes](int fd) { return writeAll(fd, bytes); });
    };
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), write, path, content);
    co_return co_await done;
}

QCoro::Task<std::optional<QString>> FileUtils::encodeAndWriteAtomically(QString path, Encoder encode)
{
    const auto encodeAndWrite = [](const QString &target, const Encoder &makeContent) {
        const QByteArray content = makeContent();
        return writeNow(target, [&content](int fd) { return writeAll(fd, content); });
    };
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), encodeAndWrite, path, std::move(encode));
    co_return co_await done;
}

QCoro::Task<std::optional<QString>> FileUtils::streamAndWriteAtomically(QString path, Streamer stream)
{
    const auto streamAndWrite = [](const QString &target, const Streamer &write) { return writeNow(target, write); };
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), streamAndWrite, path, std::move(stream));
    co_return co_await done;
}

QCoro::Task<std::optional<QString>> FileUtils::streamToUserFile(QString path, Streamer stream)
{
    const auto streamAndWrite = [](const QString &target, const Streamer &write) { return writeNow(target, write, Rules::user); };
    QFuture<std::optional<QString>> done = QtConcurrent::run(fileThread(), streamAndWrite, path, std::move(stream));
    co_return co_await done;
}

QCoro::Task<std::optional<QByteArray>> FileUtils::readFile(QString path)
{
    QFuture<std::optional<QByteArray>> done = QtConcurrent::run(fileThread(), readBytesNow, path);
    co_return co_await done;
}

QCoro::Task<FileUtils::Load> FileUtils::loadDataFile(QString path, Decoder decode)
{
    DataFileNotices::instance(); // made on this thread, before the file thread can emit
    QFuture<Load> done = QtConcurrent::run(fileThread(), loadNow, path, std::move(decode));
    co_return co_await done;
}

FileUtils::Contents FileUtils::readRegularFileNow(const QString &path)
{
    ReadOutcome outcome = readNow(path);
    if (outcome.kind == ReadOutcome::Kind::read)
        return Contents{std::move(outcome.bytes), {}};
    return Contents{std::nullopt, outcome.reason};
}

QByteArray FileUtils::writtenPath(const QString &path)
{
    const QFileInfo info(path);
    return QFile::encodeName(info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : path);
}

void FileUtils::removeWriteLeftovers(const QByteArray &file, const struct stat *keep)
{
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : file.left(std::max<qsizetype>(slash, 1));
    const QByteArray prefix = file.mid(slash + 1) + '.';
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *item = ::readdir(dir)) {
        const QByteArray name(item->d_name);
        if (name.size() != prefix.size() + 6 || !name.startsWith(prefix))
            continue;
        const QByteArray suffix = name.mid(prefix.size());
        if (!std::all_of(suffix.cbegin(), suffix.cend(), [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            }))
            continue;
        struct stat status;
        const QByteArray leftover = folder + '/' + name;
        if (::lstat(leftover.constData(), &status) == 0 && S_ISREG(status.st_mode)
            && !(keep && status.st_dev == keep->st_dev && status.st_ino == keep->st_ino))
            ::unlink(leftover.constData());
    }
    ::closedir(dir);
}

void FileUtils::removeDataFileLeftovers()
{
    for (const QString &path : {getHistoryFilePath(), getSSHConfigFilePath(), columnModesFilePath(), settingsFilePath(), rowKeysFilePath(),
                                getSSHConfigFilePath().chopped(5) + QStringLiteral(".store.json")})
        removeWriteLeftovers(writtenPath(path));
}
