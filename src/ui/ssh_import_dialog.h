#pragma once

#include "models/ansible_inventory.h"
#include "models/ssh_client_config.h"

#include <QDialog>
#include <QList>

#include <optional>

class QComboBox;
class QFileDialog;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// "Import…": hosts to be checked and imported as entries with key login, from one of two
// sources. "~/.ssh/config" (the default) lists the concrete hosts of the user's ssh client
// configuration, each with the address and user it resolves to. "Ansible inventory…" asks for an
// inventory file and lists its hosts with their groups, which the entries keep. Hosts that cannot
// be reached the way their source says (through ProxyJump or ProxyCommand, another Ansible
// connection, a value that is a template) are listed with the reason and cannot be checked:
// Quorlen connects directly, and an import must not change where a connection goes. The notes of
// the reading show below the list.
// A source is read on a thread of its own while the dialog shows that it is reading; choosing
// another source, closing or deleting the dialog stops the reading and waits for its thread.
class SshImportDialog : public QDialog {
    Q_OBJECT
public:
    SshImportDialog(const QString &path, const SshClientConfig::Context &context, QWidget *parent);

    QListWidget *list() const { return m_list; }
    bool isReading() const;
    // The checked hosts as entries, in the source's order.
    QList<SSHConfig> chosen() const;

    // Lists the hosts of the Ansible inventory at `path` in place of what is listed.
    void readInventory(const QString &path);
    // The file picker of "Ansible inventory…"; none while it is not open.
    QFileDialog *inventoryPicker() const;
    // Where the picker opens: /etc/ansible when there is such a folder, else the home folder.
    static QString inventoryFolder(const SshClientConfig::Context &context);

    void done(int result) override;

signals:
    // The hosts of a source are listed.
    void hostsShown();

private:
    // One line of the list: a host that can be chosen (its entry), or one that cannot (none).
    struct Row {
        QString text;
        QString toolTip;
        std::optional<SSHConfig> entry;
    };

    void readSshConfig();
    void chooseInventory();
    void stopReading();
    void startList(const QString &path);
    void showHosts();
    void showInventory();
    void fill(const QList<Row> &rows, const QStringList &notes);

    QString m_path;
    SshClientConfig::Context m_context;
    QString m_inventoryPath; // the inventory listed or being read; empty for ~/.ssh/config
    SshClientConfigReader *m_reader = nullptr;
    AnsibleInventoryReader *m_inventoryReader = nullptr;
    QList<std::optional<SSHConfig>> m_entries; // by list row
    QComboBox *m_sourceChoice;
    QLabel *m_source;
    QProgressBar *m_busy;
    QListWidget *m_list;
    QLabel *m_notes;
    QPushButton *m_import;
};
