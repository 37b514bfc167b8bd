#pragma once

#include "models/ssh_config.h"
#include "ui/screen.h"

#include <QList>

#include <QCoroTask>

#include <functional>
#include <optional>

class CommandViewModel;
class ServerList;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;

// The SSH server settings screen: a form to create or update an entry, and the registered
// servers with connect, edit and delete. It shows the view model's server list, loads it anew
// when it opens and changes it only through the list's operations, each of which saves the whole
// list; connect hands the entry and its position in the list to onSelect and closes the screen.
// Several entries picked in the list ("Use selected"), or a group ("Use group"), become the view
// model's selection directly, and the screen closes as after connect.
class SSHSettingsPage : public Screen {
    Q_OBJECT
public:
    // The position is none when the entry's place in the stored list is not known yet.
    using OnSelect = std::function<void(const SSHConfig &config, std::optional<qsizetype> position)>;

    SSHSettingsPage(CommandViewModel *model, OnSelect onSelect, QWidget *parent = nullptr);

    void build() override;
    QWidget *initialFocus() override;

    const QList<SSHConfig> &configs() const;
    std::optional<qsizetype> editingIndex() const { return m_editingIndex; }
    bool isLoading() const;

    // The form's Port text as a port: trimmed, decimal with an optional sign, within 64 bits;
    // 22 otherwise.
    static qint64 parsePort(const QString &text);
    // The form's Groups text as groups: comma-separated names, trimmed, without empty ones and
    // repeats, in the order typed.
    static QStringList parseGroups(const QString &text);

    void _addOrUpdateConfig();
    void _clearForm();
    void _loadToForm(const SSHConfig &config, qsizetype index);
    void _deleteConfig(qsizetype index);
    void connectTo(qsizetype index);
    // A click on an entry's tile: alone it picks that entry, with Ctrl it adds or drops it, with
    // Shift it picks the run from the last entry clicked. The form is not touched.
    void clickEntry(qsizetype index, Qt::KeyboardModifiers modifiers);
    // The picked entries' positions, in list order.
    const QList<qsizetype> &pickedEntries() const { return m_picked; }
    // "Use selected": the picked entries (two or more), in list order, become the selection.
    void useSelected();
    // "Use group": the group becomes the selection.
    void useGroup(const QString &group);
    // The notice that tells the user what the view model now runs SSH commands on.
    static QString selectionNotice(const CommandViewModel &model);
    // "Import…": lists the hosts of HOME/.ssh/config or of an Ansible inventory; the chosen ones
    // are appended with key login (and their inventory groups).
    QCoro::Task<> importHosts();

signals:
    void loaded();
    // After each save: the error text, or none when the file and every secret were stored.
    void saveFinished(const std::optional<QString> &error);

private:
    struct Field {
        QLineEdit *edit;
        QLabel *error;
        QLabel *caption;
    };
    // Keys: the password field takes the key's passphrase, and the key file field shows. Back to
    // Password, the field is emptied.
    void showLogin();
    Field makeField(const QString &label, const QString &name, class QGridLayout *grid, int row, int column,
                    int columnSpan = 1);
    bool validate();
    QCoro::Task<> _loadConfigs();
    // Waits for a save the server list started and tells the user how it went: `shared` says
    // whose stored secret the change replaced; `undo`, when given, is offered in the notice.
    QCoro::Task<> _saveConfigs(QCoro::Task<SSHConfig::SaveResult> save, QString shared = QString(),
                               std::function<void()> undo = {});
    // Puts a deleted entry back where it stood, selected again when it was in use, and saves.
    void undoDelete(qsizetype position, const SSHConfig &config, bool wasInUse);
    // The notice text for an entry whose save gave its secret to the entries at `others`.
    QString sharedText(qsizetype position, const QList<qsizetype> &others) const;
    bool isInUse(const SSHConfig &config) const;
    // "Connections at once": the view model's setting, saved when the user changes it.
    QCoro::Task<> saveConnectionsAtOnce(int count);
    // Shows the "in use" mark on the entries that SSH runs go to.
    void showInUse();
    // Shows which entries are picked, and what "Use selected" and the group list offer.
    void showPicked();
    void showGroups();
    void setPicked(QList<qsizetype> rows);
    // The list changed under the picked positions: an entry was put in or taken out at `position`.
    void shiftPicked(qsizetype position, int by);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CommandViewModel *m_model;
    ServerList *m_servers;
    OnSelect m_onSelect;
    std::optional<qsizetype> m_editingIndex;
    bool m_leaving = false;
    QString m_sharedText; // of the latest operation that shared a secret
    bool m_keysShown = false;

    Field m_name, m_host, m_user, m_password, m_port, m_identityFile, m_groups;
    QLabel *m_loginCaption;
    QComboBox *m_login;
    QPushButton *m_saveButton;
    QPushButton *m_clearButton;
    QPushButton *m_importButton;
    QSpinBox *m_connections;
    QPushButton *m_useSelectedButton;
    QLabel *m_groupCaption;
    QComboBox *m_groupChoice;
    QPushButton *m_useGroupButton;
    QList<qsizetype> m_picked;
    std::optional<qsizetype> m_pickAnchor;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QScrollArea *m_scroll;
};
