/*
 * Edits and lists the server entries held by a ServerList, and hands the targets of SSH mode to a
 * CommandViewModel. Create or Update builds an SSHConfig from the form and passes it to the list's
 * append or replace, whose save task goes to _saveConfigs, which shows a notice when the save
 * ends; deletion takes the same path with an Undo that inserts the entry again. build() recreates
 * every tile from configs(), tags each with its row, and restores scroll, focus, in-use marks,
 * picked rows and the group choice. Rows are kept as indices in m_editingIndex, m_picked and
 * m_pickAnchor, so each insert, removal and the end of the first load shifts them. m_leaving, set
 * when the page closes or hands over a selection, stops later notices, connections, undos and
 * imports.
 */
#include "ui/ssh_settings_page.h"

#include "models/app_settings.h"
#include "models/server_list.h"
#include "models/ssh_client_config.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/notice_bar.h"
#include "ui/ssh_import_dialog.h"
#include "ui/title_bar.h"
#include "viewmodels/command_view_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace {

using namespace std::chrono_literals;

// Long enough to read a failure, or to reach an Undo button.
constexpr auto kFailureNotice = 10s;
// How long a notice about a shared secret stays, and the least time any notice with an Undo button
// stays.
constexpr auto kActionNotice = 8s;

} // namespace

