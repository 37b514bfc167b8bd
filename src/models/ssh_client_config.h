#pragma once

#include "models/ssh_config.h"

#include <QList>
#include <QString>
#include <QStringList>

// The user's OpenSSH client configuration (~/.ssh/config and the files it Includes), read for
// the hosts it names: the concrete Host aliases, and for each one HostName, User, Port and
// IdentityFile resolved the way ssh resolves them (in file order, the first value wins). Match
// blocks are skipped with a note. Nothing here runs a command or touches the network.
class SshClientConfig {
public:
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
    };

    // Reads path and its Includes; a missing file gives no hosts and no notes.
    static SshClientConfig read(const QString &path, const Context &context);

    // The Host names without wildcards or negation, in the order they first appear.
    const QStringList &aliases() const { return m_aliases; }
    Host resolve(const QString &alias) const;
    // One line each: skipped Match blocks, Includes that could not be read, bad values.
    const QStringList &notes() const { return m_notes; }

    // An entry with key login for a resolved host, named after its alias.
    static SSHConfig toEntry(const Host &host);

private:
    struct Option {
        QString keyword; // lower case
        QString value;
        QString where;   // "file:line" for notes
        // Each level must match the host: the Host line of the block and those around the
        // Includes that led here. A Match block holds an empty level, which matches nothing.
        QList<QStringList> levels;
    };
    void parse(const QString &path, const QList<QStringList> &outer, int depth);
    bool applies(const Option &option, const QString &alias) const;

    Context m_context;
    QList<Option> m_options;
    QStringList m_aliases;
    QStringList m_notes;
};
