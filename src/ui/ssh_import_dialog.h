#pragma once

#include "models/ssh_client_config.h"

#include <QDialog>
#include <QList>

class QListWidget;

// "Import…": the concrete hosts of the user's ssh client configuration, each with the address
// and user it resolves to, to be checked and imported as entries with key login. The notes of
// the reading (skipped Match blocks, ...) show below the list.
class SshImportDialog : public QDialog {
    Q_OBJECT
public:
    SshImportDialog(const QString &path, const SshClientConfig &config, QWidget *parent);

    QListWidget *list() const { return m_list; }
    // The checked hosts as entries, in the file's order.
    QList<SSHConfig> chosen() const;

private:
    QList<SshClientConfig::Host> m_hosts;
    QListWidget *m_list;
};
