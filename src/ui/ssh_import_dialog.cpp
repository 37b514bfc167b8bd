#include "ui/ssh_import_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

SshImportDialog::SshImportDialog(const QString &path, const SshClientConfig &config, QWidget *parent)
    : QDialog(parent), m_list(new QListWidget(this))
{
    setObjectName(QStringLiteral("sshImportDialog"));
    setWindowTitle(tr("Import SSH Hosts"));
    setWindowModality(Qt::WindowModal);

    auto *title = new QLabel(tr("Import SSH Hosts"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    auto *source = new QLabel(this);
    source->setWordWrap(true);
    source->setTextFormat(Qt::PlainText);

    m_list->setObjectName(QStringLiteral("importHosts"));
    for (const QString &alias : config.aliases()) {
        const SshClientConfig::Host host = config.resolve(alias);
        m_hosts.append(host);
        QString text = host.alias + QStringLiteral("  —  ") + host.user + u'@' + host.hostName + u':' + QString::number(host.port);
        if (!host.identityFile.isEmpty())
            text += QStringLiteral("  (") + QDir::toNativeSeparators(host.identityFile) + u')';
        auto *item = new QListWidgetItem(text, m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    source->setText(m_hosts.isEmpty() ? tr("%1 names no hosts without wildcards.").arg(QDir::toNativeSeparators(path))
                                      : tr("Hosts of %1; the chosen ones log in with keys.").arg(QDir::toNativeSeparators(path)));

    auto *notes = new QLabel(config.notes().join(u'\n'), this);
    notes->setObjectName(QStringLiteral("importNotes"));
    notes->setTextFormat(Qt::PlainText);
    notes->setWordWrap(true);
    notes->setForegroundRole(QPalette::PlaceholderText);
    notes->setVisible(!config.notes().isEmpty());

    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *import = new QPushButton(tr("Import"), this);
    import->setObjectName(QStringLiteral("importConfirmButton"));
    import->setProperty("variant", QStringLiteral("filled"));
    import->setEnabled(false);
    connect(m_list, &QListWidget::itemChanged, this, [this, import] { import->setEnabled(!chosen().isEmpty()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(import, &QPushButton::clicked, this, &QDialog::accept);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(import);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addWidget(source);
    layout->addWidget(m_list, 1);
    layout->addWidget(notes);
    layout->addSpacing(8);
    layout->addLayout(actions);
    setMinimumSize(520, 360);
}

QList<SSHConfig> SshImportDialog::chosen() const
{
    QList<SSHConfig> entries;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            entries.append(SshClientConfig::toEntry(m_hosts.at(i)));
    }
    return entries;
}