SSHSettingsPage::SSHSettingsPage(CommandViewModel *model, OnSelect onSelect, QWidget *parent)
    : Screen(parent), m_model(model), m_servers(model->servers()), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("sshSettingsPage"));
    auto *titleBar = new TitleBar(tr("SSH Config"), true, this);
    connect(titleBar, &TitleBar::backClicked, this, &Screen::closeRequested);
    // Closing hides the screen at once but deletes it later: a save that ends in between must
    // not show its notice over the main screen.
    connect(this, &Screen::closeRequested, this, [this] { m_leaving = true; });
    // Callers clear m_sharedText before append, replace or insert and take it with std::exchange
    // right after, so only text set by this signal between those two steps reaches that save's
    // notice.
    connect(m_servers, &ServerList::secretShared, this,
            [this](qsizetype position, const QList<qsizetype> &others) { m_sharedText = sharedText(position, others); });
    // The selection changes with Update and Delete of its entry, and with Undo.
    connect(m_model, &CommandViewModel::changed, this, &SSHSettingsPage::showInUse);

    auto *body = new QWidget(this);
    body->setMaximumWidth(880);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(2);
    // Each field takes three grid rows (caption, edit, error), which is why the field rows go 0,
    // 3, 6 and 9.
    m_name = makeField(tr("Name"), QStringLiteral("name"), grid, 0, 0, 2);
    m_host = makeField(tr("Host"), QStringLiteral("host"), grid, 0, 2, 2);
    m_user = makeField(tr("User"), QStringLiteral("user"), grid, 3, 0);
    m_password = makeField(tr("Password"), QStringLiteral("password"), grid, 3, 1, 2);
    m_port = makeField(tr("Port"), QStringLiteral("port"), grid, 3, 3);
    m_loginCaption = new QLabel(tr("Login"), this);
    m_loginCaption->setProperty("role", QStringLiteral("fieldLabel"));
    m_login = new QComboBox(this);
    m_login->setObjectName(QStringLiteral("loginChoice"));
    m_login->setAccessibleName(tr("Login"));
    m_login->addItem(tr("Password"));
    m_login->addItem(tr("Keys"));
    m_loginCaption->setBuddy(m_login);
    // The login choice is a combo box, not a Field, so its caption and box are placed by hand in
    // the rows makeField would use.
    grid->addWidget(m_loginCaption, 6, 0);
    grid->addWidget(m_login, 7, 0);
    m_identityFile = makeField(tr("Key file"), QStringLiteral("identityFile"), grid, 6, 1, 3);
    m_identityFile.edit->setPlaceholderText(tr("Optional: ssh-agent, then ~/.ssh/id_ed25519, id_ecdsa, id_rsa"));
    m_groups = makeField(tr("Groups"), QStringLiteral("groups"), grid, 9, 0, 4);
    m_groups.edit->setPlaceholderText(tr("Optional: names separated by commas, such as web, prod"));
    connect(m_login, &QComboBox::currentIndexChanged, this, &SSHSettingsPage::showLogin);
    // Called once so the start state (Password) hides the key file field and labels the secret
    // field.
    showLogin();
    for (int column = 0; column < 4; ++column)
        grid->setColumnStretch(column, 1);
    m_password.edit->setEchoMode(QLineEdit::Password);
    m_port.edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_port.edit->setMaximumWidth(220);

    m_saveButton = new QPushButton(tr("Create"), body);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    m_saveButton->setProperty("variant", QStringLiteral("filled"));
    m_saveButton->setIcon(Icons::icon(Icons::Glyph::save, Icons::Tone::onPrimary));
    m_clearButton = new QPushButton(tr("Clear"), body);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setProperty("variant", QStringLiteral("tonal"));
    m_clearButton->setIcon(Icons::icon(Icons::Glyph::clear, Icons::Tone::onSecondaryContainer));
    m_importButton = new QPushButton(tr("Import…"), body);
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setProperty("variant", QStringLiteral("text"));
    m_importButton->setToolTip(tr("Hosts from ~/.ssh/config or an Ansible inventory, with key login"));
    connect(m_importButton, &QPushButton::clicked, this, &SSHSettingsPage::importHosts);
    for (QPushButton *button : {m_saveButton, m_clearButton, m_importButton}) {
        button->setIconSize(QSize(20, 20));
        button->setCursor(Qt::PointingHandCursor);
    }
    // The save button and Enter in any form field all go through _addOrUpdateConfig.
    connect(m_saveButton, &QPushButton::clicked, this, &SSHSettingsPage::_addOrUpdateConfig);
    // Clear leaves edit mode; build then turns the save button back to "Create".
    connect(m_clearButton, &QPushButton::clicked, this, [this] {
        _clearForm();
        build();
    });
    for (const Field *field : {&m_name, &m_host, &m_user, &m_password, &m_port, &m_identityFile, &m_groups})
        connect(field->edit, &QLineEdit::returnPressed, this, &SSHSettingsPage::_addOrUpdateConfig);

    // A setting of the program rather than of an entry: it goes with the list, apart from the form.
    auto *connectionsCaption = new QLabel(tr("Connections at once"), body);
    connectionsCaption->setProperty("role", QStringLiteral("fieldLabel"));
    m_connections = new QSpinBox(body);
    m_connections->setObjectName(QStringLiteral("connectionsAtOnce"));
    m_connections->setAccessibleName(tr("Connections at once"));
    m_connections->setToolTip(tr("How many servers a run over several servers connects to at the same time"));
    m_connections->setRange(AppSettings::kMinConnectionsAtOnce, AppSettings::kMaxConnectionsAtOnce);
    // Saved once the number is entered (Enter, leaving the field, the arrows), not per digit.
    m_connections->setKeyboardTracking(false);
    // Possibly the model's value before its start has ended; the changed handler below corrects
    // it.
    m_connections->setValue(m_model->connectionsAtOnce());
    connectionsCaption->setBuddy(m_connections);
    connect(m_connections, &QSpinBox::valueChanged, this, &SSHSettingsPage::saveConnectionsAtOnce);
    // The stored value arrives with the view model's start, which may end after the screen opened.
    connect(m_model, &CommandViewModel::changed, this, [this] {
        // The blocker keeps this sync from emitting valueChanged, which would save the value it
        // just read back.
        if (m_connections->value() != m_model->connectionsAtOnce()) {
            const QSignalBlocker block(m_connections);
            m_connections->setValue(m_model->connectionsAtOnce());
        }
    });

    // Runs over several servers: the entries picked in the list, or a group.
    m_useSelectedButton = new QPushButton(tr("Use selected"), body);
    m_useSelectedButton->setObjectName(QStringLiteral("useSelectedButton"));
    m_useSelectedButton->setToolTip(
        tr("Run SSH commands on every selected server (Ctrl or Shift click, or the boxes, select several)"));
    m_groupCaption = new QLabel(tr("Group"), body);
    m_groupCaption->setProperty("role", QStringLiteral("fieldLabel"));
    m_groupChoice = new QComboBox(body);
    m_groupChoice->setObjectName(QStringLiteral("groupChoice"));
    m_groupChoice->setAccessibleName(tr("Group"));
    m_groupChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_groupChoice->setMaximumWidth(320);
    m_groupCaption->setBuddy(m_groupChoice);
    m_useGroupButton = new QPushButton(tr("Use group"), body);
    m_useGroupButton->setObjectName(QStringLiteral("useGroupButton"));
    m_useGroupButton->setToolTip(tr("Run SSH commands on the group's servers, as the list holds them at each run"));
    for (QPushButton *button : {m_useSelectedButton, m_useGroupButton}) {
        button->setProperty("variant", QStringLiteral("tonal"));
        button->setIcon(Icons::icon(Icons::Glyph::login, Icons::Tone::onSecondaryContainer));
        button->setIconSize(QSize(20, 20));
        button->setCursor(Qt::PointingHandCursor);
    }
    // Stays off until showPicked finds at least two picked rows.
    m_useSelectedButton->setEnabled(false);
    connect(m_useSelectedButton, &QPushButton::clicked, this, &SSHSettingsPage::useSelected);
    // The item data is the bare group name; the shown text also carries the member count.
    connect(m_useGroupButton, &QPushButton::clicked, this,
            [this] { useGroup(m_groupChoice->currentData().toString()); });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_clearButton);
    buttons->addStretch(1);
    buttons->addWidget(m_importButton);

    auto *divider = new QFrame(body);
    divider->setProperty("role", QStringLiteral("divider"));
    divider->setFrameShape(QFrame::HLine);
    auto *heading = new QLabel(tr("Registered Servers"), body);
    heading->setProperty("role", QStringLiteral("heading"));

    m_scroll = new QScrollArea(body);
    m_scroll->setObjectName(QStringLiteral("serverList"));
    m_scroll->setAccessibleName(tr("Registered Servers"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_list = new QWidget(m_scroll);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(4);
    // The stretch stays last; build inserts each tile before it so the tiles sit at the top.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_list);

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 20, 24, 12);
    bodyLayout->setSpacing(12);
    bodyLayout->addLayout(grid);
    bodyLayout->addLayout(buttons);
    bodyLayout->addSpacing(4);
    bodyLayout->addWidget(divider);
    auto *headingRow = new QHBoxLayout;
    headingRow->setSpacing(8);
    headingRow->addWidget(heading);
    headingRow->addStretch(1);
    headingRow->addWidget(connectionsCaption);
    headingRow->addWidget(m_connections);
    bodyLayout->addLayout(headingRow);
    auto *pickRow = new QHBoxLayout;
    pickRow->setSpacing(8);
    pickRow->addWidget(m_useSelectedButton);
    pickRow->addStretch(1);
    pickRow->addWidget(m_groupCaption);
    pickRow->addWidget(m_groupChoice);
    pickRow->addWidget(m_useGroupButton);
    bodyLayout->addLayout(pickRow);
    bodyLayout->addWidget(m_scroll, 1);

    auto *centre = new QHBoxLayout;
    centre->addStretch(0);
    centre->addWidget(body, 1);
    centre->addStretch(0);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar);
    layout->addLayout(centre, 1);

    // Tab order runs through the form, its buttons, the connection count and the pick row.
    setTabOrder(m_name.edit, m_host.edit);
    setTabOrder(m_host.edit, m_user.edit);
    setTabOrder(m_user.edit, m_password.edit);
    setTabOrder(m_password.edit, m_port.edit);
    setTabOrder(m_port.edit, m_login);
    setTabOrder(m_login, m_identityFile.edit);
    setTabOrder(m_identityFile.edit, m_groups.edit);
    setTabOrder(m_groups.edit, m_saveButton);
    setTabOrder(m_saveButton, m_clearButton);
    setTabOrder(m_clearButton, m_importButton);
    setTabOrder(m_importButton, m_connections);
    setTabOrder(m_connections, m_useSelectedButton);
    setTabOrder(m_useSelectedButton, m_groupChoice);
    setTabOrder(m_groupChoice, m_useGroupButton);

    // _loadConfigs is a coroutine: the constructor goes on at its first await, before the stored
    // list has arrived.
    _loadConfigs();
}

