/*
 * Lists hosts from one of two sources, read in the background by a reader object whose finished()
 * leads to showHosts or showInventory. readSshConfig and readInventory both go through startList,
 * which deletes any earlier reader, empties the list and m_entries and shows the moving bar; only
 * then is the new reader made and connected. Both show functions turn hosts into Row values and
 * pass them to fill, which makes one list item per row and appends that row's entry to m_entries,
 * so a list row and its entry share an index. chosen() relies on that pairing, and done() cancels
 * any reader still running as the dialog closes.
 */
#include "ui/ssh_import_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Indices of the two combo box items in the order the constructor adds them; the activated handler
// and the picker's rejected handler compare against these.
enum SourceIndex { sshConfigSource = 0, inventorySource = 1 };

// Gives "name  —  user@address:port", then the key file in native separators in parentheses when
// there is one; for example "web", "deploy", "web1", 2222 and no key file give "web  —
// deploy@web1:2222".
QString hostText(const QString &name, const QString &user, const QString &address, qint64 port, const QString &identityFile)
{
    QString text = name + QStringLiteral("  —  ") + user + u'@' + address + u':' + QString::number(port);
    if (!identityFile.isEmpty())
        text += QStringLiteral("  (") + QDir::toNativeSeparators(identityFile) + u')';
    return text;
}

} // namespace

SshImportDialog::SshImportDialog(const QString &path, const SshClientConfig::Context &context, QWidget *parent)
    : QDialog(parent),
      m_path(path),
      m_context(context),
      m_sourceChoice(new QComboBox(this)),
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
    auto *sourceLabel = new QLabel(tr("Source"), this);
    m_sourceChoice->setObjectName(QStringLiteral("importSource"));
    m_sourceChoice->addItem(QStringLiteral("~/.ssh/config"));
    m_sourceChoice->addItem(tr("Ansible inventory…"));
    m_sourceChoice->setAccessibleName(tr("Source"));
    sourceLabel->setBuddy(m_sourceChoice);
    m_source->setObjectName(QStringLiteral("importSourceText"));
    m_source->setWordWrap(true);
    m_source->setTextFormat(Qt::PlainText);
    m_busy->setObjectName(QStringLiteral("importBusy"));
    m_busy->setRange(0, 0); // no known end: a moving bar
    m_busy->setTextVisible(false);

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
    // Import is on only while at least one row is checked; fill blocks this signal while it builds
    // the list and turns Import off itself.
    connect(m_list, &QListWidget::itemChanged, this, [this] { m_import->setEnabled(!chosen().isEmpty()); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_import, &QPushButton::clicked, this, &QDialog::accept);
    // activated, not currentIndexChanged: choosing "Ansible inventory…" again picks another file.
    connect(m_sourceChoice, &QComboBox::activated, this, [this](int index) {
        // Picking the inventory item opens the picker (or raises the open one), and the list is
        // replaced only once a file is selected; picking the config item rereads only when an
        // inventory is what is listed, so re-picking it while the config is listed does nothing.
        if (index == inventorySource)
            chooseInventory();
        else if (!m_inventoryPath.isEmpty())
            readSshConfig();
    });

    auto *source = new QHBoxLayout;
    source->addWidget(sourceLabel);
    source->addWidget(m_sourceChoice, 1);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(cancel);
    actions->addWidget(m_import);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(8);
    layout->addWidget(title);
    layout->addLayout(source);
    layout->addWidget(m_source);
    layout->addWidget(m_busy);
    layout->addWidget(m_list, 1);
    layout->addWidget(m_notes);
    layout->addSpacing(8);
    layout->addLayout(actions);
    setMinimumSize(520, 360);

    // Reading starts at once, so the dialog opens already reading its default source.
    readSshConfig();
}

bool SshImportDialog::isReading() const
{
    // A reader stays in its member after it finishes, until the next startList or the dialog's
    // deletion (both readers are its children), so isFinished() is what tells a finished reading
    // from a running one.
    return (m_reader && !m_reader->isFinished()) || (m_inventoryReader && !m_inventoryReader->isFinished());
}

