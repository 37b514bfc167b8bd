// The application shell and the main screen: the run-mode switch and the server label, the
// navigation stack with its notices, the keyboard, and the seeded light and dark themes.

#include "desktop_test_support.h"

#include "main.h"
#include "models/ssh_config.h"
#include "ui/command_input.h"
#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/history_favorites_page.h"
#include "ui/home_page.h"
#include "ui/interval_dialog.h"
#include "ui/passphrase_dialog.h"
#include "ui/ssh_settings_page.h"
#include "ui/terminal_log.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "utils/host_key_notices.h"
#include "viewmodels/command_view_model.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QScopeGuard>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <QCoroTask>

#include <memory>
#include <thread>

namespace {
// The desktop portal's appearance setting, as a desktop session offers it over D-Bus.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Changed through change(), which also announces the new value.
    uint colorScheme = 0; // 0 no preference, 1 dark, 2 light

public slots:
    // Exported over D-Bus by ExportAllSlots at 1018. Any group or key other than the appearance
    // colour scheme reads as 0u.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        // Older portals wrap the value twice; answer like them to cover both.
        const QVariant value = group == "org.freedesktop.appearance" && key == "color-scheme" ? QVariant(colorScheme) : QVariant(0u);
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

public:
    // Stores the scheme before sending the signal, so a Read made in response to the signal
    // already sees the new value. The signal carries the value wrapped once.
    void change(QDBusConnection bus, uint scheme)
    {
        colorScheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(QVariant(scheme)));
        // Sent on the fake portal's own connection, so the application receives it from another
        // peer on the bus.
        bus.send(signal);
    }
};

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is linearised, then weighted by green, red and blue in
    // that order of strength.
    const auto luminance = [](const QColor &c) {
        // Channel values at or below 0.03928 are scaled linearly. Values above it go through the
        // 2.4 power curve.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the argument order does not matter and the ratio lies
    // between 1 and 21. White on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
} // namespace

// init gives every test a new window and shell with no saved servers. cleanup stops any watch or
// run before the window is destroyed.
class ShellTest : public QObject {
    Q_OBJECT

private:
    // Owns the window the shell is shown in. init sets m_app from showAppInWindow, and cleanup
    // resets the window.
    std::unique_ptr<QWidget> m_window;
    CommandApp *m_app = nullptr;

    HomePage *home() const { return m_app->homePage(); }
    CommandViewModel *model() const { return m_app->viewModel(); }
    // Widgets are looked up by object name on each call, so helpers always see the widgets the
    // shell currently holds.
    ToggleSwitch *modeSwitch() const { return child<ToggleSwitch>(home(), QStringLiteral("modeSwitch")); }
    QLabel *serverLabel() const { return child<QLabel>(home(), QStringLiteral("serverLabel")); }
    QToolButton *titleButton(const char *name) const { return child<QToolButton>(home(), QString::fromLatin1(name)); }
    // The label as the user sees it: its text when shown, else nothing.
    QString shownServer() const { return serverLabel()->isVisible() ? serverLabel()->text() : QString(); }

    // Drives the settings screen as a user would: types the name with a fixed host and user,
    // saves, then clicks connect on the tile. init removes the config file, so the tile found is
    // expected to be the one just saved.
    void pickServerOnSettingsScreen(const QString &name)
    {
        QTest::mouseClick(titleButton("settingsButton"), Qt::LeftButton);
        auto *page = qobject_cast<SSHSettingsPage *>(m_app->currentScreen());
        QVERIFY(page);
        // Fields are only filled after the saved list has finished loading.
        QTRY_VERIFY(!page->isLoading());
        const std::pair<const char *, QString> values[] = {{"nameField", name}, {"hostField", "10.1.1.1"}, {"userField", "ops"}};
        for (const auto &[field, value] : values)
            QTest::keyClicks(child<QLineEdit>(page, QString::fromLatin1(field)), value);
        QSignalSpy saved(page, &SSHSettingsPage::saveFinished);
        QTest::mouseClick(child<QPushButton>(page, QStringLiteral("saveButton")), Qt::LeftButton);
        // Saving may take a while. At least one saveFinished is enough.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        QWidget *tile = page->findChild<QWidget *>(QStringLiteral("serverTile"));
        QVERIFY(tile);
        QTest::mouseClick(tile->findChild<QToolButton *>(QStringLiteral("connectButton")), Qt::LeftButton);
        // Connecting from a tile must bring the main screen back.
        QCOMPARE(m_app->currentScreen(), home());
    }

