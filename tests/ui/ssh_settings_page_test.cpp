// The SSH server settings screen over the real server list file in the test's HOME and the
// session's Secret Service.

#include "desktop_test_support.h"

#include "models/ssh_config.h"
#include "ui/ssh_import_dialog.h"
#include "ui/ssh_settings_page.h"
#include "viewmodels/command_view_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {
// Parses the server list file as JSON and returns its top-level array; content that does not parse
// as a JSON array yields an empty array, so size checks read as "no entries".
QJsonArray storedList()
{
    return QJsonDocument::fromJson(readFile(FileUtils::getSSHConfigFilePath())).array();
}

// Builds an entry by aggregate initialisation in member order name, host, user, password, port;
// members not listed, such as groups, keep their default values.
SSHConfig entry(const QString &name, const QString &host, const QString &user, const QString &password, qint64 port)
{
    return SSHConfig{name, host, user, password, port};
}
} // namespace

// Qt Test fixture whose private slots each drive the settings screen. All of them share one
// window, the page inside it and a view model that outlives reopenings. cleanup runs after each
// test function and after each data row.
class SSHSettingsPageTest : public QObject {
    Q_OBJECT

private:
    // Owns the top-level widget; the page is its child, so resetting or replacing this pointer
    // also destroys the page.
    std::unique_ptr<QWidget> m_window;
    // Non-owning; it points into m_window and is only valid until the window is replaced or the
    // page is deleted.
    SSHSettingsPage *m_page = nullptr;
    // Lives across openings, as the main screen's view model does.
    std::unique_ptr<CommandViewModel> m_model = std::make_unique<CommandViewModel>();
    // Each entry the page hands to its selection callback, in call order; openPage clears it, so
    // it reflects one opening only.
    QList<SSHConfig> m_selected;
    // How many times the current page emitted closeRequested; the window is not closed, so notices
    // and widgets can still be inspected afterwards.
    int m_closeRequests = 0;

    // Opens the screen over the given stored list (none: no file) and waits for it to load.
    void open(const std::optional<QList<SSHConfig>> &stored = std::nullopt)
    {
        QFile::remove(FileUtils::getSSHConfigFilePath());
        // Earlier tests' passwords go too: saving the empty list removes the program's items.
        QVERIFY(!QCoro::waitFor(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), {})));
        // The file written by the empty save goes again, so the no-list case really starts without
        // a file, as opensEmptyWithoutAFile and requiredFields check.
        QFile::remove(FileUtils::getSSHConfigFilePath());
        // A given list is written through the same saveAll the screen uses, so the file and the
        // credential store hold the entries the way a real save leaves them.
        if (stored)
            QVERIFY(!QCoro::waitFor(SSHConfig::saveAll(FileUtils::getSSHConfigFilePath(), *stored)));
        openPage(true);
    }
    // Builds a new window and page over the same m_model, so a second call acts as reopening the
    // screen while the view model's selection and setting carry over; waitForLoad false lets a
    // test act while the list is still loading.
    void openPage(bool waitForLoad)
    {
        // Assigning a new window deletes the previous one and the page it held.
        m_window = std::make_unique<QWidget>();
        m_selected.clear();
        m_closeRequests = 0;
        // As the main screen's callback: the entry and its position become the selection.
        m_page = new SSHSettingsPage(
            m_model.get(),
            [this](const SSHConfig &config, std::optional<qsizetype> position) {
                m_selected.append(config);
                // Passing the position along lets the model follow the selected entry through
                // later Updates and Deletes, as editsReachTheSelection and
                // deleteBeforeTheSelectionThenUpdateIt check.
                m_model->setSSHConfig(config, position);
            },
            m_window.get());
        // The signal is declared on Screen; here it is only counted.
        connect(m_page, &Screen::closeRequested, this, [this] { ++m_closeRequests; });
        auto *layout = new QVBoxLayout(m_window.get());
        layout->addWidget(m_page);
        // The buttons-in-view check in longEntriesKeepTheirButtonsInView measures against this
        // 1000 by 800 window.
        m_window->resize(1000, 800);
        m_window->show();
        // Visibility checks and clicks need a mapped window; the test fails here if it never
        // appears.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        if (waitForLoad)
            QTRY_VERIFY(!m_page->isLoading());
    }
    // Finds a line edit by object name made from the short name plus "Field", e.g. "host" gives
    // "hostField".
    QLineEdit *field(const char *name) const { return child<QLineEdit>(m_page, QString::fromLatin1(name) + "Field"); }
    // Text of the field's error label, e.g. "name" reads "nameError"; an empty string means the
    // field is not flagged.
    QString error(const char *name) const { return child<QLabel>(m_page, QString::fromLatin1(name) + "Error")->text(); }
    QPushButton *saveButton() const { return child<QPushButton>(m_page, QStringLiteral("saveButton")); }
    void fill(const QString &name, const QString &host, const QString &user, const QString &password = {},
              const QString &port = {})
    {
        // Each field is cleared and then typed key by key, so the page reacts as to a user; an
        // empty password or port leaves that field empty, and an empty port is saved as 22.
        const std::pair<const char *, QString> values[] = {
            {"name", name}, {"host", host}, {"user", user}, {"password", password}, {"port", port}};
        for (const auto &[fieldName, value] : values) {
            field(fieldName)->clear();
            QTest::keyClicks(field(fieldName), value);
        }
    }
    // Presses the save button and waits for the save that follows it.
    void save()
    {
        // The spy exists before the click, so a save that finishes during the click is still
        // counted.
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // Allows up to 30 seconds, since the save goes through the credential store as well as the
        // file.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        // The first emission's first argument is an optional error text; an empty optional means
        // the save reported no error.
        QCOMPARE(saved.first().first().value<std::optional<QString>>(), std::optional<QString>());
    }
    // Visible server tiles in on-screen order, top to bottom, so a row index matches what a user
    // sees; hidden tiles are skipped.
    QList<QWidget *> tiles() const
    {
        QList<QWidget *> shown;
        for (QWidget *tile : m_page->findChildren<QWidget *>(QStringLiteral("serverTile"))) {
            if (tile->isVisible())
                shown.append(tile);
        }
        // findChildren order follows object creation, not layout, hence the sort by vertical
        // position.
        std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        return shown;
    }
    void press(int row, const char *buttonName)
    {
        // value returns null for a row past the end, so a wrong row fails the check instead of
        // crashing.
        QWidget *tile = tiles().value(row);
        QVERIFY(tile);
        // The button is looked up by object name inside the tile, so press(1, "editButton") edits
        // the second entry shown.
        QTest::mouseClick(tile->findChild<QToolButton *>(QString::fromLatin1(buttonName)), Qt::LeftButton);
    }
    // A click on an entry's tile beside its box and buttons.
    void clickTile(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QWidget *tile = tiles().value(row);
        QVERIFY(tile);
        auto *name = tile->findChild<QLabel *>(QStringLiteral("serverName"));
        // The event goes to the tile itself at the spot where the name label sits, away from the
        // check box and tool buttons, so it counts as a click on the tile.
        QTest::mouseClick(tile, Qt::LeftButton, modifiers, name->mapTo(tile, name->rect().center()));
    }
    // Which entries are picked for "Use selected", as their boxes show it, top to bottom.
    QList<bool> picked() const
    {
        QList<bool> boxes;
        for (QWidget *tile : tiles())
            boxes.append(tile->findChild<QCheckBox *>(QStringLiteral("pickBox"))->isChecked());
        return boxes;
    }
    QPushButton *useSelectedButton() const { return child<QPushButton>(m_page, QStringLiteral("useSelectedButton")); }
    // Every entry here has user "ops", port 22 and a password of its own ("pw-web1" for "web1"),
    // so a mixed-up entry shows in comparisons.
    static SSHConfig grouped(const QString &name, const QString &host, const QStringList &groups)
    {
        SSHConfig config = entry(name, host, "ops", "pw-" + name, 22);
        config.groups = groups;
        return config;
    }
    // Which entries carry the "in use" mark, top to bottom.
    QList<bool> marked() const
    {
        // isVisible is true only when the label and all its parents are shown, so a hidden mark
        // reads false.
        QList<bool> marks;
        for (QWidget *tile : tiles())
            marks.append(tile->findChild<QLabel *>(QStringLiteral("inUseMark"))->isVisible());
        return marks;
    }
    QStringList shownTitles() const
    {
        QStringList titles;
        for (QWidget *tile : tiles())
            titles.append(tile->findChild<QLabel *>(QStringLiteral("serverName"))->text() + " " +
                          tile->findChild<QLabel *>(QStringLiteral("serverAddress"))->text());
        return titles;
    }