void SshImportDialog::done(int result)
{
    // Cancel, Esc or Import while a source is still read: the reading is of no use any more.
    if (m_reader)
        m_reader->cancel();
    // The readers are only cancelled here, not deleted; they stay children of the dialog until it
    // goes.
    if (m_inventoryReader)
        m_inventoryReader->cancel();
    QDialog::done(result);
}

void SshImportDialog::stopReading()
{
    // Deleting a reader cancels it and waits for its thread, which stops within a line.
    delete std::exchange(m_reader, nullptr);
    // std::exchange nulls each member before the delete, so isReading, done and chosen never reach
    // a deleted reader.
    delete std::exchange(m_inventoryReader, nullptr);
}

void SshImportDialog::startList(const QString &path)
{
    // Deleting the old reader first also drops its connection, so a late finished() of the
    // previous source cannot fill the list being rebuilt.
    stopReading();
    m_list->clear();
    m_entries.clear();
    m_import->setEnabled(false);
    m_notes->clear();
    m_notes->setVisible(false);
    m_source->setText(tr("Reading %1…").arg(QDir::toNativeSeparators(path)));
    // Callers set or clear m_inventoryPath before calling this, which is what picks the bar's
    // accessible name.
    m_busy->setAccessibleName(m_inventoryPath.isEmpty() ? tr("Reading the SSH configuration") : tr("Reading the inventory"));
    m_busy->show();
}

void SshImportDialog::readSshConfig()
{
    // Cleared first so startList names the bar for the SSH configuration and chooseInventory later
    // opens in inventoryFolder.
    m_inventoryPath.clear();
    // setCurrentIndex does not emit activated, so this cannot re-enter the combo box handler.
    m_sourceChoice->setCurrentIndex(sshConfigSource);
    startList(m_path);
    m_reader = new SshClientConfigReader(m_path, m_context, true, {}, this);
    connect(m_reader, &SshClientConfigReader::finished, this, &SshImportDialog::showHosts);
}

void SshImportDialog::readInventory(const QString &path)
{
    // Set before startList for the bar's name; the combo box handler and the picker's rejected
    // handler also read it to know which source is listed.
    m_inventoryPath = path;
    m_sourceChoice->setCurrentIndex(inventorySource);
    startList(path);
    m_inventoryReader = new AnsibleInventoryReader(path, m_context, this);
    connect(m_inventoryReader, &AnsibleInventoryReader::finished, this, &SshImportDialog::showInventory);
}

QString SshImportDialog::inventoryFolder(const SshClientConfig::Context &context)
{
    const QString system = QStringLiteral("/etc/ansible");
    // /etc/ansible is used only when it exists as a folder; otherwise the picker opens in the
    // context's home folder.
    return QFileInfo(system).isDir() ? system : context.home;
}

QFileDialog *SshImportDialog::inventoryPicker() const
{
    // The picker is found by its object name among the dialog's children; once closed it deletes
    // itself (WA_DeleteOnClose) and this finds none.
    return findChild<QFileDialog *>(QStringLiteral("inventoryPicker"));
}