// Puts the caption at `row`, the edit at row + 1 and the error at row + 2, each across
// `columnSpan` columns.
SSHSettingsPage::Field SSHSettingsPage::makeField(const QString &label, const QString &name, QGridLayout *grid,
                                                  int row, int column, int columnSpan)
{
    auto *caption = new QLabel(label, this);
    caption->setProperty("role", QStringLiteral("fieldLabel"));
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name + QStringLiteral("Field"));
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    auto *error = new QLabel(this);
    error->setObjectName(name + QStringLiteral("Error"));
    error->setProperty("role", QStringLiteral("fieldError"));
    // Reserves one line for the error so that a "Required" appearing does not shift the rows
    // below.
    error->setMinimumHeight(error->fontMetrics().height() + 2);
    grid->addWidget(caption, row, column, 1, columnSpan);
    grid->addWidget(edit, row + 1, column, 1, columnSpan);
    grid->addWidget(error, row + 2, column, 1, columnSpan);
    return {edit, error, caption};
}

void SSHSettingsPage::showLogin()
{
    // Index 1 is "Keys", the second item the constructor adds.
    const bool keys = m_login->currentIndex() == 1;
    // A key's passphrase in the field would become the password sent to the server.
    if (m_keysShown && !keys)
        m_password.edit->clear();
    // Remembering the previous state makes the clear above happen only on a switch from Keys to
    // Password, not on every call.
    m_keysShown = keys;
    m_password.caption->setText(keys ? tr("Passphrase") : tr("Password"));
    m_password.edit->setAccessibleName(m_password.caption->text());
    m_password.edit->setPlaceholderText(keys ? tr("Optional: asked when needed") : QString());
    // Caption, edit and error of the key file are shown only with Keys.
    for (QWidget *widget : {static_cast<QWidget *>(m_identityFile.caption), static_cast<QWidget *>(m_identityFile.edit),
                            static_cast<QWidget *>(m_identityFile.error)})
        widget->setVisible(keys);
}

const QList<SSHConfig> &SSHSettingsPage::configs() const
{
    return m_servers->entries();
}

bool SSHSettingsPage::isLoading() const
{
    return m_servers->isLoading();
}

QWidget *SSHSettingsPage::initialFocus()
{
    return m_name.edit;
}

