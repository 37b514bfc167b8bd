#pragma once

#include "models/ssh_config.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <thread>

class Cancellation;

// The user's OpenSSH client configuration (~/.ssh/config and the files it Includes), read for
// the hosts it names: the concrete Host aliases, and for each one HostName, User, Port and
// IdentityFile resolved the way ssh resolves them (in file order, the first value wins), and
// whether ssh would reach it through ProxyJump or ProxyCommand. Match blocks are skipped with a
// note. Nothing here runs a command or touches the network.
//
// The file is the user's, but it may still be hostile or broken: only regular files are read
// (opened without waiting, so a FIFO never blocks), an Include already being read is skipped,
// nesting stops at ssh's depth of 16, and one reading takes at most kMaxFiles files and kMaxBytes
// bytes, so a diamond of Includes cannot multiply either.
class SshClientConfig {
public:
    static constexpr int kMaxIncludeDepth = 16;
    static constexpr int kMaxFiles = 1024;
    static constexpr qint64 kMaxBytes = qint64(16) * 1024 * 1024;

    struct Context {
        QString home;      // ~, %d, and ~/.ssh for relative Include paths
        QString localUser; // %u, and the user where the file names none
    };
    // Context from HOME (or the password database) and the login name.
    static Context currentContext();
    // HOME/.ssh/config
    static QString defaultPath(const Context &context);

    struct Host {
        QString alias;
        QString hostName; // the alias itself when the file gives none
        QString user;     // the local user when the file gives none
        qint64 port = 22;
        QString identityFile; // "" when the file gives none
        // "ProxyJump bastion" or "ProxyCommand ...": ssh would reach the host through it. Quorlen
        // connects directly, so such a host is neither imported nor used. Empty when ssh, too,
        // connects directly.
        QString proxy;

        bool connectsDirectly() const { return proxy.isEmpty(); }
        // "web2: reached through ProxyJump bastion; Quorlen connects directly, so it is not imported"
        QString notImportedReason() const;
    };

    // Reads path and its Includes; a missing file gives no hosts and no notes. A cancel stops
    // the reading between lines: what was read so far stays, and wasCancelled() says so.
    static SshClientConfig read(const QString &path, const Context &context, const Cancellation *cancel = nullptr);
    bool wasCancelled() const { return m_cancelled; }

    // The Host names without wildcards or negation, in the order they first appear.
    const QStringList &aliases() const { return m_aliases; }
    bool hasAlias(const QString &alias) const { return m_aliasSet.contains(alias); }
    Host resolve(const QString &alias) const;
    // One line each: skipped Match blocks, Includes and files that could not be read, limits
    // reached. At most kMaxNotes and the limit reached, then one line that counts the rest.
    static constexpr int kMaxNotes = 50;
    const QStringList &notes() const { return m_notes; }

    // An entry with key login for a resolved host, named after its alias.
    static SSHConfig toEntry(const Host &host);

private:
    enum class Keyword { hostName, user, port, identityFile, proxyJump, proxyCommand };
    struct Option {
        Keyword keyword;
        QString value;
    };
    // Options that share the Host lines they depend on, in file order.
    struct Block {
        // Each level must match the host: the Host line of the block and those around the
        // Includes that led here. A Match block holds an empty level, which matches nothing.
        QList<QStringList> levels;
        QList<Option> options;
    };
    struct Reading;
    void parse(Reading &reading, const QString &path, const QString &where, const QList<QStringList> &outer, int depth);
    void addOption(const QList<QStringList> &levels, Keyword keyword, QString value);
    void addNote(const QString &note);
    bool applies(const Block &block, const QString &alias) const;

    Context m_context;
    QList<Block> m_blocks;
    // Blocks that only hosts of one concrete name can match, by that name in lower case; the
    // others are listed in m_generalBlocks. Resolving a name looks only at the blocks it can match.
    QHash<QString, QList<qsizetype>> m_blocksByName;
    QList<qsizetype> m_generalBlocks;
    QStringList m_aliases;
    QSet<QString> m_aliasSet;
    QStringList m_notes;
    qsizetype m_notesLeftOut = 0;
    bool m_cancelled = false;
};

// Reads the configuration, and resolves its hosts, on a thread of its own: a slow or hostile
// file never holds up the caller's event loop. cancel() or the Cancellation given (cancelled on
// this thread) stops it soon; destroying the reader stops it and waits for its thread, so none
// outlives its owner.
class SshClientConfigReader : public QObject {
    Q_OBJECT
public:
    // At most this many hosts are resolved for a list; the notes tell of the rest.
    static constexpr int kMaxListedHosts = 10000;

    // listHosts: resolve the aliases for hosts(); a caller after one alias resolves only that.
    SshClientConfigReader(QString path, SshClientConfig::Context context, bool listHosts,
                          std::shared_ptr<Cancellation> cancel = {}, QObject *parent = nullptr);
    ~SshClientConfigReader() override;

    void cancel();
    bool isFinished() const { return m_finished; }
    // After finished(): what was read, and with listHosts its aliases resolved in the file's order.
    const SshClientConfig &config() const { return m_config; }
    const QList<SshClientConfig::Host> &hosts() const { return m_hosts; }
    const QStringList &notes() const { return m_notes; }

signals:
    void finished();

private:
    std::shared_ptr<Cancellation> m_cancel;
    SshClientConfig m_config;
    QList<SshClientConfig::Host> m_hosts;
    QStringList m_notes;
    bool m_finished = false;
    std::thread m_thread;
};
