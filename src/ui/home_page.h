#pragma once

#include "ui/screen.h"

#include <QtGlobal>

#include <optional>

struct SSHConfig;
class CommandInput;
class CommandTable;
class CommandViewModel;
class ElidedLabel;
class QLabel;
class QMenu;
class QShortcut;
class QToolButton;
class TerminalLog;
class TitleBar;
class ToggleSwitch;

// The main screen: the title bar with the run-mode switch, the selected server and the ways to
// the settings and history screens, over the input bar, the result table and the log panel.
// It shows the view model's isLocal and targetLabel and keeps nothing of its own. The screens
// it opens go to the shell through openRequested(). Beside the server label, a picker chooses
// a saved server, a group or Local without opening the settings screen.
class HomePage : public Screen {
    Q_OBJECT
public:
    explicit HomePage(CommandViewModel *model, QWidget *parent = nullptr);

    void build() override;
    QWidget *initialFocus() override;

    // The settings screen's onSelect: selects the server (at its position in the server list)
    // and tells the user so.
    void selectServer(const SSHConfig &config, std::optional<qsizetype> position = std::nullopt);
    void openSettings();
    void openHistory();

    // The picker's menu, filled each time it opens: the saved servers, their groups, "Local".
    QMenu *serverPickerMenu() const { return m_pickerMenu; }

    CommandInput *input() const { return m_input; }
    CommandTable *table() const { return m_table; }
    TerminalLog *log() const { return m_log; }

signals:
    // A screen to put on top; the receiver takes it over.
    void openRequested(Screen *screen);

private:
    void open(Screen *screen);
    void fillPicker();
    // A choice in the picker: the same selection as on the settings screen; a target chosen
    // while in Local mode also switches to SSH, as the picker lists Local beside them.
    void pickServer(const SSHConfig &config, qsizetype position);
    void pickGroup(const QString &group);
    void pickLocal();

    CommandViewModel *m_model;
    TitleBar *m_titleBar;
    ToggleSwitch *m_modeSwitch;
    ElidedLabel *m_serverLabel;
    QToolButton *m_serverPicker;
    QMenu *m_pickerMenu;
    // The server list is read when the picker or the settings screen first needs it.
    bool m_serversRequested = false;
    QToolButton *m_settingsButton;
    QToolButton *m_historyButton;
    CommandInput *m_input;
    CommandTable *m_table;
    TerminalLog *m_log;
    QShortcut *m_cancelKey;
};
