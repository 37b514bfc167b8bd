#include "ui/home_page.h"

#include "models/server_list.h"
#include "models/ssh_config.h"
#include "ui/column_mode_switch.h"
#include "ui/command_input.h"
#include "ui/command_table.h"
#include "ui/elided_label.h"
#include "ui/history_favorites_page.h"
#include "ui/icons.h"
#include "ui/notice_bar.h"
#include "ui/ssh_settings_page.h"
#include "ui/terminal_log.h"
#include "ui/title_bar.h"
#include "ui/toggle_switch.h"
#include "viewmodels/command_view_model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

HomePage::HomePage(CommandViewModel *model, QWidget *parent)
    : Screen(parent), m_model(model), m_titleBar(new TitleBar(tr("Run Command"), false, this)),
      m_modeSwitch(new ToggleSwitch), m_serverLabel(new ElidedLabel), m_input(new CommandInput(model, this)),
      m_table(new CommandTable(model, this)), m_log(new TerminalLog(model, this))
{
    setObjectName(QStringLiteral("homePage"));

    // Title bar: "Run Command", the framed SSH | switch | Local group, the server label, and at
    // the trailing end the settings and history buttons.
    auto *modeGroup = new QFrame(m_titleBar);
    modeGroup->setObjectName(QStringLiteral("modeGroup"));
    auto *modeRow = new QHBoxLayout(modeGroup);
    modeRow->setContentsMargins(12, 0, 12, 0);
    modeRow->setSpacing(6);
    auto *sshText = new QLabel(tr("SSH"), modeGroup);
    auto *localText = new QLabel(tr("Local"), modeGroup);
    m_modeSwitch->setParent(modeGroup);
    m_modeSwitch->setObjectName(QStringLiteral("modeSwitch"));
    m_modeSwitch->setAccessibleName(tr("Run locally"));
    modeRow->addWidget(sshText);
    modeRow->addWidget(m_modeSwitch);
    modeRow->addWidget(localText);
    // Any change of the switch flips the mode; the rebuild then puts the switch where the model says.
    connect(m_modeSwitch, &ToggleSwitch::clicked, model, [model] { model->toggleExecuteMode(); });

    m_serverLabel->setParent(m_titleBar);
    m_serverLabel->setObjectName(QStringLiteral("serverLabel"));
    m_serverLabel->setTextFormat(Qt::PlainText);

    m_serverPicker = makeIconButton(Icons::icon(Icons::Glyph::arrowDropDown, Icons::Tone::onSurfaceVariant),
                                    tr("Choose Server"), m_titleBar);
    m_serverPicker->setObjectName(QStringLiteral("serverPicker"));
    m_serverPicker->setPopupMode(QToolButton::InstantPopup);
    m_pickerMenu = new QMenu(m_serverPicker);
    m_pickerMenu->setObjectName(QStringLiteral("serverPickerMenu"));
    m_pickerMenu->setAccessibleName(tr("Servers"));
    m_pickerMenu->setToolTipsVisible(true); // a server's address tells apart entries of one name
    m_serverPicker->setMenu(m_pickerMenu);
    connect(m_pickerMenu, &QMenu::aboutToShow, this, &HomePage::fillPicker);
    // The list arrives while the menu shows "Loading servers…".
    connect(model->servers(), &ServerList::changed, this, [this] {
        if (m_pickerMenu->isVisible())
            fillPicker();
    });

    m_settingsButton = makeIconButton(Icons::icon(Icons::Glyph::settings, Icons::Tone::onSurfaceVariant),
                                      tr("SSH Config"), m_titleBar);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_historyButton = makeIconButton(Icons::icon(Icons::Glyph::history, Icons::Tone::onSurfaceVariant),
                                     tr("Go to History and Favorites Page"), m_titleBar);
    m_historyButton->setObjectName(QStringLiteral("historyButton"));
    connect(m_settingsButton, &QToolButton::clicked, this, &HomePage::openSettings);
    connect(m_historyButton, &QToolButton::clicked, this, &HomePage::openHistory);

    QHBoxLayout *bar = m_titleBar->row();
    bar->addSpacing(16);
    bar->addWidget(modeGroup);
    bar->addSpacing(16);
    // A long name is cut rather than pushing the buttons out of the window.
    bar->addWidget(m_serverLabel);
    bar->addWidget(m_serverPicker);
    bar->addStretch(1);
    bar->addWidget(m_settingsButton);
    bar->addWidget(m_historyButton);

    m_table->setObjectName(QStringLiteral("commandTable"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_input);
    layout->addWidget(new ColumnModeSwitch(model, this));
    layout->addWidget(m_table, 1);
    layout->addWidget(m_log);

    setTabOrder(m_modeSwitch, m_serverPicker);
    setTabOrder(m_serverPicker, m_settingsButton);
    setTabOrder(m_settingsButton, m_historyButton);

    auto *focusCommand = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    // Anywhere in the window while the main screen shows (a hidden screen's shortcuts are off).
    focusCommand->setContext(Qt::WindowShortcut);
    connect(focusCommand, &QShortcut::activated, m_input, &CommandInput::focusCommandField);

    // Esc stops a run as the running line's Cancel does. A window shortcut, so it works from any
    // control of the main screen; a dialog is a window of its own and keeps its Esc, and a pushed
    // screen hides this one, whose shortcuts then are off. Enabled only during a run, when no grid
    // shows: two enabled shortcuts on one key are ambiguous, and the find field would lose its Esc.
    m_cancelKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_cancelKey->setObjectName(QStringLiteral("cancelRunKey"));
    m_cancelKey->setContext(Qt::WindowShortcut);
    m_cancelKey->setEnabled(false);
    connect(m_cancelKey, &QShortcut::activated, model, [model] { model->cancelRun(); });

    // A server chosen in the result table's server list: the log shows its output.
    connect(m_table, &CommandTable::serverLogRequested, m_log, &TerminalLog::scrollToOffset);

    connect(model, &CommandViewModel::changed, this, &HomePage::build);
}

void HomePage::build()
{
    m_modeSwitch->setChecked(m_model->isLocal());
    // A run over several servers shows the rows of the servers ended so far: the grid's find
    // field then keeps its Esc.
    m_cancelKey->setEnabled(m_model->isRunning() && !m_table->grid());
    const bool ssh = !m_model->isLocal();
    if (ssh) {
        const QString target = m_model->targetLabel();
        m_serverLabel->setText(target.isEmpty() ? tr("Server Not Selected") : target);
    }
    m_serverLabel->setVisible(ssh);
}

QWidget *HomePage::initialFocus()
{
    return m_input->commandField();
}

void HomePage::selectServer(const SSHConfig &config, std::optional<qsizetype> position)
{
    m_model->setSSHConfig(config, position);
    NoticeBar::show(this, QStringLiteral("SSH Server (") + config.name + QStringLiteral(") Selected"));
}

void HomePage::openSettings()
{
    m_serversRequested = true; // the settings screen reads the list as it opens
    open(new SSHSettingsPage(m_model, [home = QPointer<HomePage>(this)](const SSHConfig &config,
                                                                        std::optional<qsizetype> position) {
        if (home)
            home->selectServer(config, position);
    }));
}

void HomePage::fillPicker()
{
    ServerList *servers = m_model->servers();
    if (!m_serversRequested) {
        m_serversRequested = true;
        servers->load(); // not waited for: the menu fills again when it ends
    }
    m_pickerMenu->clear();
    // An action's text reads '&' as a mnemonic and a tab as the start of a shortcut.
    const auto itemText = [](QString text) { return text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' '); };
    const bool ssh = !m_model->isLocal();
    const bool group = m_model->selectedGroup().has_value();
    if (servers->isLoading()) {
        m_pickerMenu->addAction(tr("Loading servers…"))->setEnabled(false);
    } else if (servers->entries().isEmpty()) {
        m_pickerMenu->addAction(tr("No saved servers"))->setEnabled(false);
    }
    const QList<SSHConfig> &entries = servers->isLoading() ? QList<SSHConfig>() : servers->entries();
    const QList<SSHConfig> &picked = m_model->selectedServers();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const SSHConfig &entry = entries.at(i);
        QAction *action = m_pickerMenu->addAction(itemText(entry.name));
        action->setCheckable(true);
        action->setChecked(ssh && !group && picked.contains(entry));
        action->setToolTip(entry.address());
        connect(action, &QAction::triggered, this, [this, entry, i] { pickServer(entry, i); });
    }
    const QStringList groups = entries.isEmpty() ? QStringList() : servers->groups();
    if (!groups.isEmpty())
        m_pickerMenu->addSeparator();
    for (const QString &name : groups) {
        QAction *action = m_pickerMenu->addAction(
            itemText(tr("Group: %1 (%2)").arg(name).arg(servers->positionsInGroup(name).size())));
        action->setCheckable(true);
        action->setChecked(ssh && m_model->selectedGroup() == name);
        connect(action, &QAction::triggered, this, [this, name] { pickGroup(name); });
    }
    m_pickerMenu->addSeparator();
    QAction *local = m_pickerMenu->addAction(tr("Local"));
    local->setCheckable(true);
    local->setChecked(!ssh);
    connect(local, &QAction::triggered, this, &HomePage::pickLocal);
}

void HomePage::pickServer(const SSHConfig &config, qsizetype position)
{
    selectServer(config, position);
    if (m_model->isLocal())
        m_model->toggleExecuteMode();
}

void HomePage::pickGroup(const QString &group)
{
    m_model->selectGroup(group);
    if (m_model->isLocal())
        m_model->toggleExecuteMode();
    NoticeBar::show(this, SSHSettingsPage::selectionNotice(*m_model));
}

void HomePage::pickLocal()
{
    if (!m_model->isLocal())
        m_model->toggleExecuteMode();
}

void HomePage::openHistory()
{
    open(new HistoryFavoritesPage(m_model));
}

void HomePage::open(Screen *screen)
{
    // Outside a shell there is nowhere to show it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&HomePage::openRequested))) {
        delete screen;
        return;
    }
    emit openRequested(screen);
}
