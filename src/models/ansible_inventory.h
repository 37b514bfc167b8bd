#pragma once

#include "models/ssh_client_config.h"
#include "models/ssh_config.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <thread>

class Cancellation;

// A static Ansible inventory, INI or YAML, read for its hosts and groups: each host with the
// groups it belongs to (those that list it, and their parents through `children`; `all` and
// `ungrouped` are no groups) and where ssh would connect when Ansible runs it: ansible_host,
// ansible_port, ansible_user and ansible_ssh_private_key_file (the older ansible_ssh_* spellings
// too), from the host's own variables, then its groups' (a child's over its parents', as Ansible
// ranks them), then the user's ~/.ssh/config for that address, then the local user and port 22.
//
// Nothing in it is run or evaluated: a dynamic inventory script is refused unread, a `plugin:`
// configuration refused, and a variable that holds a template (`{{`, `{%`) or an Ansible Vault
// value is not used: its host is listed as not importable, with the reason, as is a host whose
// connection Quorlen cannot keep (another ansible_connection, ProxyJump or ProxyCommand in the
// ssh arguments or in ~/.ssh/config). A password in the file is never imported.
class AnsibleInventory {
public:
    // At most this many hosts are listed; a range that would give more is not expanded.
    static constexpr int kMaxHosts = 10000;
    // A file that names more groups (besides all and ungrouped) is refused: a hostile one could
    // otherwise fill the memory.
    static constexpr int kMaxGroups = 10000;
    static constexpr int kMaxNotes = 50;

    enum class Format { ini, yaml };

    struct Host {
        QString name;    // the inventory's name for it
        QString address; // where Quorlen connects
        QString user;
        qint64 port = 22;
        QString identityFile; // "" when neither the inventory nor ~/.ssh/config names one
        QStringList groups;   // in the order the file first names them
        // Why it is not imported ("web3: ansible_connection is docker; ..."); empty when it can be.
        QString refusal;
        // What the import leaves out of it (a password in the file); empty when nothing.
        QString note;

        bool importable() const { return refusal.isEmpty(); }
    };

    // Reads the file at `path` (a regular file, opened without waiting, at most the data-file
    // size) and ~/.ssh/config as `context` gives it. A cancel stops the reading between lines and
    // hosts; the result then holds what was read so far.
    static AnsibleInventory read(const QString &path, const SshClientConfig::Context &context,
                                 const Cancellation *cancel = nullptr);
    // The text of an inventory, in the given format; relative key files are taken from `folder`.
    static AnsibleInventory parse(const QByteArray &bytes, Format format, const QString &folder,
                                  const SshClientConfig &sshConfig, const SshClientConfig::Context &context,
                                  const Cancellation *cancel = nullptr);
    // INI unless the name ends in .yml or .yaml, or the first line with content is "---" or a
    // mapping key alone ("all:").
    static Format formatOf(const QString &path, const QByteArray &bytes);

    // Why the whole file was not read ("... is a dynamic inventory script; Quorlen never runs
    // it", "line 4: anchors (&name) are not read"); none when it was.
    const std::optional<QString> &error() const { return m_error; }
    const QList<Host> &hosts() const { return m_hosts; }
    // One line each: keys Ansible would skip, notes of the reader, limits reached, the host
    // notes; at most kMaxNotes, then one line that counts the rest.
    const QStringList &notes() const { return m_notes; }
    bool wasCancelled() const { return m_cancelled; }

    // An entry with key login and the host's groups, named after the host.
    static SSHConfig toEntry(const Host &host);

private:
    struct Data;
    void addNote(const QString &note);
    void finishNotes();

    std::optional<QString> m_error;
    QList<Host> m_hosts;
    QStringList m_notes;
    qsizetype m_notesLeftOut = 0;
    bool m_cancelled = false;
};

// Reads an inventory on a thread of its own, as SshClientConfigReader reads ~/.ssh/config:
// cancel() stops it soon, and destroying the reader stops it and waits for its thread.
class AnsibleInventoryReader : public QObject {
    Q_OBJECT
public:
    AnsibleInventoryReader(QString path, SshClientConfig::Context context, QObject *parent = nullptr);
    ~AnsibleInventoryReader() override;

    void cancel();
    bool isFinished() const { return m_finished; }
    // After finished().
    const AnsibleInventory &inventory() const { return m_inventory; }

signals:
    void finished();

private:
    std::shared_ptr<Cancellation> m_cancel;
    AnsibleInventory m_inventory;
    bool m_finished = false;
    std::thread m_thread;
};