// Returns 22 for an empty text, a lone sign, any character other than digits after an optional
// sign, or a value outside 64 bits; anything else keeps its sign and value. For example " 2222 "
// gives 2222, "22a" gives 22, "+" gives 22 and "-5" gives -5.
qint64 SSHSettingsPage::parsePort(const QString &text)
{
    const QString trimmed = text.trimmed();
    qsizetype i = 0;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-'))
        ++i;
    if (i == trimmed.size())
        return 22;
    for (qsizetype j = i; j < trimmed.size(); ++j) {
        if (trimmed[j] < u'0' || trimmed[j] > u'9')
            return 22;
    }
    bool ok = false;
    // toLongLong reads the sign itself and refuses values outside 64 bits.
    const qint64 value = trimmed.toLongLong(&ok, 10);
    return ok ? value : 22;
}

// Splits on commas, trims, and keeps the first of each name in order: "web, prod,,web " gives web,
// prod.
QStringList SSHSettingsPage::parseGroups(const QString &text)
{
    QStringList groups;
    for (const QString &part : text.split(u',')) {
        const QString group = part.trimmed();
        if (!group.isEmpty() && !groups.contains(group))
            groups.append(group);
    }
    return groups;
}

// Only name, host and user are required, and all three are checked even after one fails, so each
// shows its own error.
bool SSHSettingsPage::validate()
{
    bool valid = true;
    for (const Field *field : {&m_name, &m_host, &m_user}) {
        const bool empty = field->edit->text().isEmpty();
        field->error->setText(empty ? tr("Required") : QString());
        field->edit->setProperty("invalid", empty);
        // Unpolish and polish make the style sheet apply the changed "invalid" property.
        field->edit->style()->unpolish(field->edit);
        field->edit->style()->polish(field->edit);
        valid = valid && !empty;
    }
    return valid;
}

void SSHSettingsPage::_addOrUpdateConfig()
{
    if (!validate())
        return;
    SSHConfig config;
    config.name = m_name.edit->text();
    config.host = m_host.edit->text();
    config.username = m_user.edit->text();
    config.password = m_password.edit->text();
    config.port = parsePort(m_port.edit->text());
    // The key file is taken only with Keys; with Password the entry keeps SSHConfig's default even
    // if the hidden field still holds text.
    if (m_login->currentIndex() == 1) {
        config.login = SSHConfig::Login::keys;
        config.identityFile = m_identityFile.edit->text().trimmed();
    }
    config.groups = parseGroups(m_groups.edit->text());
    // An edit index outside the current list turns the save into an append.
    const bool update = m_editingIndex && *m_editingIndex >= 0 && *m_editingIndex < configs().size();
    m_sharedText.clear();
    QCoro::Task<SSHConfig::SaveResult> save =
        update ? m_servers->replace(*m_editingIndex, std::move(config)) : m_servers->append(std::move(config));
    // The form is cleared and the list rebuilt at once; only the notice waits for the save to end.
    _clearForm();
    _saveConfigs(std::move(save), std::exchange(m_sharedText, QString()));
    build();
}

QString SSHSettingsPage::sharedText(qsizetype position, const QList<qsizetype> &others) const
{
    // `position` and every index in `others` are read with at() on the current list, so they must
    // be valid rows of it.
    const SSHConfig &saved = configs().at(position);
    QStringList names;
    for (const qsizetype other : others)
        names.append(configs().at(other).name);
    // Example: "db shares its stored password with web, cache (address); it was changed", with the
    // word passphrase instead when the entry logs in with keys.
    const QString text = saved.usesKeys() ? tr("%1 shares its stored passphrase with %2 (%3); it was changed")
                                          : tr("%1 shares its stored password with %2 (%3); it was changed");
    return text.arg(saved.name, names.join(QStringLiteral(", ")), saved.address());
}

void SSHSettingsPage::_clearForm()
{
    for (const Field *field : {&m_name, &m_host, &m_user, &m_password, &m_port, &m_identityFile, &m_groups}) {
        field->edit->clear();
        field->error->clear();
        // Re-polished only when the field was marked, to spare the style work on the others.
        if (field->edit->property("invalid").toBool()) {
            field->edit->setProperty("invalid", false);
            field->edit->style()->unpolish(field->edit);
            field->edit->style()->polish(field->edit);
        }
    }
    // Port back to "22", login back to Password (which clears the secret field when Keys was
    // shown) and edit mode off.
    m_port.edit->setText(QStringLiteral("22"));
    m_login->setCurrentIndex(0);
    m_editingIndex.reset();
}

void SSHSettingsPage::_loadToForm(const SSHConfig &config, qsizetype index)
{
    _clearForm();
    m_name.edit->setText(config.name);
    m_host.edit->setText(config.host);
    m_user.edit->setText(config.username);
    m_password.edit->setText(config.password);
    m_port.edit->setText(QString::number(config.port));
    // Set after the password: moving from Password to Keys keeps the field, and _clearForm's
    // switch back to Password ran before the text was set.
    m_login->setCurrentIndex(config.usesKeys() ? 1 : 0);
    m_identityFile.edit->setText(config.identityFile);
    m_groups.edit->setText(config.groups.join(QStringLiteral(", ")));
    // Set after _clearForm, which resets it.
    m_editingIndex = index;
    build();
    m_name.edit->setFocus();
}