void SshImportDialog::chooseInventory()
{
    if (QFileDialog *open = inventoryPicker()) {
        open->raise();
        return;
    }
    // With an inventory already listed, the picker starts in that file's folder rather than in
    // inventoryFolder.
    const QString folder = m_inventoryPath.isEmpty() ? inventoryFolder(m_context) : QFileInfo(m_inventoryPath).absolutePath();
    auto *picker = new QFileDialog(this, tr("Ansible Inventory"), folder);
    picker->setObjectName(QStringLiteral("inventoryPicker"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setNameFilters({tr("Ansible inventories (hosts inventory *.ini *.yml *.yaml)"), tr("All files (*)")});
    // The selected path goes straight to readInventory, which replaces whatever is listed.
    connect(picker, &QFileDialog::fileSelected, this, &SshImportDialog::readInventory);
    // Closed without a file: the choice shows again the source that is listed.
    connect(picker, &QFileDialog::rejected, this, [this] {
        m_sourceChoice->setCurrentIndex(m_inventoryPath.isEmpty() ? sshConfigSource : inventorySource);
    });
    // open() shows the picker window-modal and returns at once; fileSelected or rejected arrives
    // later.
    picker->open();
}

void SshImportDialog::fill(const QList<Row> &rows, const QStringList &notes)
{
    m_busy->hide();
    // Filled without telling itemChanged about each row.
    const QSignalBlocker blocker(m_list);
    for (const Row &row : rows) {
        auto *item = new QListWidgetItem(row.text, m_list);
        item->setToolTip(row.toolTip);
        // Only rows with an entry get a check box; they all start unchecked.
        if (row.entry) {
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(Qt::Unchecked);
        } else {
            // Listed so that the host's absence is explained, but it cannot be chosen.
            item->setFlags(Qt::NoItemFlags);
        }
        // Appended for every row, the ones that cannot be chosen included, so m_entries stays
        // index for index with the list rows.
        m_entries.append(row.entry);
    }
    m_notes->setText(notes.join(u'\n'));
    m_notes->setVisible(!notes.isEmpty());
    // Every row starts unchecked and itemChanged was blocked, so Import is off until the user
    // checks a row.
    m_import->setEnabled(false);
    // Emitted once the rows and notes are in place.
    emit hostsShown();
}

void SshImportDialog::showHosts()
{
    QList<Row> rows;
    bool importable = false;
    // A host that connectsDirectly becomes a choosable row with its entry; any other shows its
    // reason as both text and tool tip, with no entry.
    for (const SshClientConfig::Host &host : m_reader->hosts()) {
        if (host.connectsDirectly()) {
            rows.append(Row{hostText(host.alias, host.user, host.hostName, host.port, host.identityFile), QString(),
                            SshClientConfig::toEntry(host)});
            importable = true;
        } else {
            rows.append(Row{host.notImportedReason(), host.notImportedReason(), std::nullopt});
        }
    }
    const QString path = QDir::toNativeSeparators(m_path);
    // Three headings: no rows at all, rows of which none can be imported, or some that can.
    if (rows.isEmpty())
        m_source->setText(tr("%1 names no hosts without wildcards.").arg(path));
    else if (!importable)
        m_source->setText(tr("Hosts of %1; none of them can be imported.").arg(path));
    else
        m_source->setText(tr("Hosts of %1; the chosen ones log in with keys.").arg(path));
    fill(rows, m_reader->notes());
}

void SshImportDialog::showInventory()
{
    const AnsibleInventory &inventory = m_inventoryReader->inventory();
    QList<Row> rows;
    bool importable = false;
    for (const AnsibleInventory::Host &host : inventory.hosts()) {
        if (host.importable()) {
            QString text = hostText(host.name, host.user, host.address, host.port, host.identityFile);
            if (!host.groups.isEmpty())
                text += QStringLiteral("  [") + host.groups.join(QStringLiteral(", ")) + u']';
            // The host's note becomes the tool tip of a row that can be chosen.
            rows.append(Row{text, host.note, AnsibleInventory::toEntry(host)});
            importable = true;
        } else {
            rows.append(Row{host.refusal, host.refusal, std::nullopt});
        }
    }
    const QString path = QDir::toNativeSeparators(m_inventoryPath);
    // An inventory error replaces the heading; whatever hosts the inventory still holds are listed
    // below it.
    if (inventory.error())
        m_source->setText(*inventory.error());
    else if (rows.isEmpty())
        m_source->setText(tr("%1 lists no hosts.").arg(path));
    else if (!importable)
        m_source->setText(tr("Hosts of %1; none of them can be imported.").arg(path));
    else
        m_source->setText(tr("Hosts of %1 with their groups; the chosen ones log in with keys.").arg(path));
    fill(rows, inventory.notes());
}

QList<SSHConfig> SshImportDialog::chosen() const
{
    QList<SSHConfig> entries;
    // Both bounds hold since fill appends to the list and m_entries together; stopping at the
    // shorter one keeps at() in range either way.
    for (int i = 0; i < m_list->count() && i < m_entries.size(); ++i) {
        // A host that cannot be imported is never an entry, whatever its item says.
        if (m_list->item(i)->checkState() == Qt::Checked && m_entries.at(i))
            entries.append(*m_entries.at(i));
    }
    return entries;
}