    // Opens the title bar's server picker from the keyboard and reads its items once the server
    // list has arrived ("-" for a separator, "✓" before a checked item); then chooses `choice`
    // with the keyboard, or leaves the menu with Esc.
    QStringList usePicker(const QString &choice = QString())
    {
        // Space at 552 opens the picker's menu. The lambda is queued with a zero timer so it runs
        // from the event loop while the menu is up. It fills items by reference, and the list is
        // returned once keyClick comes back after the menu closes.
        QStringList items;
        QTimer::singleShot(0, this, [&] {
            QMenu *menu = home()->serverPickerMenu();
            // Waits up to 30 s for the servers. On a timeout a marker item is recorded so the
            // comparison fails with a readable value.
            if (!QTest::qWaitFor([&] { return !model()->servers()->isLoading(); }, 30000))
                items.append(QStringLiteral("(the server list did not load)"));
            QAction *chosen = nullptr;
            // The items' names as a screen reader gets them: the text that shows.
            QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(menu);
            for (int i = 0; i < menu->actions().size(); ++i) {
                QAction *action = menu->actions().at(i);
                // Reading names through the accessibility interface gives the shown text. For
                // "R&D" that means the name without its menu escaping, so it compares equal to the
                // saved name.
                const QString text = shown->child(i)->text(QAccessible::Name);
                items.append(action->isSeparator() ? QStringLiteral("-")
                                                   : (action->isChecked() ? QStringLiteral("✓") : QString()) + text);
                // With the default empty choice no named item matches, so the menu is left with
                // Esc.
                if (!action->isSeparator() && text == choice)
                    chosen = action;
            }
            if (chosen) {
                // Making the item active and pressing Return chooses it the way the keyboard
                // would.
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        QToolButton *picker = titleButton("serverPicker");
        picker->setFocus();
        QTest::keyClick(picker, Qt::Key_Space);
        return items;
    }

    // The picker's checked items, opened and left again.
    QStringList checkedInPicker()
    {
        // The check mark is a single QChar, so mid(1) leaves just the item's name.
        QStringList checked;
        for (const QString &item : usePicker()) {
            if (item.startsWith(QStringLiteral("✓")))
                checked.append(item.mid(1));
        }
        return checked;
    }

    static SSHConfig server(const QString &name, const QStringList &groups)
    {
        SSHConfig config{name, QStringLiteral("10.0.0.") + QString::number(name.size()), QStringLiteral("ops"),
                         QStringLiteral("pw"), 22};
        config.groups = groups;
        return config;
    }
    // The saved servers of the picker tests: one name needs escaping in a menu.
    static QList<SSHConfig> savedServers()
    {
        // web holds a and R&D, db holds only R&D, and cc belongs to no group. That gives the
        // counts "web (2)" and "db (1)" in the picker.
        return {server(QStringLiteral("a"), {QStringLiteral("web")}),
                server(QStringLiteral("R&D"), {QStringLiteral("web"), QStringLiteral("db")}),
                server(QStringLiteral("cc"), {})};
    }

private slots:
    void init()
    {
        // Every test starts with no saved servers.
        QFile::remove(FileUtils::getSSHConfigFilePath());
        m_window = std::make_unique<QWidget>();
        m_app = showAppInWindow(m_window.get(), QSize(1100, 760));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        // Any watch or run is stopped, and the test waits up to 20 s for the run to end, before
        // the window goes.
        model()->stopWatch();
        model()->cancelRun();
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000);
        m_window.reset();
    }

    // A host key recorded by an SSH worker thread shows in the window with its fingerprint.
    void recordedHostKeyShowsItsFingerprint()
    {
        // The signal is emitted from a thread other than the GUI thread and joined at once. QTRY
        // then gives the notice time to reach the window.
        std::thread worker([] { Q_EMIT HostKeyNotices::instance()->recorded("[web01]:2222", "SHA256:abc+/123"); });
        worker.join();
        QTRY_COMPARE(shownNotice(home()), QStringLiteral("New host key recorded for [web01]:2222: SHA256:abc+/123"));
    }

    // The window asks for a key's passphrase in a masked field, with the choice to keep it;
    // Cancel gives no answer.
    void passphraseDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("keep");
        QTest::addRow("OK, kept") << true << true;
        QTest::addRow("OK, not kept") << true << false;
        QTest::addRow("Cancel") << false << false;
    }
    void passphraseDialog()
    {
        QFETCH(bool, accept);
        QFETCH(bool, keep);
        // The shell is used only through its PassphrasePrompt interface.
        PassphrasePrompt *prompt = m_app;
        // The dialog appears asynchronously, so it is found by polling.
        QCoro::Task<std::optional<PassphrasePrompt::Answer>> asking = prompt->askPassphrase("web01", "/home/ops/.ssh/id_rsa");
        PassphraseDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_app->findChild<PassphraseDialog *>()) && dialog->isVisible());
        QStringList texts;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            texts.append(label->text());
        // One of the dialog's labels must name both the key path and the host.
        QVERIFY2(!texts.filter("The key /home/ops/.ssh/id_rsa for web01 is protected by a passphrase").isEmpty(),
                 qPrintable(texts.join('\n')));
        QCOMPARE(dialog->field()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(dialog->field(), "pass phrase");
        dialog->keepBox()->setChecked(keep);
        QTest::mouseClick(child<QPushButton>(dialog, accept ? QStringLiteral("okButton") : QStringLiteral("cancelButton")),
                          Qt::LeftButton);
        // Runs the event loop until the prompt's task finishes after the button click.
        const std::optional<PassphrasePrompt::Answer> answer = QCoro::waitFor(std::move(asking));
        // Cancel gives no answer at all, whatever the keep box says.
        QCOMPARE(answer.has_value(), accept);
        if (accept) {
            QCOMPARE(answer->passphrase, QStringLiteral("pass phrase"));
            QCOMPARE(answer->keep, keep);
        }
    }