void SSHSettingsPage::_deleteConfig(qsizetype index)
{
    if (index < 0 || index >= configs().size())
        return;
    // Copied before remove changes the list, for the in-use check and for Undo.
    const SSHConfig deleted = configs().at(index);
    const bool wasInUse = isInUse(deleted);
    QCoro::Task<SSHConfig::SaveResult> save = m_servers->remove(index);
    // Drops the deleted row from the picked rows and moves later ones down one.
    shiftPicked(index, -1);
    // Keep the edit pointing at the entry that was loaded into the form.
    if (m_editingIndex) {
        // The entry in the form is gone, so the form empties and the next save makes a new entry.
        if (*m_editingIndex == index)
            _clearForm();
        else if (*m_editingIndex > index)
            --*m_editingIndex;
    }
    // The Undo holds a QPointer, so pressing it after the page is deleted or while it closes does
    // nothing.
    _saveConfigs(std::move(save), QString(), [self = QPointer(this), index, deleted, wasInUse] {
        if (self && !self->m_leaving)
            self->undoDelete(index, deleted, wasInUse);
    });
    build();
}

void SSHSettingsPage::undoDelete(qsizetype position, const SSHConfig &config, bool wasInUse)
{
    // The list may have shrunk since the deletion; a position past its end appends. Example:
    // deleted at 5 with 3 entries left now inserts at 3.
    position = std::clamp<qsizetype>(position, 0, configs().size());
    m_sharedText.clear();
    QCoro::Task<SSHConfig::SaveResult> save = m_servers->insert(position, config);
    // The edited entry at or after the new row moves down one, as do the picked rows and the
    // anchor.
    if (m_editingIndex && *m_editingIndex >= position)
        ++*m_editingIndex;
    shiftPicked(position, 1);
    // The deletion cleared the selection; a selection made since stays.
    if (wasInUse && !m_model->selectedServer())
        m_model->setSSHConfig(configs().at(position), isLoading() ? std::nullopt : std::optional<qsizetype>(position));
    // The shared-text step is the same as in _addOrUpdateConfig.
    _saveConfigs(std::move(save), std::exchange(m_sharedText, QString()));
    build();
}

bool SSHSettingsPage::isInUse(const SSHConfig &config) const
{
    // Compares whole entries, not positions, so an equal entry at another row also counts as in
    // use.
    return m_model->selectedServer() && *m_model->selectedServer() == config;
}

void SSHSettingsPage::showInUse()
{
    // One entry, each of several, or the members of a group.
    const QList<SSHConfig> targets = m_model->runTargets();
    // Tiles are found by object name; build blanks the name of old tiles waiting for deletion, so
    // they are skipped here.
    for (QWidget *tile : m_list->findChildren<QWidget *>(QStringLiteral("serverTile"), Qt::FindDirectChildrenOnly)) {
        const qsizetype row = tile->property("row").toInt();
        // A tile whose row no longer exists in the list, as before a rebuild, keeps its mark
        // unchanged.
        if (row >= configs().size())
            continue;
        const bool inUse = targets.contains(configs().at(row));
        if (auto *mark = tile->findChild<QLabel *>(QStringLiteral("inUseMark")))
            mark->setVisible(inUse);
        tile->setAccessibleDescription(inUse ? tr("in use") : QString());
    }
}

void SSHSettingsPage::connectTo(qsizetype index)
{
    // m_leaving also stops a second click from connecting twice while the page closes.
    if (m_leaving || index < 0 || index >= configs().size())
        return;
    m_leaving = true;
    const SSHConfig config = configs().at(index);
    // An entry made while the stored list loads moves when it arrives: its position is unknown.
    if (m_onSelect)
        m_onSelect(config, isLoading() ? std::nullopt : std::optional<qsizetype>(index));
    emit closeRequested();
}

// Shift picks the range from the anchor (or from this row when there is none) to this row,
// replacing the picked rows unless Ctrl is also held; Ctrl alone toggles this row; a plain click
// picks only it. Example: anchor 2, Shift-click on 5 gives 2, 3, 4, 5 with the anchor still 2; a
// Ctrl-click on 3 then removes it and makes 3 the anchor.
void SSHSettingsPage::clickEntry(qsizetype index, Qt::KeyboardModifiers modifiers)
{
    if (index < 0 || index >= configs().size())
        return;
    QList<qsizetype> picked = m_picked;
    if (modifiers & Qt::ShiftModifier) {
        // The anchor is clamped because the list may have shrunk since it was set.
        const qsizetype from = std::clamp<qsizetype>(m_pickAnchor.value_or(index), 0, configs().size() - 1);
        if (!(modifiers & Qt::ControlModifier))
            picked.clear();
        for (qsizetype row = std::min(from, index); row <= std::max(from, index); ++row)
            picked.append(row);
        m_pickAnchor = from;
    } else if (modifiers & Qt::ControlModifier) {
        if (!picked.removeOne(index))
            picked.append(index);
        m_pickAnchor = index;
    } else {
        picked = {index};
        m_pickAnchor = index;
    }
    setPicked(std::move(picked));
}

