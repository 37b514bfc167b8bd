#pragma once

#include "models/ssh_client_config.h"

#include <QDialog>
#include <QList>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// "Import…": the concrete hosts of the user's ssh client configuration, each with the address
// and user it resolves to, to be checked and imported as entries with key login. Hosts that ssh
// reaches through ProxyJump or ProxyCommand are listed with the reason and cannot be checked:
// Quorlen connects directly, and an import must not change where a connection goes. The notes
// of the reading (skipped Match blocks, ...) show below the list.
// The file is read on a thread of its own while the dialog shows that it is reading; closing
// or deleting the dialog stops the reading and waits for its thread.
class SshImportDialog : public QDialog {
    Q_OBJECT
public:
    SshImportDialog(const QString &path, const SshClientConfig::Context &context, QWidget *parent);

    QListWidget *list() const { return m_list; }
    bool isReading() const;
    // The checked hosts as entries, in the file's order.
    QList<SSHConfig> chosen() const;

    void done(int result) override;

signals:
    // The hosts are listed.
    void hostsShown();

private:
    void showHosts();

    QString m_path;
    SshClientConfigReader *m_reader;
    QList<SshClientConfig::Host> m_hosts;
    QLabel *m_source;
    QProgressBar *m_busy;
    QListWidget *m_list;
    QLabel *m_notes;
    QPushButton *m_import;
};