    void startsInLocalModeWithoutServerLabel()
    {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Quorlen"));
        // A checked switch means Local mode; compare 752, where isChecked follows isLocal.
        QVERIFY(modeSwitch()->isChecked());
        QCOMPARE(shownServer(), QString());
        QCOMPARE(titleButton("settingsButton")->toolTip(), QStringLiteral("SSH Config"));
        QCOMPARE(titleButton("historyButton")->toolTip(), QStringLiteral("Go to History and Favorites Page"));
        // Only the main screen is on the navigation stack.
        QCOMPARE(m_app->depth(), 1);
        QCOMPARE(QApplication::focusWidget(), home()->input()->commandField());
    }

    void switchAndServerLabel()
    {
        // One click switches to SSH mode with no server picked yet, so the label shows its
        // placeholder.
        QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        QVERIFY(!model()->isLocal());
        QVERIFY(!modeSwitch()->isChecked());
        QCOMPARE(shownServer(), QStringLiteral("Server Not Selected"));

        pickServerOnSettingsScreen(QStringLiteral("web01"));
        QCOMPARE(shownNotice(home()), QStringLiteral("SSH Server (web01) Selected"));
        QCOMPARE(shownServer(), QStringLiteral("web01"));
        QVERIFY(!model()->isLocal());

        // The selection outlives any number of switch changes.
        QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        // In Local mode the label is hidden, so shownServer reads empty.
        QCOMPARE(shownServer(), QString());
        modeSwitch()->setFocus();
        // Space on the focused switch toggles it from the keyboard too.
        QTest::keyClick(modeSwitch(), Qt::Key_Space);
        QVERIFY(!model()->isLocal());
        QCOMPARE(shownServer(), QStringLiteral("web01"));
    }

    void pickingInLocalModeShowsTheNoticeButNoLabel()
    {
        // Picking a server while in Local mode leaves the mode unchanged and only shows the
        // notice.
        pickServerOnSettingsScreen(QStringLiteral("db <b>02</b>"));
        QCOMPARE(shownNotice(home()), QStringLiteral("SSH Server (db <b>02</b>) Selected"));
        QVERIFY(model()->isLocal());
        QCOMPARE(shownServer(), QString());
        QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        QCOMPARE(shownServer(), QStringLiteral("db <b>02</b>"));
        // Plain text, so the tags in the name show literally instead of as bold.
        QCOMPARE(serverLabel()->textFormat(), Qt::PlainText);
    }