// Sorts, removes the duplicates that Shift with Ctrl can add, and drops rows outside the list
// before the tiles are marked.
void SSHSettingsPage::setPicked(QList<qsizetype> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.removeIf([this](qsizetype row) { return row < 0 || row >= configs().size(); });
    m_picked = std::move(rows);
    showPicked();
}

// With by < 0 (a removal at `position`) that row leaves and later rows go down; with by > 0 (an
// insert) rows at or after `position` go up. Example: picked 1, 3, 5 and row 3 removed gives 1, 4;
// an insert at 3 gives 1, 4, 6. The order stays sorted.
void SSHSettingsPage::shiftPicked(qsizetype position, int by)
{
    if (by < 0)
        m_picked.removeOne(position);
    for (qsizetype &row : m_picked) {
        if (row > position || (by > 0 && row == position))
            row += by;
    }
    if (m_pickAnchor) {
        if (by < 0 && *m_pickAnchor == position)
            m_pickAnchor.reset();
        else if (*m_pickAnchor > position || (by > 0 && *m_pickAnchor == position))
            *m_pickAnchor += by;
    }
}

// The check box always follows the picked state; the "picked" property is re-polished only when it
// changes.
void SSHSettingsPage::showPicked()
{
    for (QWidget *tile : m_list->findChildren<QWidget *>(QStringLiteral("serverTile"), Qt::FindDirectChildrenOnly)) {
        const bool picked = m_picked.contains(tile->property("row").toInt());
        if (auto *box = tile->findChild<QCheckBox *>(QStringLiteral("pickBox")))
            box->setChecked(picked);
        if (tile->property("picked").toBool() != picked) {
            tile->setProperty("picked", picked);
            tile->style()->unpolish(tile);
            tile->style()->polish(tile);
        }
    }
    // "Use selected" needs two picked rows or more.
    m_useSelectedButton->setEnabled(m_picked.size() >= 2);
}

// Signals are blocked while the box is rebuilt; the previous group is chosen again by its data,
// else the first. Items read like "web (3)", and the whole group row hides when no entry has a
// group.
void SSHSettingsPage::showGroups()
{
    const QString current = m_groupChoice->currentData().toString();
    const QSignalBlocker block(m_groupChoice);
    m_groupChoice->clear();
    for (const QString &group : m_servers->groups())
        m_groupChoice->addItem(tr("%1 (%2)").arg(group).arg(m_servers->positionsInGroup(group).size()), group);
    const int again = m_groupChoice->findData(current);
    m_groupChoice->setCurrentIndex(again >= 0 ? again : 0);
    const bool any = m_groupChoice->count() > 0;
    m_groupCaption->setVisible(any);
    m_groupChoice->setVisible(any);
    m_useGroupButton->setVisible(any);
}

// Entries go in m_picked's sorted order.
void SSHSettingsPage::useSelected()
{
    if (m_leaving || m_picked.size() < 2)
        return;
    QList<SSHConfig> servers;
    QList<std::optional<qsizetype>> positions;
    for (const qsizetype row : std::as_const(m_picked)) {
        servers.append(configs().at(row));
        // As for connect: while the stored list loads, positions are not yet those of the file.
        positions.append(isLoading() ? std::nullopt : std::optional<qsizetype>(row));
    }
    m_leaving = true;
    m_model->setServerSelection(std::move(servers), std::move(positions));
    NoticeBar::show(this, selectionNotice(*m_model));
    emit closeRequested();
}

void SSHSettingsPage::useGroup(const QString &group)
{
    if (m_leaving || group.isEmpty())
        return;
    m_leaving = true;
    m_model->selectGroup(group);
    NoticeBar::show(this, selectionNotice(*m_model));
    emit closeRequested();
}

QString SSHSettingsPage::selectionNotice(const CommandViewModel &model)
{
    // A group is named first, then a single server, else the count of servers selected.
    if (const std::optional<QString> &group = model.selectedGroup())
        return tr("SSH Group (%1) Selected").arg(*group);
    if (const std::optional<SSHConfig> one = model.selectedServer())
        return QStringLiteral("SSH Server (") + one->name + QStringLiteral(") Selected");
    return tr("%1 SSH Servers Selected").arg(model.selectedServers().size());
}

bool SSHSettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    // A press on a tile's texts or background picks it; its buttons and box take their own.
    if (event->type() == QEvent::MouseButtonPress && watched->objectName() == QLatin1String("serverTile")) {
        const auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() == Qt::LeftButton) {
            clickEntry(watched->property("row").toInt(), press->modifiers());
            // Consumed, so the frame does not also handle the press.
            return true;
        }
    }
    return Screen::eventFilter(watched, event);
}

