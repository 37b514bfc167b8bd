#pragma once

// quorlen-table as a script runs it: a child process with its standard input closed, both
// output streams and the way it ended.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <optional>

#include <signal.h>
#include <sys/resource.h>

// How the program is started beyond its arguments.
struct ToolSetup {
    bool ignoreInterrupt = false;  // SIGINT ignored, as a shell starts a background job
    rlim_t addressSpace = 0;       // a limit on its address space (RLIMIT_AS), 0 for none
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

struct ToolRun {
    int exitCode = -1;  // when the program exited
    int signal = 0;     // when a signal ended it
    QByteArray out;
    QByteArray err;
};

class ToolProcess {
public:
    // Starts the program with the stop signals at their default action, whatever the test's
    // are; ignoreInterrupt starts it with SIGINT ignored, as a shell starts a background job.
    explicit ToolProcess(const QStringList &arguments, bool ignoreInterrupt = false)
        : ToolProcess(arguments, ToolSetup{ignoreInterrupt})
    {
    }
    ToolProcess(const QStringList &arguments, const ToolSetup &setup)
    {
        m_process.setProgram(QStringLiteral(QUORLEN_TABLE_BINARY));
        m_process.setArguments(arguments);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setProcessEnvironment(setup.environment);
        m_process.setChildProcessModifier([ignoreInterrupt = setup.ignoreInterrupt, addressSpace = setup.addressSpace] {
            for (int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, SIG_DFL);
            if (ignoreInterrupt)
                std::signal(SIGINT, SIG_IGN);
            if (addressSpace != 0) {
                const rlimit limit{addressSpace, addressSpace};
                ::setrlimit(RLIMIT_AS, &limit);
            }
        });
        m_process.start();
    }

    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;
    // After a failed check the program may still run: its children must not outlive the test.
    ~ToolProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        for (qint64 child : children())
            ::kill(static_cast<pid_t>(child), SIGKILL);
        m_process.kill();
        m_process.waitForFinished(-1);
    }

    qint64 pid() const { return m_process.processId(); }

    ToolRun finish()
    {
        m_process.waitForFinished(-1); // the test's time-out bounds it
        ToolRun run;
        if (m_process.exitStatus() == QProcess::NormalExit)
            run.exitCode = m_process.exitCode();
        else
            run.signal = m_process.exitCode(); // the signal number for a crash exit
        run.out = m_process.readAllStandardOutput();
        run.err = m_process.readAllStandardError();
        return run;
    }

    // The process ids of this program's children whose command line is exactly `command`
    // (arguments separated by spaces; the executable by its file name), or of all of them.
    QList<qint64> children(const std::optional<QByteArray> &command = std::nullopt) const
    {
        QList<qint64> found;
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &entry : proc.entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 child = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
            const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(child));
            const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
            if (fields.size() < 2 || fields[1].toLongLong() != pid())
                continue;
            QList<QByteArray> words = read(QStringLiteral("/proc/%1/cmdline").arg(child)).split('\0');
            words.removeLast(); // after the final NUL
            if (!words.isEmpty())
                words.first() = words.first().mid(words.first().lastIndexOf('/') + 1);
            if (!command || words.join(' ') == *command)
                found.append(child);
        }
        return found;
    }

    // The masks of signals caught and ignored, from /proc/PID/status.
    quint64 signalMask(const char *field) const { return statusField(field).toULongLong(nullptr, 16); }

    // Its resident memory in KiB, from /proc/PID/status.
    qint64 residentKiB() const { return statusField("VmRSS:").split(' ').value(0).toLongLong(); }

private:
    QByteArray statusField(const char *field) const
    {
        for (const QByteArray &line : read(QStringLiteral("/proc/%1/status").arg(pid())).split('\n')) {
            if (line.startsWith(field))
                return line.mid(qstrlen(field)).trimmed();
        }
        return {};
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcess m_process;
};

inline ToolRun runTool(const QStringList &arguments, const ToolSetup &setup = {})
{
    return ToolProcess(arguments, setup).finish();
}

inline bool processExists(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

inline quint64 signalBit(int signal) { return quint64{1} << (signal - 1); }