    // A long server name is cut with an ellipsis: it must neither widen the window nor push the
    // settings and history buttons out of it.
    void aLongServerNameGivesWay()
    {
        // 40 repeats make a 320-character name.
        const QString name = QStringLiteral("bastion-").repeated(40);
        model()->setSSHConfig(SSHConfig{name, QStringLiteral("10.1.1.1"), QStringLiteral("ops"), {}, 22});
        QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        QCOMPARE(shownServer(), name);
        // The window must not need more width than it has, and it must keep its 1100 pixels.
        QVERIFY(m_app->minimumSizeHint().width() < m_window->width());
        QCOMPARE(m_window->width(), 1100);
        for (const char *button : {"serverPicker", "settingsButton", "historyButton"}) {
            // Each button's rectangle, mapped into window coordinates, must lie wholly inside the
            // window.
            const QRect shown(titleButton(button)->mapTo(m_window.get(), QPoint(0, 0)), titleButton(button)->size());
            QVERIFY2(m_window->rect().contains(shown), button);
        }
    }

    // The picker beside the server label lists the saved servers, then their groups with their
    // member counts, then Local; the one in use is checked. Each choice makes the selection the
    // settings screen would make; a server or group chosen in Local mode switches to SSH.
    void pickerChoices_data()
    {
        QTest::addColumn<bool>("startInSsh");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("targets"); // what SSH runs go to, by name
        QTest::addColumn<QStringList>("checked"); // on opening the picker again
        // In the last row, the run starts in SSH mode on "a". Choosing Local shows no label and no
        // notice, but the run targets and the selected server still hold "a".
        QTest::addRow("server from Local mode")
            << false << "R&D" << false << "R&D"
            << "SSH Server (R&D) Selected" << QStringList{"R&D"} << QStringList{"R&D"};
        QTest::addRow("server in SSH mode") << true << "cc" << false << "cc"
                                            << "SSH Server (cc) Selected" << QStringList{"cc"} << QStringList{"cc"};
        QTest::addRow("group from Local mode")
            << false << "Group: web (2)" << false << "web"
            << "SSH Group (web) Selected" << QStringList{"a", "R&D"} << QStringList{"Group: web (2)"};
        QTest::addRow("group of one") << true << "Group: db (1)" << false << "db"
                                      << "SSH Group (db) Selected" << QStringList{"R&D"}
                                      << QStringList{"Group: db (1)"};
        QTest::addRow("Local keeps the selection") << true << "Local" << true << ""
                                                   << "" << QStringList{"a"} << QStringList{"Local"};
    }
    void pickerChoices()
    {
        QFETCH(bool, startInSsh);
        QFETCH(QString, choice);
        QFETCH(bool, local);
        QFETCH(QString, label);
        QFETCH(QString, notice);
        QFETCH(QStringList, targets);
        QFETCH(QStringList, checked);
        const QList<SSHConfig> saved = savedServers();
        // The awaited result is expected to be false once saving succeeds.
        QVERIFY(!QCoro::waitFor(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), saved)));
        QToolButton *picker = titleButton("serverPicker");
        QCOMPARE(picker->accessibleName(), QStringLiteral("Choose Server"));
        QVERIFY(picker->isVisible()); // in Local mode too, where no label shows
        if (startInSsh) {
            // saved.at(0) is "a", which is why "a" is checked in the SSH-mode rows at 749.
            model()->setSSHConfig(saved.at(0), 0);
            QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        }
        // Clears earlier notices, so the notice read at 754 comes only from the picker choice.
        hideNotice(home());

        const QStringList items = usePicker(choice);
        // Saved servers come in saved order, then a separator, the groups with member counts,
        // another separator, and Local last.
        QCOMPARE(items, (QStringList{startInSsh ? "✓a" : "a", "R&D", "cc", "-", "Group: web (2)", "Group: db (1)", "-",
                                     startInSsh ? "Local" : "✓Local"}));
        QCOMPARE(model()->isLocal(), local);
        QCOMPARE(modeSwitch()->isChecked(), local);
        QCOMPARE(shownServer(), label);
        QCOMPARE(shownNotice(home()), notice);
        QStringList runsOn;
        for (const SSHConfig &target : model()->runTargets())
            runsOn.append(target.name);
        QCOMPARE(runsOn, targets);
        // One server chosen is one selected server, as from the settings screen; a group is not.
        const bool oneServer = choice != QStringLiteral("Local") && !choice.startsWith(QStringLiteral("Group"));
        QCOMPARE(model()->selectedServer().has_value(), !choice.startsWith(QStringLiteral("Group")));
        if (oneServer)
            QCOMPARE(model()->selectedServer()->name, choice);

        // Reopening the picker must check what is now in use.
        QCOMPARE(checkedInPicker(), checked);
    }

    // Before any server is saved the picker says so and still offers Local.
    void pickerWithoutServers()
    {
        QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        // With nothing saved, the menu holds the placeholder, a separator and Local, and choosing
        // Local returns to Local mode.
        QCOMPARE(usePicker(QStringLiteral("Local")), (QStringList{"No saved servers", "-", "Local"}));
        QVERIFY(model()->isLocal());
    }

    // Several entries or a group chosen on the settings screen: the title bar reads "N servers"
    // or the group's name, and the picker checks what is in use.
    void severalServersFromTheSettingsScreen_data()
    {
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("checked");
        // The first row uses all three saved servers; the second uses the db group, whose only
        // member is R&D.
        QTest::addRow("Use selected") << false << "3 servers"
                                      << "3 SSH Servers Selected" << QStringList{"a", "R&D", "cc"};
        QTest::addRow("Use group") << true << "db"
                                   << "SSH Group (db) Selected" << QStringList{"Group: db (1)"};
    }
    void severalServersFromTheSettingsScreen()
    {
        QFETCH(bool, group);
        QFETCH(QString, label);
        QFETCH(QString, notice);
        QFETCH(QStringList, checked);
        QVERIFY(!QCoro::waitFor(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), savedServers())));
        QTest::mouseClick(modeSwitch(), Qt::LeftButton);
        QTest::mouseClick(titleButton("settingsButton"), Qt::LeftButton);
        auto *page = qobject_cast<SSHSettingsPage *>(m_app->currentScreen());
        QVERIFY(page);
        QTRY_VERIFY(!page->isLoading());
        if (group) {
            auto *choice = child<QComboBox>(page, QStringLiteral("groupChoice"));
            // The group list shows each group with its member count.
            choice->setCurrentIndex(choice->findText(QStringLiteral("db (1)")));
            QTest::mouseClick(child<QPushButton>(page, QStringLiteral("useGroupButton")), Qt::LeftButton);
        } else {
            // A click on entry 0 and a shift-click on entry 2 select the range 0 to 2, which is
            // all three saved servers.
            page->clickEntry(0, Qt::NoModifier);
            page->clickEntry(2, Qt::ShiftModifier);
            QTest::mouseClick(child<QPushButton>(page, QStringLiteral("useSelectedButton")), Qt::LeftButton);
        }
        QCOMPARE(m_app->currentScreen(), home());
        QCOMPARE(shownServer(), label);
        QCOMPARE(shownNotice(home()), notice);
        // Several servers or a group leave no single selected server.
        QCOMPARE(model()->selectedServer(), std::nullopt);
        QCOMPARE(checkedInPicker(), checked);
    }

    void backFromSettingsKeepsTheServerAndCallsNothing()
    {
        pickServerOnSettingsScreen(QStringLiteral("keep"));
        // Hides the notice from picking, so 826 can show that going back adds none.
        hideNotice(home());
        QTest::mouseClick(titleButton("settingsButton"), Qt::LeftButton);
        QVERIFY(qobject_cast<SSHSettingsPage *>(m_app->currentScreen()));
        QTest::mouseClick(m_app->currentScreen()->findChild<QToolButton *>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(m_app->currentScreen(), home());
        QCOMPARE(model()->selectedServer().value_or(SSHConfig{}).name, QStringLiteral("keep"));
        QCOMPARE(shownNotice(home()), QString());
    }

    void pushedScreensReturnToAnUnchangedMainScreen()
    {
        QLineEdit *field = home()->input()->commandField();
        // A local command is run so the log and the field both hold something that must survive
        // the round trips.
        QTest::keyClicks(field, QStringLiteral("echo kept"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000);
        const QString log = home()->log()->textView()->toPlainText();
        QVERIFY(log.contains(QStringLiteral("kept")));

        for (const char *button : {"historyButton", "settingsButton"}) {
            QToolButton *opener = titleButton(button);
            opener->setFocus();
            QTest::keyClick(opener, Qt::Key_Space);
            // The pushed screen is on the stack and hides the main screen.
            QCOMPARE(m_app->depth(), 2);
            QVERIFY(!home()->isVisible());
            // Esc leaves the pushed screen, and the focus comes back to where it was.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QCOMPARE(m_app->depth(), 1);
            QCOMPARE(m_app->currentScreen(), home());
            // Focus returns to the button that opened the screen.
            QCOMPARE(QApplication::focusWidget(), opener);
        }
        QCOMPARE(field->text(), QStringLiteral("echo kept"));
        QCOMPARE(home()->log()->textView()->toPlainText(), log);
    }

    void theRunningLineOffersCancel()
    {
        QLineEdit *field = home()->input()->commandField();
        // A command long enough to still be running while the test looks at the running line.
        QTest::keyClicks(field, QStringLiteral("sleep 30"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(home()->table()->runningText(), QStringLiteral("Running: sleep 30"));
        auto *cancel = home()->table()->findChild<QPushButton *>(QStringLiteral("cancelRun"));
        QVERIFY(cancel);
        QVERIFY(cancel->isVisible());
        // The Run button stays disabled for as long as a run is going.
        QVERIFY(!home()->input()->findChild<QPushButton *>(QStringLiteral("runButton"))->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000);
        QVERIFY(home()->log()->textView()->toPlainText().contains(QStringLiteral("Cancelled")));
        // After cancelling, the table shows its empty text and no grid.
        QVERIFY(home()->table()->isShowingEmptyText());
        QVERIFY(home()->input()->findChild<QPushButton *>(QStringLiteral("runButton"))->isEnabled());
    }

    // Esc on the main screen stops the run as Cancel does, wherever the focus is there. A dialog
    // or a pushed screen on top takes the first Esc for itself, and the run goes on.
    void escapeCancelsTheRun_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("firstEscCloses");
        QTest::addRow("command field") << "field" << false;
        QTest::addRow("title bar button") << "button" << false;
        QTest::addRow("run-mode switch") << "switch" << false;
        QTest::addRow("interval dialog open") << "dialog" << true;
        QTest::addRow("history screen on top") << "history" << true;
    }
    void escapeCancelsTheRun()
    {
        QFETCH(QString, where);
        QFETCH(bool, firstEscCloses);
        QLineEdit *field = home()->input()->commandField();
        QTest::keyClicks(field, QStringLiteral("sleep 30"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(model()->isRunning());

        // The "field" row keeps the focus in the command field, where the typing left it.
        if (where == "button")
            titleButton("settingsButton")->setFocus();
        else if (where == "switch")
            modeSwitch()->setFocus();
        if (where == "dialog") {
            // The watch button opens the interval dialog. It is activated so that the first Esc
            // goes to the dialog.
            QTest::mouseClick(home()->input()->findChild<QPushButton *>("watchButton"), Qt::LeftButton);
            IntervalDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = m_app->findChild<IntervalDialog *>()) && dialog->isVisible());
            dialog->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), dialog);
        } else if (where == "history") {
            QTest::mouseClick(titleButton("historyButton"), Qt::LeftButton);
            QCOMPARE(m_app->depth(), 2);
        }

        if (firstEscCloses) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // The dialog is either gone or hidden. The depth is 1 in both rows: the dialog was
            // never pushed, and the history screen has been popped.
            QTRY_VERIFY(!m_app->findChild<IntervalDialog *>() || !m_app->findChild<IntervalDialog *>()->isVisible());
            QCOMPARE(m_app->depth(), 1);
            // The window system gives the window back its activation once the dialog is gone.
            m_window->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), m_window.get());
            QVERIFY2(model()->isRunning(), "the first Esc closed what was on top, it did not stop the run");
            // Closing the interval dialog with Esc must not start a watch.
            QVERIFY(!model()->isWatching());
        }
        QWidget *focus = QApplication::focusWidget();
        // The focus must be on the main screen, so that the second Esc is the one that cancels.
        QVERIFY(focus && home()->isAncestorOf(focus));
        QTest::keyClick(focus, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000);
        QVERIFY(home()->log()->textView()->toPlainText().contains(QStringLiteral("Cancelled")));
        QVERIFY(home()->table()->isShowingEmptyText());
        QCOMPARE(m_app->depth(), 1);
    }

    // With no run going, Esc in the grid's find field still clears and closes it.
    void escapeClosesFindWhenNothingRuns()
    {
        // The C++ string passes the \n escapes through to printf, giving a NAME header over the
        // two rows sshd and cron.
        model()->commandText()->setText(QStringLiteral("printf NAME\\nsshd\\ncron\\n"));
        model()->executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning() && home()->findChild<DataGrid *>(), 20000);
        auto *grid = home()->findChild<DataGrid *>();
        home()->input()->commandField()->setFocus();
        // Ctrl+F from the command field opens the grid's find field and moves the focus there.
        QTest::keyClick(home()->input()->commandField(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(grid->findField()->hasFocus());
        QTest::keyClicks(grid->findField(), QStringLiteral("ssh"));
        // "ssh" matches only the sshd row. Esc then brings back both rows in the same grid.
        QCOMPARE(grid->model()->viewRowCount(), std::size_t{1});
        QTest::keyClick(grid->findField(), Qt::Key_Escape);
        QVERIFY(!grid->findField()->isVisible());
        QCOMPARE(grid->model()->viewRowCount(), std::size_t{2});
        QCOMPARE(home()->findChild<DataGrid *>(), grid);
    }

    void ctrlLFocusesTheCommandField()
    {
        QLineEdit *field = home()->input()->commandField();
        QTest::keyClicks(field, QStringLiteral("uptime"));
        titleButton("historyButton")->setFocus();
        // Ctrl+L pressed from another widget moves the focus to the field and selects all of its
        // text.
        QTest::keyClick(titleButton("historyButton"), Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->selectedText(), QStringLiteral("uptime"));

        // Not while another screen is on top: the field is not there to type in.
        QTest::mouseClick(titleButton("historyButton"), Qt::LeftButton);
        // While a pushed screen is on top, Ctrl+L leaves the focus inside that screen.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(m_app->currentScreen()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(m_app->currentScreen(), home());
    }

    void tabReachesEveryControlOfTheMainScreen()
    {
        QLineEdit *field = home()->input()->commandField();
        field->setFocus();
        QList<QWidget *> visited;
        // Twelve presses of Tab are enough for the focus to pass over every control in the list
        // below.
        for (int i = 0; i < 12; ++i) {
            visited.append(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget *control : QList<QWidget *>{modeSwitch(), titleButton("settingsButton"), titleButton("historyButton"),
                                                 field, home()->input()->findChild<QPushButton *>("runButton"),
                                                 home()->input()->findChild<QPushButton *>("watchButton"),
                                                 home()->input()->findChild<QCheckBox *>("showChanges"),
                                                 home()->log()->copyButton()})
            QVERIFY2(visited.contains(control), qPrintable(control->objectName()));
    }

    // With a result on screen the grid takes its place between the input bar and the log panel
    // in the tab order, and Tab leaves it for the log panel.
    void tabPassesThroughTheGridInScreenOrder()
    {
        // A command whose output fills the grid, so the grid joins the tab order.
        model()->commandText()->setText(QStringLiteral("ls -la /"));
        model()->executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning() && home()->findChild<DataGrid *>(), 20000);
        auto *grid = home()->findChild<DataGrid *>();
        // "Show changes" ends the input bar.
        auto *lastInput = home()->input()->findChild<QCheckBox *>("showChanges");
        lastInput->setFocus();
        QTest::keyClick(lastInput, Qt::Key_Tab);
        QVERIFY2(grid->isAncestorOf(QApplication::focusWidget()),
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(home()->log()->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(grid->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), lastInput);
    }

    void logPanelKeepsItsHeight()
    {
        // The log panel's height is fixed at kHeight. It keeps that height after the window
        // shrinks to 900 by 500, and it spans the main screen's full width.
        QCOMPARE(home()->log()->height(), TerminalLog::kHeight);
        m_window->resize(900, 500);
        QTRY_COMPARE(m_window->height(), 500);
        QCOMPARE(home()->log()->height(), TerminalLog::kHeight);
        QCOMPARE(home()->log()->width(), home()->width());
    }

    void followsTheDesktopAppearance()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        // A connection of its own, as a separate portal process would have.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
        QVERIFY(bus.isConnected());
        FakePortalSettings portal;
        portal.colorScheme = 1;
        QVERIFY(bus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
        // Registering the well-known name fails if another owner holds it. The object is then
        // removed and the test skipped.
        if (!bus.registerService("org.freedesktop.portal.Desktop")) {
            bus.unregisterObject("/org/freedesktop/portal/desktop");
            QSKIP("a desktop portal already runs on this bus");
        }
        // Removes the service and the object and disconnects on every way out of the test, failed
        // checks included.
        const auto unregister = qScopeGuard([&bus] {
            bus.unregisterService("org.freedesktop.portal.Desktop");
            bus.unregisterObject("/org/freedesktop/portal/desktop");
            QDBusConnection::disconnectFromBus("fake-portal");
        });

        // A shell started now asks the portal, and then follows its changes.
        cleanup();
        init();
        QTRY_VERIFY(m_app->isDark());
        // Lightness runs from 0 to 255, so 128 splits dark from light.
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
        // Scheme 2 switches to light and scheme 1 back to dark, both without a restart.
        portal.change(bus, 2);
        QTRY_VERIFY(!m_app->isDark());
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 128);
        portal.change(bus, 1);
        QTRY_VERIFY(m_app->isDark());
    }

    void themesAreSeededFromIndigoAndReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }

    void themesAreSeededFromIndigoAndReadable()
    {
        QFETCH(bool, dark);
        // Applies the theme directly, without going through the portal.
        m_app->applyTheme(dark);
        const QPalette palette = QApplication::palette();
        const ColorScheme &scheme = Theme::current();
        QCOMPARE(scheme.dark, dark);
        QCOMPARE(palette.color(QPalette::Window).lightness() < 128, dark);
        // The accent keeps the seed's hue (indigo, about 231 degrees).
        QVERIFY(std::abs(palette.color(QPalette::Highlight).hslHue() - Theme::seed().hslHue()) <= 12);
        // Each pair is text or a mark drawn on its background. They must reach 4.5:1, the WCAG
        // threshold for normal text, checked at 1068.
        const std::pair<const char *, std::pair<QColor, QColor>> pairs[] = {
            {"text on window", {palette.color(QPalette::WindowText), palette.color(QPalette::Window)}},
            {"text on base", {palette.color(QPalette::Text), palette.color(QPalette::Base)}},
            {"on primary", {scheme.onPrimary, scheme.primary}},
            {"tooltip", {palette.color(QPalette::ToolTipText), palette.color(QPalette::ToolTipBase)}},
            {"notice", {scheme.inverseOnSurface, scheme.inverseSurface}},
            {"danger button", {scheme.onDanger, scheme.danger}},
            {"log", {scheme.logText, scheme.logBackground}},
        };
        for (const auto &[what, colors] : pairs)
            QVERIFY2(contrast(colors.first, colors.second) >= 4.5, what);
        // Placeholder text only needs 3:1.
        QVERIFY(contrast(palette.color(QPalette::PlaceholderText), palette.color(QPalette::Base)) >= 3.0);
        // The favourite star, a non-text mark, on the command field and on the history lines.
        for (const QColor &surface : {palette.color(QPalette::Base), palette.color(QPalette::Window), scheme.surfaceContainerHigh})
            QVERIFY2(contrast(scheme.favorite, surface) >= 3.0, qPrintable(surface.name()));
    }
};

// Creates a full QApplication, which the widgets need.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