private slots:
    // Neither the file nor the credential store is reset here; open() does that at the start of
    // each test.
    void cleanup()
    {
        m_window.reset();
        m_page = nullptr;
        // A fresh model, so no selection, group or setting leaks into the next test or data row.
        m_model = std::make_unique<CommandViewModel>();
    }

    // "Connections at once" shows the view model's setting; an entered number (Enter, the
    // arrows), not each digit typed, is saved, and the next opening and the next start show it.
    // Saving servers writes no setting.
    void connectionsAtOnceIsSaved()
    {
        const QString settings = FileUtils::settingsFilePath();
        // Starting without a settings file gives the default value and lets the test prove that
        // saving a server writes no setting.
        QFile::remove(settings);
        open();
        auto *spin = child<QSpinBox>(m_page, QStringLiteral("connectionsAtOnce"));
        QVERIFY(spin && spin->isVisible());
        // 32 is the value shown without a stored setting; the allowed range is 1 to 256.
        QCOMPARE(spin->value(), 32);
        QCOMPARE(spin->minimum(), 1);
        QCOMPARE(spin->maximum(), 256);
        fill(QStringLiteral("web01"), QStringLiteral("192.168.1.10"), QStringLiteral("ops"));
        save();
        // Saving a server must not create the settings file.
        QVERIFY(!QFile::exists(settings));

        spin->setFocus();
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("12"));
        // Typed digits alone do not commit: the model still holds 32 until Return.
        QCOMPARE(m_model->connectionsAtOnce(), 32);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(m_model->connectionsAtOnce(), 12);
        // The file may be written after the event, hence the retry; the bytes are compact JSON
        // with the one key.
        QTRY_COMPARE(readFile(settings), QByteArray(R"({"connectionsAtOnce":12})"));
        // An arrow step commits at once: 12 becomes 13 and is written.
        QTest::keyClick(spin, Qt::Key_Up);
        QTRY_COMPARE(readFile(settings), QByteArray(R"({"connectionsAtOnce":13})"));

        // Reopening over the same model shows the committed 13.
        openPage(true);
        QCOMPARE(child<QSpinBox>(m_page, QStringLiteral("connectionsAtOnce"))->value(), 13);

        // A new start: the screen may open before the stored value is read; it shows the value
        // once read, and showing it writes nothing.
        CommandViewModel next;
        QWidget window;
        // An empty callback, since nothing is selected on this page.
        auto *page = new SSHSettingsPage(&next, {}, &window);
        auto *nextSpin = child<QSpinBox>(page, QStringLiteral("connectionsAtOnce"));
        // Before init has read the file the spin box shows the default 32.
        QCOMPARE(nextSpin->value(), 32);
        // The modification time is taken before init, so an unchanged time afterwards proves that
        // reading and showing the value wrote nothing.
        const QDateTime written = QFileInfo(settings).lastModified();
        // waitFor runs an event loop until init's coroutine finishes.
        QCoro::waitFor(next.init());
        QCOMPARE(nextSpin->value(), 13);
        QCOMPARE(readFile(settings), QByteArray(R"({"connectionsAtOnce":13})"));
        QCOMPARE(QFileInfo(settings).lastModified(), written);
    }

    void opensEmptyWithoutAFile()
    {
        open();
        QVERIFY(m_page->configs().isEmpty());
        QVERIFY(tiles().isEmpty());
        // On a fresh opening the port field is empty too; after a save it shows 22, as
        // createAddsAnEntryClearsTheFormAndSaves checks.
        for (const char *name : {"name", "host", "user", "password", "port"})
            QCOMPARE(field(name)->text(), QString());
        QCOMPARE(saveButton()->text(), QStringLiteral("Create"));
        // The password is masked while typed.
        QCOMPARE(field("password")->echoMode(), QLineEdit::Password);
    }

    void createAddsAnEntryClearsTheFormAndSaves()
    {
        open();
        fill("web01", "10.0.0.5", "admin", "s3cret");
        save();
        // The empty port field became 22.
        QCOMPARE(m_page->configs(), (QList<SSHConfig>{entry("web01", "10.0.0.5", "admin", "s3cret", 22)}));
        QCOMPARE(shownTitles(), QStringList{"web01 admin@10.0.0.5:22"});
        QCOMPARE(shownNotice(m_page), QStringLiteral("SSH Config Saved"));
        for (const char *name : {"name", "host", "user", "password"})
            QCOMPARE(field(name)->text(), QString());
        // After a save the form clears every field but port, which is refilled with 22.
        QCOMPARE(field("port")->text(), QStringLiteral("22"));
        QCOMPARE(saveButton()->text(), QStringLiteral("Create"));

        // The file holds no password; reopening brings it back from the credential store.
        const QJsonArray stored = storedList();
        QCOMPARE(stored.size(), 1);
        QVERIFY(!stored[0].toObject().contains("password"));
        // Reopening over the same file reads the password back from the credential store.
        openPage(true);
        QCOMPARE(m_page->configs(), (QList<SSHConfig>{entry("web01", "10.0.0.5", "admin", "s3cret", 22)}));
    }

    // Key login from the form: only such an entry carries "login" and "identityFile"; Edit
    // brings the choice back, and the password field asks for the key's passphrase instead.
    void keyLoginFromTheForm()
    {
        open();
        auto *login = child<QComboBox>(m_page, QStringLiteral("loginChoice"));
        QCOMPARE(login->currentText(), QStringLiteral("Password"));
        // With password login the identity file field is hidden.
        QVERIFY(!field("identityFile")->isVisible());
        fill("pw", "10.0.0.5", "admin", "s3cret");
        save();
        fill("keys", "10.0.0.6", "ops", "phrase");
        // fill leaves the login choice and identity file alone, so Keys is chosen after it.
        login->setCurrentIndex(login->findText("Keys"));
        QVERIFY(field("identityFile")->isVisible());
        // With key login the password field is announced as the key's passphrase.
        QCOMPARE(field("password")->accessibleName(), QStringLiteral("Passphrase"));
        // Spaces around the path are typed on purpose; the stored value is trimmed to
        // "~/.ssh/work".
        QTest::keyClicks(field("identityFile"), " ~/.ssh/work ");
        save();
        // Exact bytes: no entry stores a password, the password entry has no "login" or
        // "identityFile" key, and the key order is name, host, username, port, login,
        // identityFile.
        QCOMPARE(readFile(FileUtils::getSSHConfigFilePath()),
                 QByteArray(R"([{"name":"pw","host":"10.0.0.5","username":"admin","port":22},)"
                            R"({"name":"keys","host":"10.0.0.6","username":"ops","port":22,"login":"keys","identityFile":"~/.ssh/work"}])"));
        // A key-login entry's address gets " · keys" appended.
        QCOMPARE(shownTitles(), (QStringList{"pw admin@10.0.0.5:22", "keys ops@10.0.0.6:22 · keys"}));
        QCOMPARE(login->currentText(), QStringLiteral("Password")); // the form was cleared

        // Row 1 is the key entry; Edit loads its login choice, path and passphrase.
        press(1, "editButton");
        QCOMPARE(login->currentText(), QStringLiteral("Keys"));
        QCOMPARE(field("identityFile")->text(), QStringLiteral("~/.ssh/work"));
        QCOMPARE(field("password")->text(), QStringLiteral("phrase")); // from the Secret Service
        // Switched to password login, the passphrase does not stay to be sent as a password.
        login->setCurrentIndex(login->findText("Password"));
        // Switching to password login empties the field.
        QCOMPARE(field("password")->text(), QString());
        // Editing the password entry switches back and hides the identity file field again.
        press(0, "editButton");
        QCOMPARE(login->currentText(), QStringLiteral("Password"));
        QVERIFY(!field("identityFile")->isVisible());
    }

    // Import… lists the concrete hosts of ~/.ssh/config (with its Include), says which Match
    // block it skipped, and appends the checked ones with key login.
    void importFromSshConfig()
    {
        // Removing and recreating the directory keeps hosts left from earlier runs out of the
        // list.
        const QString ssh = QDir::homePath() + "/.ssh";
        QDir(ssh).removeRecursively();
        QVERIFY(QDir().mkpath(ssh + "/hosts"));
        QFile config(ssh + "/config");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("Include hosts/*\nHost web01\n  HostName 192.168.1.10\n  User admin\n"
                     "Host *.lan\n  User lan\nMatch user root\n  Port 1\nHost *\n  IdentityFile ~/.ssh/id_work\n");
        config.close();
        QFile included(ssh + "/hosts/db");
        QVERIFY(included.open(QIODevice::WriteOnly));
        // One Host line naming two hosts; both get port 2200 and user dba.
        included.write("Host db01 db02\n  Port 2200\n  User dba\n");
        included.close();

        // One existing entry, so imported ones are appended at indexes 1 and 2.
        open({{entry("old", "h", "u", "pw", 22)}});
        QTest::mouseClick(child<QPushButton>(m_page, QStringLiteral("importButton")), Qt::LeftButton);
        SshImportDialog *dialog = nullptr;
        // The assignment inside the condition is polled until the dialog exists as a child of the
        // page and is shown.
        QTRY_VERIFY((dialog = m_page->findChild<SshImportDialog *>()) && dialog->isVisible());
        // Reading the config finishes later; the list is read only after that.
        QTRY_VERIFY(!dialog->isReading());
        QListWidget *list = dialog->list();
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.append(list->item(i)->text().section("  ", 0, 0));
        QCOMPARE(shown, (QStringList{"db01", "db02", "web01"}));
        QVERIFY(child<QLabel>(dialog, QStringLiteral("importNotes"))->text().contains("Match user root skipped"));
        auto *confirm = child<QPushButton>(dialog, QStringLiteral("importConfirmButton"));
        // Confirm stays disabled while nothing is checked.
        QVERIFY(!confirm->isEnabled());
        // Items 1 and 2 are db02 and web01; db01 stays out.
        list->item(1)->setCheckState(Qt::Checked);
        list->item(2)->setCheckState(Qt::Checked);
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);

        QCOMPARE(m_page->configs().size(), 3);
        const SSHConfig db02 = m_page->configs().at(1);
        const SSHConfig web01 = m_page->configs().at(2);
        QCOMPARE(QStringList({db02.name, db02.host, db02.username, QString::number(db02.port), db02.identityFile}),
                 (QStringList{"db02", "db02", "dba", "2200", ssh + "/id_work"}));
        QCOMPARE(QStringList({web01.name, web01.host, web01.username, QString::number(web01.port)}),
                 (QStringList{"web01", "192.168.1.10", "admin", "22"}));
        QVERIFY(db02.usesKeys() && web01.usesKeys());
        const QJsonArray stored = storedList();
        QCOMPARE(stored.size(), 3);
        // The existing password entry stores no "login" key, the imported key entry stores "keys".
        QVERIFY(!stored[0].toObject().contains("login"));
        QCOMPARE(stored[2].toObject().value("login").toString(), QStringLiteral("keys"));
        QDir(ssh).removeRecursively();
    }

    // "Import…" from an Ansible inventory: its hosts are listed with their groups, and the
    // checked ones are appended with key login and their groups, stored with them.
    void importFromAnsibleInventory()
    {
        // With ~/.ssh gone the ssh config source lists nothing, so the wait below for a non-empty
        // list can only end once the inventory has been read.
        QDir(QDir::homePath() + "/.ssh").removeRecursively();
        const QString inventory = QDir::homePath() + "/ansible/hosts";
        // INI inventory: web[1:2] expands to web1 and web2 sharing an address and user, db1 sets
        // only a port, "local" uses a local connection, and prod:children makes web and db members
        // of prod.
        QVERIFY(writeFile(inventory, "[web]\nweb[1:2] ansible_host=10.0.0.1 ansible_user=deploy\n"
                                     "[db]\ndb1 ansible_port=2200\nlocal ansible_connection=local\n"
                                     "[prod:children]\nweb\ndb\n"));
        open({{entry("old", "h", "u", "pw", 22)}});
        QTest::mouseClick(child<QPushButton>(m_page, QStringLiteral("importButton")), Qt::LeftButton);
        SshImportDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = m_page->findChild<SshImportDialog *>()) && dialog->isVisible());
        QTRY_VERIFY(!dialog->isReading());
        auto *source = child<QComboBox>(dialog, QStringLiteral("importSource"));
        // The dialog starts on the ssh config source.
        QCOMPARE(source->currentText(), QStringLiteral("~/.ssh/config"));
        source->setFocus();
        // Moving to the next source opens the file picker for an inventory.
        QTest::keyClick(source, Qt::Key_Down);
        QFileDialog *picker = nullptr;
        QTRY_VERIFY((picker = dialog->inventoryPicker()) && picker->isVisible());
        picker->selectFile(inventory);
        QMetaObject::invokeMethod(picker, "accept"); // protected in QFileDialog, a slot of QDialog
        // Waits for the inventory to be read and listed.
        QTRY_VERIFY(!dialog->isReading() && dialog->list()->count() > 0);

        QListWidget *list = dialog->list();
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.append(list->item(i)->text());
        // Each host reads "name  —  user@host:port  [groups]", own group before parent; db1 has no
        // user or address, so it gets the local user and its name as host, and the
        // local-connection host is listed only as a note.
        QCOMPARE(shown, (QStringList{"web1  —  deploy@10.0.0.1:22  [web, prod]", "web2  —  deploy@10.0.0.1:22  [web, prod]",
                                     "db1  —  " + SshClientConfig::currentContext().localUser + "@db1:2200  [db, prod]",
                                     "local: ansible_connection is local; Quorlen connects over SSH only, so it is not imported"}));
        // Items 1 and 2 are web2 and db1.
        list->item(1)->setCheckState(Qt::Checked);
        list->item(2)->setCheckState(Qt::Checked);
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("importConfirmButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);

        QCOMPARE(m_page->configs().size(), 3);
        const SSHConfig web2 = m_page->configs().at(1);
        QCOMPARE(QStringList({web2.name, web2.host, web2.username, QString::number(web2.port)}),
                 (QStringList{"web2", "10.0.0.1", "deploy", "22"}));
        QVERIFY(web2.usesKeys());
        QCOMPARE(web2.groups, (QStringList{"web", "prod"}));
        QCOMPARE(m_page->configs().at(2).groups, (QStringList{"db", "prod"}));
        const QJsonArray stored = storedList();
        QCOMPARE(stored.size(), 3);
        // The existing entry has no groups, so its stored object has no "groups" key.
        QVERIFY(!stored[0].toObject().contains("groups"));
        QCOMPARE(stored[1].toObject().value("groups").toArray(), (QJsonArray{"web", "prod"}));
        // The model's group list is every group in first-appearance order over the list: web and
        // prod from web2, then db from db1.
        QCOMPARE(m_model->servers()->groups(), (QStringList{"web", "prod", "db"}));
    }

    // Edit puts the entry's groups into the form: an Update keeps them.
    void updateKeepsTheGroups()
    {
        SSHConfig grouped = entry("b", "h2", "u", "p2", 22);
        grouped.groups = QStringList{"web", "prod"};
        open(QList<SSHConfig>{entry("a", "h1", "u", "p1", 22), grouped});
        // Only the host is changed below; the groups come from the loaded entry.
        press(1, "editButton");
        field("host")->clear();
        QTest::keyClicks(field("host"), "h2-new");
        save();
        QCOMPARE(m_page->configs().at(1).host, QStringLiteral("h2-new"));
        QCOMPARE(m_page->configs().at(1).groups, (QStringList{"web", "prod"}));
        QCOMPARE(storedList().at(1).toObject().value("groups").toArray(), (QJsonArray{"web", "prod"}));
    }

    // Groups: names separated by commas, trimmed, without empty names and repeats; an entry
    // without them stores none. The list shows them under the address, and Edit shows them again.
    void groupsFromTheForm_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("groups");
        QTest::addRow("two") << "web,prod" << QStringList{"web", "prod"};
        // Parts are trimmed, empty parts dropped and the repeated "web" dropped, keeping
        // first-appearance order.
        QTest::addRow("spaces, empty parts and a repeat") << " web , , prod,web,  " << QStringList{"web", "prod"};
        // A space inside a name is kept.
        QTest::addRow("a name with a space") << "eu west, db" << QStringList{"eu west", "db"};
        QTest::addRow("commas only") << " , ," << QStringList();
        QTest::addRow("none") << "" << QStringList();
    }
    void groupsFromTheForm()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, groups);
        open();
        fill(QStringLiteral("web01"), QStringLiteral("192.168.1.10"), QStringLiteral("ops"));
        // fill leaves the groups field alone, so the groups are typed after it.
        QTest::keyClicks(field("groups"), typed);
        save();
        QCOMPARE(m_page->configs().at(0).groups, groups);
        QCOMPARE(field("groups")->text(), QString()); // the form is cleared
        const QJsonObject stored = storedList().at(0).toObject();
        // The "groups" key is written only for a non-empty list.
        QCOMPARE(stored.contains("groups"), !groups.isEmpty());
        if (!groups.isEmpty())
            QCOMPARE(stored.value("groups").toArray(), QJsonArray::fromStringList(groups));
        auto *shown = tiles().value(0)->findChild<QLabel *>(QStringLiteral("serverGroups"));
        // The groups label exists on the tile only when the entry has groups.
        QCOMPARE(shown != nullptr, !groups.isEmpty());
        if (shown) {
            QCOMPARE(shown->text(), groups.join(QStringLiteral(", ")));
            QVERIFY(shown->isVisible());
            // A larger y than the address label places the groups below it.
            QVERIFY(shown->y() > tiles().value(0)->findChild<QLabel *>(QStringLiteral("serverAddress"))->y());
        }
        press(0, "editButton");
        // Edit shows the cleaned-up groups joined by ", ", not the text as typed.
        QCOMPARE(field("groups")->text(), groups.join(QStringLiteral(", ")));
    }

    void requiredFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QStringList>("flagged");
        QTest::addRow("host empty") << "web" << "" << "root" << QStringList{"host"};
        QTest::addRow("all three empty") << "" << "" << "" << QStringList{"name", "host", "user"};
        QTest::addRow("name and user empty") << "" << "h" << "" << QStringList{"name", "user"};
    }

    void requiredFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QStringList, flagged);
        open();
        // Password and port are filled too, so a kept "pw" below shows that a rejected save leaves
        // the form as it was.
        fill(name, host, user, "pw", "2200");
        // A plain click, since no save follows a rejected form.
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        for (const char *fieldName : {"name", "host", "user"})
            QCOMPARE(error(fieldName), flagged.contains(fieldName) ? QStringLiteral("Required") : QString());
        QVERIFY(m_page->configs().isEmpty());
        QCOMPARE(field("password")->text(), QStringLiteral("pw"));
        // open() removed the file, and a rejected save creates none.
        QVERIFY(!QFile::exists(FileUtils::getSSHConfigFilePath()));

        // Spaces are not empty, and the marks go once the form is complete.
        fill(" ", " ", " ");
        save();
        // Single spaces pass the check and are stored as typed, not trimmed.
        QCOMPARE(m_page->configs(), (QList<SSHConfig>{entry(" ", " ", " ", "", 22)}));
        for (const char *fieldName : {"name", "host", "user"})
            QCOMPARE(error(fieldName), QString());
    }

    // Each case that does not read as a decimal 64-bit integer after trimming falls back to 22;
    // anything that does read is taken as is.
    void portRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("port");
        QTest::addRow("spaces around") << " 2222 " << qint64(2222);
        QTest::addRow("letters") << "ssh" << qint64(22);
        // -1 is returned unchanged: no port range is enforced.
        QTest::addRow("negative, no range check") << "-1" << qint64(-1);
        QTest::addRow("plus sign") << "+2200" << qint64(2200);
        QTest::addRow("empty") << "" << qint64(22);
        QTest::addRow("hexadecimal is not decimal") << "0x16" << qint64(22);
        QTest::addRow("fraction") << "22.5" << qint64(22);
        // One above the largest qint64 does not fit, so it falls back to 22.
        QTest::addRow("beyond 64 bits") << "9223372036854775808" << qint64(22);
        QTest::addRow("largest") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    }

    // parsePort is static, so these rows need no page.
    void portRules()
    {
        QFETCH(QString, text);
        QFETCH(qint64, port);
        QCOMPARE(SSHSettingsPage::parsePort(text), port);
    }

    void editUpdatesInPlaceAndClearAbandonsTheEdit()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "p1", 22), entry("b", "h2", "u", "p2", 2222),
                              entry("c", "h3", "u", "p3", 22)});
        // Row 1 is "b" with port 2222; Edit loads it and turns the save button into Update.
        press(1, "editButton");
        QCOMPARE(field("name")->text(), QStringLiteral("b"));
        QCOMPARE(field("password")->text(), QStringLiteral("p2"));
        QCOMPARE(field("port")->text(), QStringLiteral("2222"));
        QCOMPARE(saveButton()->text(), QStringLiteral("Update"));

        field("host")->clear();
        QTest::keyClicks(field("host"), "h2-new");
        // The Update replaces index 1 in place; the order of the list is kept.
        save();
        QCOMPARE(m_page->configs(), (QList<SSHConfig>{entry("a", "h1", "u", "p1", 22), entry("b", "h2-new", "u", "p2", 2222),
                                                      entry("c", "h3", "u", "p3", 22)}));
        QCOMPARE(saveButton()->text(), QStringLiteral("Create"));
        QCOMPARE(storedList().at(1).toObject().value("host").toString(), QStringLiteral("h2-new"));

        press(2, "editButton");
        // Clear abandons the edit without touching the list.
        QTest::mouseClick(child<QPushButton>(m_page, QStringLiteral("clearButton")), Qt::LeftButton);
        QCOMPARE(saveButton()->text(), QStringLiteral("Create"));
        QCOMPARE(field("name")->text(), QString());
        // As after a save, the cleared port field shows 22.
        QCOMPARE(field("port")->text(), QStringLiteral("22"));
        QCOMPARE(m_page->configs().size(), 3);
    }

    void deleteRemovesAtOnceAndSaves()
    {
        // Delete needs no confirmation and saves by itself.
        open(QList<SSHConfig>{entry("a", "h1", "u", "p", 22), entry("b", "h2", "u", "p", 22)});
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        press(0, "deleteButton");
        // Checked before waiting for the save: the tile goes at once.
        QCOMPARE(shownTitles(), QStringList{"b u@h2:22"});
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        QCOMPARE(shownNotice(m_page), QStringLiteral("SSH Config Saved"));
        QCOMPARE(storedList().size(), 1);
        QCOMPARE(storedList().at(0).toObject().value("name").toString(), QStringLiteral("b"));
    }

    // Delete while an entry is loaded into the form: Update must still replace the entry that
    // was loaded, and never another one.
    void deleteDuringAnEdit_data()
    {
        QTest::addColumn<int>("editRow");
        QTest::addColumn<int>("deleteRow");
        QTest::addColumn<QStringList>("namesAfterUpdate");
        QTest::addColumn<QString>("label");
        // Editing "c" at row 2, then deleting "a": "c" moves to index 1 and the Update still
        // replaces it, leaving b and edited.
        QTest::addRow("delete before the edited one") << 2 << 0 << QStringList{"b", "edited"} << "Update";
        // Deleting after the edited entry leaves its index unchanged.
        QTest::addRow("delete after the edited one") << 0 << 2 << QStringList{"edited", "b"} << "Update";
        // Deleting the entry being edited ends the edit; the button reads Create and the save
        // appends a new entry.
        QTest::addRow("delete the edited one") << 1 << 1 << QStringList{"a", "c", "edited"} << "Create";
    }

    void deleteDuringAnEdit()
    {
        QFETCH(int, editRow);
        QFETCH(int, deleteRow);
        QFETCH(QStringList, namesAfterUpdate);
        QFETCH(QString, label);
        // Empty passwords, since only names matter here.
        open(QList<SSHConfig>{entry("a", "h", "u", "", 22), entry("b", "h", "u", "", 22), entry("c", "h", "u", "", 22)});
        press(editRow, "editButton");
        press(deleteRow, "deleteButton");
        QCOMPARE(saveButton()->text(), label);

        fill("edited", "h", "u");
        save();
        QStringList names;
        for (const SSHConfig &config : m_page->configs())
            names.append(config.name);
        QCOMPARE(names, namesAfterUpdate);
    }

    // Identical entries are not merged: both tiles and both stored objects remain.
    void equalEntriesAreAllKept()
    {
        open();
        fill("twin", "h", "u", "p");
        save();
        fill("twin", "h", "u", "p");
        save();
        QCOMPARE(shownTitles(), (QStringList{"twin u@h:22", "twin u@h:22"}));
        QCOMPARE(storedList().size(), 2);
    }

    // Long names and hosts are cut with an ellipsis, so an entry's buttons stay on the screen.
    void longEntriesKeepTheirButtonsInView()
    {
        // 400 characters each, far wider than the 1000-pixel window.
        const QString name = QStringLiteral("name-").repeated(80);
        const QString host = QStringLiteral("host.").repeated(80);
        open(QList<SSHConfig>{entry(name, host, "ops", "pw", 22)});
        QWidget *tile = tiles().value(0);
        QVERIFY(tile);
        // The label still holds the full text; only its display is shortened.
        QCOMPARE(tile->findChild<QLabel *>(QStringLiteral("serverName"))->text(), name);
        QCOMPARE(tile->findChild<QLabel *>(QStringLiteral("serverAddress"))->text(), "ops@" + host + ":22");
        for (const char *button : {"connectButton", "editButton", "deleteButton"}) {
            auto *shown = tile->findChild<QToolButton *>(QString::fromLatin1(button));
            // The button's rectangle in window coordinates must lie wholly inside the window.
            const QRect area(shown->mapTo(m_window.get(), QPoint(0, 0)), shown->size());
            QVERIFY2(m_window->rect().contains(area), button);
        }
    }

    void connectHandsOverTheEntryAndWritesNothing()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u1", "p1", 22), entry("web01", "10.0.0.9", "ops", "pw", 2022)});
        // The file's bytes are kept to prove Connect writes nothing.
        const QByteArray before = readFile(FileUtils::getSSHConfigFilePath());
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        QWidget *tile = tiles().value(1);
        QCOMPARE(tile->findChild<QToolButton *>(QStringLiteral("connectButton"))->toolTip(),
                 QStringLiteral("Connect To This Server"));
        press(1, "connectButton");
        // The callback got the second entry exactly, password included.
        QCOMPARE(m_selected, (QList<SSHConfig>{entry("web01", "10.0.0.9", "ops", "pw", 2022)}));
        // Connect asks once for the screen to close.
        QCOMPARE(m_closeRequests, 1);
        QCOMPARE(saved.count(), 0);
        QCOMPARE(readFile(FileUtils::getSSHConfigFilePath()), before);
    }

    // Connect on one opening, then an Update or Delete on a later one: the view model's
    // selection is what Connect on the new entry would give, or nothing.
    void editsReachTheSelection_data()
    {
        QTest::addColumn<QString>("action"); // edit or delete, then the row
        QTest::addColumn<int>("row");
        QTest::addColumn<std::optional<SSHConfig>>("selected");
        // b as stored; edited is b with a new host, password and port.
        const SSHConfig b = entry("b", "h2", "u", "old", 22);
        const SSHConfig edited = entry("b", "h2-new", "u", "new", 2200);
        // Updating the selected entry carries the change into the selection.
        QTest::addRow("update of the selected entry") << "edit" << 1 << std::optional(edited);
        // Updating another entry leaves the selection b as it was.
        QTest::addRow("update of another entry") << "edit" << 0 << std::optional(b);
        // Deleting the selected entry clears the selection.
        QTest::addRow("delete of the selected entry") << "delete" << 1 << std::optional<SSHConfig>();
        // Deleting an entry after b does not move it, so the selection stays b.
        QTest::addRow("delete of an entry after it") << "delete" << 2 << std::optional(b);
    }

    void editsReachTheSelection()
    {
        QFETCH(QString, action);
        QFETCH(int, row);
        QFETCH(std::optional<SSHConfig>, selected);
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "old", 22),
                              entry("c", "h3", "u", "pc", 22)});
        // Connect on the first opening selects b at position 1 in the model, which outlives the
        // page.
        press(1, "connectButton");
        QCOMPARE(m_model->selectedServer(), std::optional(entry("b", "h2", "u", "old", 22)));

        // A later opening over the same model.
        openPage(true);
        QSignalSpy changed(m_model.get(), &CommandViewModel::changed);
        if (action == "edit") {
            press(row, "editButton");
            // The name is kept from the loaded entry; host, password and port change.
            fill(field("name")->text(), "h2-new", "u", "new", "2200");
            save();
        } else {
            QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
            press(row, "deleteButton");
            QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        }
        QCOMPARE(m_model->selectedServer(), selected);
        // changed is emitted once when the selection changes and not at all when it stays b.
        QCOMPARE(changed.count(), selected == std::optional(entry("b", "h2", "u", "old", 22)) ? 0 : 1);
        QCOMPARE(shownNotice(m_page), QStringLiteral("SSH Config Saved")); // and no other notice
    }

    // A delete before the selected entry moves it; a later Update of it still reaches the selection.
    void deleteBeforeTheSelectionThenUpdateIt()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "old", 22)});
        press(1, "connectButton");
        openPage(true);
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        // Deleting "a" moves the selected b from position 1 to 0.
        press(0, "deleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        // The model's position follows the move.
        QCOMPARE(m_model->selectedPosition(), std::optional<qsizetype>(0));
        press(0, "editButton");
        // Only the password changes; the Update at row 0 must still reach the selection.
        fill("b", "h2", "u", "new");
        save();
        QCOMPARE(m_model->selectedServer(), std::optional(entry("b", "h2", "u", "new", 22)));
    }

    // An entry created before the stored list has arrived must neither be lost nor make the
    // save overwrite the stored entries.
    void createWhileLoadingKeepsTheStoredEntries()
    {
        open(QList<SSHConfig>{entry("stored", "h1", "u1", "p1", 22)});
        // open() already loaded one page; this second opening does not wait, so it may still be
        // loading.
        openPage(false);
        // The test depends on timing and is skipped when the list arrived first.
        if (!m_page->isLoading())
            QSKIP("the list loaded before the form could be used");
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        fill("early", "h2", "u2", "p2");
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        // The stored entry comes first and the early one is appended after it.
        QCOMPARE(m_page->configs(), (QList<SSHConfig>{entry("stored", "h1", "u1", "p1", 22),
                                                      entry("early", "h2", "u2", "p2", 22)}));
        QCOMPARE(storedList().size(), 2);
    }

    void savingAfterTheScreenClosedShowsNoNotice()
    {
        open();
        fill("late", "h", "u", "p");
        // The click starts a save that ends after the page is scheduled for deletion.
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // The window is kept in a local, since m_page is not used after deleteLater.
        QWidget *host = m_window.get();
        m_page->deleteLater();
        // The retry runs the event loop: the deletion happens and the save still writes the entry.
        QTRY_COMPARE(storedList().size(), 1);
        // No notice appears on the window for a save that outlived its page.
        QCOMPARE(shownNotice(host), QString());
    }

    // Back hides the screen at once and deletes it later; a save ending in between stays silent.
    void savingAfterBackShowsNoNotice()
    {
        open();
        fill("late", "h", "u", "p");
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        QTest::mouseClick(saveButton(), Qt::LeftButton);
        // If the save finished during the click, there is nothing left to check.
        if (!saved.isEmpty())
            QSKIP("the save ended before the screen could be left");
        QTest::mouseClick(child<QToolButton>(m_page, QStringLiteral("backButton")), Qt::LeftButton);
        // Back asks to close once.
        QCOMPARE(m_closeRequests, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 30000);
        QCOMPARE(storedList().size(), 1);
        // The save finished after Back and put no notice on the window.
        QCOMPARE(shownNotice(m_window.get()), QString());
    }

    // A key-login entry of the same user, host and port as a password entry, typed without a
    // passphrase: the password entry keeps its stored password.
    void keyLoginForTheSameServerKeepsThePassword()
    {
        open();
        fill("prod", "db1", "root", "s3cret");
        save();
        auto *login = child<QComboBox>(m_page, QStringLiteral("loginChoice"));
        // The first save cleared the form to password login, so Keys is chosen again here.
        login->setCurrentIndex(login->findText("Keys"));
        // No passphrase is typed for the key entry.
        fill("prod-key", "db1", "root");
        save();
        openPage(true);
        QCOMPARE(m_page->configs().size(), 2);
        // The password entry keeps its stored password; the key entry with an empty passphrase did
        // not overwrite it.
        QCOMPARE(m_page->configs().at(0).password, QStringLiteral("s3cret"));
        QCOMPARE(m_page->configs().at(1).password, QString());
        press(0, "editButton");
        QCOMPARE(field("password")->text(), QStringLiteral("s3cret"));
    }

    // Two password entries of one user, host and port hold one stored password: the last one
    // saved wins, the other takes it too, and the notice says so.
    void sharedPasswordIsTheLastSaved()
    {
        open();
        fill("prod", "db1", "root", "first");
        save();
        fill("prod-2", "db1", "root", "second");
        save();
        // The second entry shares user, host and port 22 with the first, so its password replaced
        // the shared one and the notice names both.
        QCOMPARE(shownNotice(m_page), QStringLiteral("prod-2 shares its stored password with prod (root@db1:22); it was changed"));
        // The first entry's in-memory password changed too.
        QCOMPARE(m_page->configs().at(0).password, QStringLiteral("second"));

        // Saved again with the password they share: nothing to say.
        press(0, "editButton");
        // Saved unchanged: the form holds "second", the password both already share.
        save();
        QCOMPARE(shownNotice(m_page), QStringLiteral("SSH Config Saved"));
        openPage(true);
        // After reopening, both entries read the one stored password.
        QCOMPARE(m_page->configs().at(0).password, QStringLiteral("second"));
        QCOMPARE(m_page->configs().at(1).password, QStringLiteral("second"));
    }

    // The entry SSH mode uses carries an "in use" mark, which follows the selection through an
    // Update and goes with a Delete.
    void markShowsTheEntryInUse()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22),
                              entry("c", "h3", "u", "pc", 22)});
        // Nothing is in use before Connect.
        QCOMPARE(marked(), QList<bool>({false, false, false}));
        press(1, "connectButton");
        openPage(true);
        QCOMPARE(marked(), QList<bool>({false, true, false}));
        // The tile's accessible description carries the mark for screen readers.
        QCOMPARE(tiles().at(1)->accessibleDescription(), QStringLiteral("in use"));
        QCOMPARE(tiles().at(1)->findChild<QLabel *>(QStringLiteral("inUseMark"))->text(), QStringLiteral("in use"));

        press(1, "editButton");
        fill("b", "h2-new", "u", "pb");
        save();
        // The mark stays on row 1 after the Update changed its host.
        QCOMPARE(marked(), QList<bool>({false, true, false}));

        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        press(1, "deleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 1, 30000);
        // Two tiles remain and none is marked; the description goes with the mark.
        QCOMPARE(marked(), QList<bool>({false, false}));
        QCOMPARE(tiles().at(0)->accessibleDescription(), QString());
    }

    // Delete offers Undo in its notice: the entry goes back to its place with its password,
    // in use again when it was, and the list is saved.
    void deleteOffersUndo()
    {
        const QList<SSHConfig> stored{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22),
                                      entry("c", "h3", "u", "pc", 22)};
        open(stored);
        press(1, "connectButton");
        openPage(true);
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        press(1, "deleteButton");
        // Exactly one save so far, from the delete.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 30000);
        QCOMPARE(storedList().size(), 2);
        // Deleting the selected entry cleared the selection.
        QCOMPARE(m_model->selectedServer(), std::nullopt);
        QCOMPARE(shownNotice(m_page), QStringLiteral("SSH Config Saved"));
        // The notice bar found from the page carries the Undo action.
        QPushButton *undo = NoticeBar::find(m_page)->actionButton();
        QVERIFY(undo->isVisible());
        QCOMPARE(undo->text(), QStringLiteral("Undo"));
        QCOMPARE(undo->accessibleName(), QStringLiteral("Undo"));

        // Undo restores the list, selection and marks before any save finishes.
        QTest::mouseClick(undo, Qt::LeftButton);
        QCOMPARE(m_page->configs(), stored);
        QCOMPARE(m_model->selectedServer(), std::optional(stored.at(1)));
        QCOMPARE(m_model->selectedPosition(), std::optional<qsizetype>(1));
        QCOMPARE(marked(), QList<bool>({false, true, false}));
        // Undo starts a second save, which reports no error.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 2, 30000);
        QCOMPARE(saved.last().first().value<std::optional<QString>>(), std::optional<QString>());
        QCOMPARE(shownNotice(m_page), QStringLiteral("SSH Config Saved"));
        QVERIFY(!undo->isVisible()); // the save's notice has nothing to undo

        openPage(true);
        // The list read back matches, passwords included, so Undo also restored the deleted
        // entry's password in the store.
        QCOMPARE(m_page->configs(), stored); // the password came back with it
    }

    // Undo goes with the screen that offered it: the notice stays, without its button.
    void undoGoesWithTheScreen()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22)});
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        press(0, "deleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 30000);
        NoticeBar *bar = NoticeBar::find(m_page);
        QVERIFY(bar->actionButton()->isVisible());
        // The page is deleted directly, while the bar found from it is still used below.
        delete m_page;
        m_page = nullptr;
        // With the page gone its Undo button hides, while the notice text stays on the window.
        QVERIFY(!bar->actionButton()->isVisible());
        QCOMPARE(shownNotice(m_window.get()), QStringLiteral("SSH Config Saved"));
    }

    // Clicks on the tiles pick entries: alone one, with Ctrl one more or one less, with Shift the
    // run from the last one clicked. "Use selected" needs two; the form is never touched.
    void clicksPickEntries_data()
    {
        // Each row lists the tiles clicked in order, a modifier per click and the expected boxes
        // of the four entries.
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QList<int>>("modifiers"); // Qt::KeyboardModifiers per click
        QTest::addColumn<QList<bool>>("expected");
        // Modifiers are stored as ints and turned back into flags when clicked.
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::addRow("a click picks one")
            << QList<int>{2} << QList<int>{none} << QList<bool>{false, false, true, false};
        // A plain click on 3 drops the picks of 0 and 1.
        QTest::addRow("a click replaces the picks")
            << QList<int>{0, 1, 3} << QList<int>{none, ctrl, none} << QList<bool>{false, false, false, true};
        QTest::addRow("ctrl adds") << QList<int>{0, 2} << QList<int>{none, ctrl}
                                   << QList<bool>{true, false, true, false};
        // A second Ctrl click on 2 drops it again.
        QTest::addRow("ctrl drops again")
            << QList<int>{0, 2, 3, 2} << QList<int>{none, ctrl, ctrl, ctrl} << QList<bool>{true, false, false, true};
        // Shift on 3 after a plain click on 1 picks rows 1 to 3.
        QTest::addRow("shift picks the run")
            << QList<int>{1, 3} << QList<int>{none, shift} << QList<bool>{false, true, true, true};
        // The plain click on 3 sets the start; Shift on 0 picks 0 to 3, then Shift on 2 picks 2 to
        // 3 from the same start, so Shift clicks do not move it.
        QTest::addRow("shift upwards, then shorter from the same start")
            << QList<int>{3, 0, 2} << QList<int>{none, shift, shift} << QList<bool>{false, false, true, true};
        // With no earlier click, Shift acts as a plain click.
        QTest::addRow("shift without a click before")
            << QList<int>{2} << QList<int>{shift} << QList<bool>{false, false, true, false};
        // Ctrl on 2 sets the start and keeps 0; Ctrl with Shift on 3 adds 2 to 3 to the existing
        // picks.
        QTest::addRow("ctrl+shift adds the run")
            << QList<int>{0, 2, 3} << QList<int>{none, ctrl, ctrl | shift} << QList<bool>{true, false, true, true};
    }
    void clicksPickEntries()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QList<int>, modifiers);
        QFETCH(QList<bool>, expected);
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22),
                              entry("c", "h3", "u", "pc", 22), entry("d", "h4", "u", "pd", 22)});
        for (qsizetype i = 0; i < rows.size(); ++i)
            clickTile(rows.at(i), Qt::KeyboardModifiers(modifiers.at(i)));
        QCOMPARE(picked(), expected);
        // Use selected is enabled with two or more picks and disabled otherwise.
        QCOMPARE(useSelectedButton()->isEnabled(), expected.count(true) >= 2);
        QCOMPARE(field("name")->text(), QString());
        // Picking never loads an entry for editing.
        QCOMPARE(m_page->editingIndex(), std::nullopt);
        QVERIFY(m_selected.isEmpty());
        QCOMPARE(m_closeRequests, 0);
    }

    // "Use selected" makes the picked entries, in list order, what SSH runs go to; the title
    // reads "N servers", the screen closes, nothing is written, and the positions go with them:
    // a later Update of one of them reaches the selection.
    void useSelectedSelectsThePickedEntries()
    {
        const QList<SSHConfig> stored{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22),
                                      entry("c", "h3", "u", "pc", 2222)};
        open(stored);
        const QByteArray before = readFile(FileUtils::getSSHConfigFilePath());
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        QCOMPARE(useSelectedButton()->text(), QStringLiteral("Use selected"));
        QVERIFY(!useSelectedButton()->isEnabled());
        // Picked in the order 2, then 0; the model below gets them in list order 0, 2.
        clickTile(2);
        clickTile(0, Qt::ControlModifier);
        QTest::mouseClick(useSelectedButton(), Qt::LeftButton);
        QCOMPARE(m_model->selectedServers(), (QList<SSHConfig>{stored.at(0), stored.at(2)}));
        // Choosing several servers clears any single selection and group.
        QCOMPARE(m_model->selectedServer(), std::nullopt);
        QCOMPARE(m_model->selectedGroup(), std::nullopt);
        QCOMPARE(m_model->targetLabel(), QStringLiteral("2 servers"));
        QCOMPARE(m_model->runTargets(), (QList<SSHConfig>{stored.at(0), stored.at(2)}));
        QCOMPARE(m_closeRequests, 1);
        QVERIFY(m_selected.isEmpty()); // onSelect is for one entry
        // The notice shows on the window, since the page asked to close.
        QCOMPARE(shownNotice(m_window.get()), QStringLiteral("2 SSH Servers Selected"));
        QCOMPARE(saved.count(), 0);
        QCOMPARE(readFile(FileUtils::getSSHConfigFilePath()), before);

        openPage(true);
        // The chosen entries are marked as in use on the next opening.
        QCOMPARE(marked(), QList<bool>({true, false, true}));
        QCOMPARE(picked(), QList<bool>({false, false, false})); // each opening starts afresh
        press(2, "editButton");
        fill("c", "h3-new", "u", "pc", "2222");
        save();
        // An Update of c, still at position 2, is carried into the chosen servers in place.
        QCOMPARE(m_model->selectedServers(), (QList<SSHConfig>{stored.at(0), entry("c", "h3-new", "u", "pc", 2222)}));
    }

    // The boxes pick by keyboard as Ctrl clicks do, and "Use selected" takes Space.
    void boxesPickByKeyboard()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22),
                              entry("c", "h3", "u", "pc", 22)});
        // Space toggles the focused box: rows 1 and 2 on, row 0 on and then off again.
        for (int row : {1, 2, 0, 0}) {
            auto *box = tiles().value(row)->findChild<QCheckBox *>(QStringLiteral("pickBox"));
            // Each box is named "Select " plus its entry's name; the names a, b, c match rows 0 to
            // 2.
            QCOMPARE(box->accessibleName(), QStringLiteral("Select ") + QChar(u'a' + row));
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Space);
        }
        QCOMPARE(picked(), QList<bool>({false, true, true}));
        useSelectedButton()->setFocus();
        // Space on the focused button triggers it like a click.
        QTest::keyClick(useSelectedButton(), Qt::Key_Space);
        QCOMPARE(m_model->targetLabel(), QStringLiteral("2 servers"));
        QCOMPARE(m_closeRequests, 1);
    }

    // The picks stay on their entries when an entry before them is deleted, and when the
    // deletion is undone.
    void picksFollowTheirEntries()
    {
        const QList<SSHConfig> stored{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22),
                                      entry("c", "h3", "u", "pc", 22), entry("d", "h4", "u", "pd", 22)};
        open(stored);
        // Picks b and d.
        clickTile(1);
        clickTile(3, Qt::ControlModifier);
        QSignalSpy saved(m_page, &SSHSettingsPage::saveFinished);
        // Deleting a shifts b and d up; their picks move with them.
        press(0, "deleteButton");
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 30000);
        QCOMPARE(picked(), QList<bool>({true, false, true}));
        // Undo puts a back at index 0 and the picks return to b and d.
        QTest::mouseClick(NoticeBar::find(m_page)->actionButton(), Qt::LeftButton);
        QCOMPARE(picked(), QList<bool>({false, true, false, true}));
        // Deleting b removes its pick; only d stays picked, one pick, so Use selected is off.
        press(1, "deleteButton"); // a picked one goes with its pick
        QCOMPARE(picked(), QList<bool>({false, false, true}));
        QVERIFY(!useSelectedButton()->isEnabled());
        // Three saves: the delete, the Undo and the second delete.
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() >= 3, 30000);
    }

    // The groups of the list, with their member counts; "Use group" selects the chosen one, so
    // the title reads its name and runs go to its members as the list holds them at the time.
    void useGroupSelectsTheGroup()
    {
        // web1 is in web and prod, db1 in db and prod, solo in none, web2 in web.
        const QList<SSHConfig> stored{grouped("web1", "h1", {"web", "prod"}), grouped("db1", "h2", {"db", "prod"}),
                                      grouped("solo", "h3", {}), grouped("web2", "h4", {"web"})};
        open(stored);
        auto *choice = child<QComboBox>(m_page, QStringLiteral("groupChoice"));
        auto *useGroup = child<QPushButton>(m_page, QStringLiteral("useGroupButton"));
        QVERIFY(choice->isVisible() && useGroup->isVisible());
        QStringList items;
        for (int i = 0; i < choice->count(); ++i)
            items.append(choice->itemText(i));
        // Items read "group (members)" in first-appearance order; solo adds none.
        QCOMPARE(items, (QStringList{"web (2)", "prod (2)", "db (1)"}));
        choice->setCurrentIndex(choice->findText("prod (2)"));
        QTest::mouseClick(useGroup, Qt::LeftButton);
        // The group is chosen by its name without the count.
        QCOMPARE(m_model->selectedGroup(), std::optional<QString>("prod"));
        QVERIFY(m_model->selectedServers().isEmpty());
        QCOMPARE(m_model->selectedServer(), std::nullopt);
        QCOMPARE(m_model->targetLabel(), QStringLiteral("prod"));
        // Run targets are the group's members in list order.
        QCOMPARE(m_model->runTargets(), (QList<SSHConfig>{stored.at(0), stored.at(1)}));
        QCOMPARE(shownNotice(m_window.get()), QStringLiteral("SSH Group (prod) Selected"));
        QCOMPARE(m_closeRequests, 1);

        // A new member counts from the next run on, and the members carry the "in use" mark.
        openPage(true);
        // Members of the chosen group carry the mark on the next opening.
        QCOMPARE(marked(), QList<bool>({true, true, false, false}));
        fill("db2", "h5", "ops", "pw-db2");
        // setText suffices, since the page reads the field on save.
        child<QLineEdit>(m_page, QStringLiteral("groupsField"))->setText("prod");
        save();
        // Run targets are worked out from the current list, so the new member is added at the end.
        QCOMPARE(m_model->runTargets().size(), 3);
        QCOMPARE(m_model->runTargets().last().name, QStringLiteral("db2"));
        // The new member is marked as in use.
        QCOMPARE(marked(), QList<bool>({true, true, false, false, true}));
    }

    void noGroupsHidesTheGroupChoice()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22)});
        // With no groups in the list the group choice and its button are hidden.
        QVERIFY(!child<QComboBox>(m_page, QStringLiteral("groupChoice"))->isVisible());
        QVERIFY(!child<QPushButton>(m_page, QStringLiteral("useGroupButton"))->isVisible());
        // A group typed into the form shows at once.
        press(0, "editButton");
        child<QLineEdit>(m_page, QStringLiteral("groupsField"))->setText("lab");
        save();
        auto *choice = child<QComboBox>(m_page, QStringLiteral("groupChoice"));
        QVERIFY(choice->isVisible());
        // Saving an entry with a group shows the choice at once, with that group.
        QCOMPARE(choice->currentText(), QStringLiteral("lab (1)"));
    }

    // A single entry through Connect stays as it was: onSelect, one selected server, its name.
    void connectStillSelectsOne()
    {
        open(QList<SSHConfig>{entry("a", "h1", "u", "pa", 22), entry("b", "h2", "u", "pb", 22)});
        // Picks are made first; Connect on one entry ignores them.
        clickTile(0);
        clickTile(1, Qt::ControlModifier);
        press(1, "connectButton");
        QCOMPARE(m_selected, QList<SSHConfig>{entry("b", "h2", "u", "pb", 22)});
        QCOMPARE(m_model->selectedServer(), std::optional(entry("b", "h2", "u", "pb", 22)));
        // The title is the single entry's name.
        QCOMPARE(m_model->targetLabel(), QStringLiteral("b"));
        QCOMPARE(m_closeRequests, 1);
    }

    // A store that cannot be reached: the entry is written to the file all the same, and the
    // notice names the password that was not stored, and why. In a child without a session bus.
    void storeOutOfReachStillWritesTheFile()
    {
        // open() here removes the file and the stored passwords before the child starts over the
        // same HOME, so the child begins with an empty list.
        open();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This variable makes main run the other test class in the child.
        environment.insert(QStringLiteral("QUORLEN_STORE_OUT_OF_REACH"), QStringLiteral("1"));
        // The session bus address points at a socket path that nothing listens on, so the Secret
        // Service cannot be reached in the child.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + QDir::home().filePath(QStringLiteral("no-bus")));
        QProcess child;
        child.setProcessEnvironment(environment);
        // Merged output, so the failure message below includes the child's error output.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The same executable without arguments runs all of the child's tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60'000));
        const QByteArray output = child.readAll();
        // qExec returns the number of failed tests, so exit code 0 means all of them passed.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }
};

