#include "ui/ssh_import_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

SshImportDialog::SshImportDialog(const QString &path, const SshClientConfig::Context &context, QWidget *parent)
    : QDialog(parent),
      m_path(path),
      m_reader(new SshClientConfigReader(path, context, true, {}, this)),
      m_source(new QLabel(this)),
      m_busy(new QProgressBar(this)),
      m_list(new QListWidget(this)),
      m_notes(new QLabel(this)),
      m_import(new QPushButton(tr("Import"), this))
{
    setObjectName(QStringLiteral("sshImportDialog"));
    setWindowTitle(tr("Import SSH Hosts"));
    setWindowModality(Qt::WindowModal);

    auto *title = new QLabel(tr("Import SSH Hosts"), this);
    title->setObjectName(QStringLiteral("dialogTitle"));
    m_source->setWordWrap(true);
    m_source->setTextFormat(Qt::PlainText);
    m_source->setText(tr("Reading %1…").arg(QDir::toNativeSeparators(path)));
    m_busy->setObjectName(QStringLiteral("importBusy"));
    m_busy->setRange(0, 0); // no known end: a moving bar
    m_busy->setTextVisible(false);
    m_busy->setAccessibleName(tr("Reading the SSH configuration"));

    m_list->setObjectName(QStringLiteral("importHosts"));
    m_notes->setObjectName(QStringLiteral("importNotes"));
    m_notes->setTextFormat(Qt::PlainText);
    m_notes->setWordWrap(true);
    m_notes->setForegroundRole(QPalette::PlaceholderText);
    m_notes->setVisible(false);

    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", QStringLiteral("text"));
    m_import->setObjectName(QStringLiteral("importConfirmButton"));
    m_import->setProperty("variant", QStringLiteral("filled"));
    m_import->setEnabled(false);
    connect(m_list, &QListWidget::itemChanged, this, [this] { m_import->setEnabled(!chosen().isEmpty()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_import, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_reader, &SshClientConfigReader::finished, this, &SshImportDialog::showHosts);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(m_import);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addWidget(m_source);
    layout->addWidget(m_busy);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_notes);
    layout->addSpacing(8);
    layout->addLayout(actions);
    setMinimumSize(520, 360);
}

bool SshImportDialog::isReading() const { return !m_reader->isFinished(); }

void SshImportDialog::done(int result)
{
    // Cancel, Esc or Import while the file is still read: the reading is of no use any more.
    m_reader->cancel();
    QDialog::done(result);
}

void SshImportDialog::showHosts()
{
    m_busy->hide();
    m_hosts = m_reader->hosts();
    bool importable = false;
    for (const SshClientConfig::Host &host : std::as_const(m_hosts)) {
        auto *item = new QListWidgetItem(m_list);
        if (host.connectsDirectly()) {
            QString text = host.alias + QStringLiteral("  —  ") + host.user + u'@' + host.hostName + u':' + QString::number(host.port);
            if (!host.identityFile.isEmpty())
                text += QStringLiteral("  (") + QDir::toNativeSeparators(host.identityFile) + u')';
            item->setText(text);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
            importable = true;
        } else {
            // Listed so that the host's absence is explained, but it cannot be chosen.
            item->setText(host.notImportedReason());
            item->setToolTip(host.notImportedReason());
            item->setFlags(Qt::NoItemFlags);
        }
    }
    const QString path = QDir::toNativeSeparators(m_path);
    if (m_hosts.isEmpty())
        m_source->setText(tr("%1 names no hosts without wildcards.").arg(path));
    else if (!importable)
        m_source->setText(tr("Hosts of %1; none of them can be imported.").arg(path));
    else
        m_source->setText(tr("Hosts of %1; the chosen ones log in with keys.").arg(path));
    m_notes->setText(m_reader->notes().join(u'\n'));
    m_notes->setVisible(!m_reader->notes().isEmpty());
    emit hostsShown();
}

QList<SSHConfig> SshImportDialog::chosen() const
{
    QList<SSHConfig> entries;
    for (int i = 0; i < m_list->count(); ++i) {
        // A host behind a proxy is never an entry, whatever its item says.
        if (m_list->item(i)->checkState() == Qt::Checked && m_hosts.at(i).connectsDirectly())
            entries.append(SshClientConfig::toEntry(m_hosts.at(i)));
    }
    return entries;
}