QCoro::Task<> SSHSettingsPage::importHosts()
{
    // The page can be deleted while the dialog is open; self tells the coroutine after it resumes.
    QPointer<SSHSettingsPage> self(this);
    if (m_leaving)
        co_return;
    const SshClientConfig::Context context = SshClientConfig::currentContext();
    // It reads the file itself, on a thread of its own, and shows that it is reading meanwhile.
    // Not WA_DeleteOnClose: the dialog must outlive the queued delivery of finished().
    QPointer<SshImportDialog> dialog = new SshImportDialog(SshClientConfig::defaultPath(context), context, this);
    dialog->open();
    // Resumes with the dialog's result code once finished() is delivered.
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!self || !dialog)
        co_return;
    // Read before deleteLater; a cancelled dialog yields nothing.
    const QList<SSHConfig> chosen = result == QDialog::Accepted ? dialog->chosen() : QList<SSHConfig>();
    dialog->deleteLater();
    if (chosen.isEmpty() || m_leaving)
        co_return;
    // Each append saves the whole list; the last save's outcome is the one shown.
    for (qsizetype i = 0; i + 1 < chosen.size(); ++i)
        m_servers->append(chosen.at(i));
    m_sharedText.clear();
    // The save is awaited only for the last append; its notice stands for the whole import.
    QCoro::Task<SSHConfig::SaveResult> save = m_servers->append(chosen.last());
    _saveConfigs(std::move(save), std::exchange(m_sharedText, QString()));
    build();
}

QCoro::Task<> SSHSettingsPage::saveConnectionsAtOnce(int count)
{
    QPointer<SSHSettingsPage> self(this);
    const std::optional<QString> error = co_await m_model->setConnectionsAtOnce(count);
    // A notice appears only when saving fails, and not once the page is closing or deleted.
    if (!self || m_leaving || !error)
        co_return;
    NoticeBar::show(this, tr("Settings not saved: %1").arg(*error), kFailureNotice);
}

QCoro::Task<> SSHSettingsPage::_loadConfigs()
{
    QPointer<SSHSettingsPage> self(this);
    // Resolves to the count of stored entries, or none when another load has taken over.
    const std::optional<qsizetype> stored = co_await m_servers->load();
    // None: another opening's load took over (this screen is on its way out).
    if (!self || !stored)
        co_return;
    // Entries created while the list was loading went after the stored ones.
    if (m_editingIndex)
        *m_editingIndex += *stored;
    // Example: with 3 stored entries, a row picked at 0 during the load is now 3.
    for (qsizetype &row : m_picked)
        row += *stored;
    if (m_pickAnchor)
        *m_pickAnchor += *stored;
    build();
    // Emitted after the rebuild, so the tiles of the stored entries already exist.
    emit loaded();
}

QCoro::Task<> SSHSettingsPage::_saveConfigs(QCoro::Task<SSHConfig::SaveResult> save, QString shared,
                                           std::function<void()> undo)
{
    QPointer<SSHSettingsPage> self(this);
    const SSHConfig::SaveResult result = co_await std::move(save);
    if (!self)
        co_return; // closed meanwhile: no notice
    if (!m_leaving) { // closing, not yet deleted: no notice either
        QString text = tr("SSH Config Saved");
        // Success stays 4 s, a failure 10 s, a shared secret 8 s; with Undo every notice stays at
        // least 8 s.
        std::chrono::milliseconds duration = 4s;
        if (result.fileError) {
            text = tr("SSH Config not saved: %1").arg(*result.errorText());
            duration = kFailureNotice;
        } else if (result.storeError) {
            // The file holds the change; what the store did not take is named.
            text = tr("SSH Config Saved, but %1").arg(*result.storeError);
            duration = kFailureNotice;
        } else if (!shared.isEmpty()) {
            text = shared;
            duration = kActionNotice;
        }
        if (undo)
            NoticeBar::show(this, text, std::max<std::chrono::milliseconds>(duration, kActionNotice), tr("Undo"),
                            std::move(undo));
        else
            NoticeBar::show(this, text, duration);
    }
    // Emitted even while closing, with the error text or none.
    emit saveFinished(result.errorText());
}