// Runs in the child that SSHSettingsPageTest::storeOutOfReachStillWritesTheFile starts.
class StoreOutOfReachPageTest : public QObject {
    Q_OBJECT

private slots:
    void createWritesTheFileAndTellsWhatWasNotStored()
    {
        CommandViewModel model;
        QWidget window;
        // The callback does nothing, since nothing is selected here.
        auto *page = new SSHSettingsPage(&model, [](const SSHConfig &, std::optional<qsizetype>) {}, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(page);
        window.resize(1000, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(!page->isLoading());
        // Full object names, since this class has no field helper.
        const std::pair<const char *, QString> values[] = {
            {"nameField", "web01"}, {"hostField", "10.0.0.5"}, {"userField", "admin"}, {"passwordField", "hunter2"}};
        for (const auto &[name, value] : values)
            QTest::keyClicks(child<QLineEdit>(page, QString::fromLatin1(name)), value);
        QSignalSpy saved(page, &SSHSettingsPage::saveFinished);
        QTest::mouseClick(child<QPushButton>(page, QStringLiteral("saveButton")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(saved.count() == 1, 30000);
        const QString notice = shownNotice(page);
        // Only the start is fixed; the reason after the colon depends on the bus error.
        QVERIFY2(notice.startsWith(QStringLiteral(
                     "SSH Config Saved, but the password of web01 could not be stored in the Secret Service: ")),
                 qPrintable(notice));
        // The notice never repeats the password itself.
        QVERIFY(!notice.contains(QStringLiteral("hunter2")));
        // The entry was written to the file although its password was not stored.
        QCOMPARE(storedList().size(), 1);
        QCOMPARE(storedList().at(0).toObject().value("name").toString(), QStringLiteral("web01"));
    }
};

// Chooses which test class runs: the child started by storeOutOfReachStillWritesTheFile runs the
// other one; QApplication is needed for widgets.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("QUORLEN_STORE_OUT_OF_REACH")) {
        StoreOutOfReachPageTest test;
        return QTest::qExec(&test, argc, argv);
    }
    SSHSettingsPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ssh_settings_page_test.moc"