void SSHSettingsPage::build()
{
    // "Update" while an entry is loaded into the form.
    m_saveButton->setText(m_editingIndex ? tr("Update") : tr("Create"));

    const int scroll = m_scroll->verticalScrollBar()->value();
    // Focus inside a tile is kept as its row and the focused widget's object name, since the tile
    // is rebuilt.
    QWidget *focus = QApplication::focusWidget();
    int focusRow = -1;
    QString focusName;
    const QList<QWidget *> old = m_list->findChildren<QWidget *>(QStringLiteral("serverTile"), Qt::FindDirectChildrenOnly);
    for (QWidget *tile : old) {
        if (focus && tile->isAncestorOf(focus)) {
            focusRow = tile->property("row").toInt();
            focusName = focus->objectName();
        }
        m_listLayout->removeWidget(tile);
        tile->hide();
        // Blank name: showInUse, showPicked and the next build find tiles by this name, so one
        // waiting for deletion is skipped.
        tile->setObjectName(QString());
        // Later: the button that was pressed may belong to this tile.
        tile->deleteLater();
    }

    QWidget *refocus = nullptr;
    for (qsizetype i = 0; i < configs().size(); ++i) {
        const SSHConfig &config = configs().at(i);
        auto *tile = new QFrame(m_list);
        tile->setObjectName(QStringLiteral("serverTile"));
        // Stored as int; every reader uses toInt().
        tile->setProperty("row", int(i));
        // eventFilter turns a press on the tile into clickEntry.
        tile->installEventFilter(this);
        auto *row = new QHBoxLayout(tile);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(4);
        auto *pickBox = new QCheckBox(tile);
        pickBox->setObjectName(QStringLiteral("pickBox"));
        pickBox->setAccessibleName(tr("Select %1").arg(config.name));
        pickBox->setCursor(Qt::PointingHandCursor);
        // The box acts like a Ctrl-click: it toggles only this row.
        connect(pickBox, &QCheckBox::clicked, this, [this, i] { clickEntry(i, Qt::ControlModifier); });
        row->addWidget(pickBox);
        row->addSpacing(4);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *title = new ElidedLabel(config.name, tile);
        title->setObjectName(QStringLiteral("serverName"));
        title->setTextFormat(Qt::PlainText);
        QFont titleFont = title->font();
        titleFont.setPointSizeF(titleFont.pointSizeF() + 1);
        title->setFont(titleFont);
        auto *inUse = new QLabel(tr("in use"), tile);
        inUse->setObjectName(QStringLiteral("inUseMark"));
        inUse->setToolTip(tr("The server that SSH mode uses"));
        auto *titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(title, 0);
        titleRow->addWidget(inUse, 0, Qt::AlignVCenter);
        titleRow->addStretch(1);
        QString address = config.address();
        if (config.usesKeys())
            address += tr(" · keys");
        auto *subtitle = new ElidedLabel(address, tile);
        subtitle->setObjectName(QStringLiteral("serverAddress"));
        subtitle->setTextFormat(Qt::PlainText);
        subtitle->setForegroundRole(QPalette::PlaceholderText);
        texts->addLayout(titleRow);
        texts->addWidget(subtitle);
        if (!config.groups.isEmpty()) {
            auto *groups = new ElidedLabel(config.groups.join(QStringLiteral(", ")), tile);
            groups->setObjectName(QStringLiteral("serverGroups"));
            groups->setTextFormat(Qt::PlainText);
            groups->setToolTip(tr("Groups"));
            groups->setForegroundRole(QPalette::PlaceholderText);
            QFont small = groups->font();
            small.setPointSizeF(small.pointSizeF() * 0.9);
            groups->setFont(small);
            texts->addWidget(groups);
        }
        row->addLayout(texts, 1);

        QToolButton *connectButton = makeIconButton(Icons::icon(Icons::Glyph::login, Icons::Tone::primary),
                                                    tr("Connect To This Server"), tile);
        connectButton->setObjectName(QStringLiteral("connectButton"));
        QToolButton *editButton = makeIconButton(Icons::icon(Icons::Glyph::edit), QString(), tile);
        editButton->setObjectName(QStringLiteral("editButton"));
        editButton->setAccessibleName(tr("Edit"));
        QToolButton *deleteButton = makeIconButton(Icons::icon(Icons::Glyph::remove), QString(), tile);
        deleteButton->setObjectName(QStringLiteral("deleteButton"));
        deleteButton->setAccessibleName(tr("Delete"));
        connect(connectButton, &QToolButton::clicked, this, [this, i] { connectTo(i); });
        connect(editButton, &QToolButton::clicked, this, [this, i] {
            // `i` was captured at build time, so it is checked against the list of the moment.
            if (i < configs().size())
                _loadToForm(configs().at(i), i);
        });
        connect(deleteButton, &QToolButton::clicked, this, [this, i] { _deleteConfig(i); });
        row->addWidget(connectButton);
        row->addWidget(editButton);
        row->addWidget(deleteButton);
        // Before the trailing stretch, so tiles keep the list order.
        m_listLayout->insertWidget(m_listLayout->count() - 1, tile);
        tile->show();

        // When the focused row is gone, the last row takes the focus. Example: the delete button
        // of row 4 had focus and 4 entries remain (0 to 3): at i = 3, the last row, 4 > 3, so row
        // 3's delete button gets it.
        if (focusRow >= 0 && (i == focusRow || (i == configs().size() - 1 && focusRow > i)))
            refocus = tile->findChild<QToolButton *>(focusName);
    }
    showInUse();
    // Drops picked rows past the new end and sets boxes, tile states and "Use selected" for the
    // new tiles.
    setPicked(m_picked);
    showGroups();
    // Restored after the tiles are in the layout, so the old position is within reach again.
    m_scroll->verticalScrollBar()->setValue(scroll);
    if (focusRow >= 0)
        (refocus ? refocus : static_cast<QWidget *>(m_name.edit))->setFocus();
}
