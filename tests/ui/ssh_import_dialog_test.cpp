// "Import…": the dialog over a real ~/.ssh/config in the test's private HOME.

#include "ui/ssh_import_dialog.h"
#include "desktop_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

// Whether a thread of this process reads an ssh configuration (or, by that name, an inventory) now.
bool readingThreadRuns(const QByteArray &name = "ssh-config")
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readFile(tasks.filePath(task) + QStringLiteral("/comm")).trimmed() == name)
            return true;
    }
    return false;
}

QStringList texts(const QListWidget *list)
{
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown.append(list->item(i)->text());
    return shown;
}

} // namespace

class SshImportDialogTest : public QObject {
    Q_OBJECT

private:
    QString configPath() const { return QDir::homePath() + QStringLiteral("/.ssh/config"); }
    SshClientConfig::Context context() const { return {QDir::homePath(), QStringLiteral("me")}; }

private slots:
    void init() { QDir(QDir::homePath() + QStringLiteral("/.ssh")).removeRecursively(); }

    // Picks "Ansible inventory…" as a user does, and the file in its picker.
    void pickInventory(SshImportDialog &dialog, const QString &path)
    {
        auto *source = child<QComboBox>(&dialog, QStringLiteral("importSource"));
        source->setFocus();
        QTest::keyClick(source, Qt::Key_Down);
        QFileDialog *picker = nullptr;
        QTRY_VERIFY((picker = dialog.inventoryPicker()) && picker->isVisible());
        picker->selectFile(path);
        QMetaObject::invokeMethod(picker, "accept"); // protected in QFileDialog, a slot of QDialog
        QTRY_VERIFY(!dialog.isReading() && !dialog.inventoryPicker());
    }

    // The dialog shows at once that it reads; then hosts that ssh reaches through a proxy are
    // listed with the reason and cannot be chosen, the others can.
    void proxiedHostsCannotBeChosen()
    {
        QVERIFY(writeFile(configPath(), "Host web\n  HostName 10.0.0.2\n  User ops\n"
                                        "Host jumped\n  ProxyJump bastion\n"
                                        "Host c1\nHost c*\n  ProxyCommand nc %h %p\n"));
        QWidget window;
        SshImportDialog dialog(configPath(), context(), &window);
        auto *busy = child<QProgressBar>(&dialog, QStringLiteral("importBusy"));
        auto *confirm = child<QPushButton>(&dialog, QStringLiteral("importConfirmButton"));
        QVERIFY(dialog.isReading());
        QVERIFY(!busy->isHidden());
        QCOMPARE(dialog.list()->count(), 0);
        QVERIFY(!confirm->isEnabled());

        QTRY_VERIFY(!dialog.isReading());
        QVERIFY(busy->isHidden());
        QListWidget *list = dialog.list();
        QCOMPARE(list->count(), 3);
        QCOMPARE(list->item(0)->text(), QStringLiteral("web  —  ops@10.0.0.2:22"));
        QVERIFY(list->item(0)->flags() & Qt::ItemIsUserCheckable);
        const QStringList refused{"jumped: reached through ProxyJump bastion; Quorlen connects directly, so it is not imported",
                                  "c1: reached through ProxyCommand nc %h %p; Quorlen connects directly, so it is not imported"};
        for (int row : {1, 2}) {
            QListWidgetItem *item = list->item(row);
            QCOMPARE(item->text(), refused.at(row - 1));
            QCOMPARE(item->toolTip(), refused.at(row - 1));
            QVERIFY(!(item->flags() & (Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable)));
        }
        // Even checked by other means than a click, a host behind a proxy is not imported.
        for (int row : {1, 2})
            list->item(row)->setCheckState(Qt::Checked);
        QVERIFY(!confirm->isEnabled());
        list->item(0)->setCheckState(Qt::Checked);
        QVERIFY(confirm->isEnabled());
        const QList<SSHConfig> chosen = dialog.chosen();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().name, QStringLiteral("web"));
        QCOMPARE(chosen.first().host, QStringLiteral("10.0.0.2"));
    }

    void nothingToImport_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("source");
        QTest::addRow("every host behind a proxy") << QByteArray("Host a b\n  ProxyJump j\n") << "none of them can be imported";
        QTest::addRow("no concrete host") << QByteArray("Host *\n  User x\n") << "names no hosts without wildcards";
        QTest::addRow("a FIFO in place of the file") << QByteArray() << "names no hosts without wildcards";
    }
    void nothingToImport()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, source);
        if (config.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(configPath()).absolutePath()));
            QVERIFY(::mkfifo(QFile::encodeName(configPath()).constData(), 0600) == 0);
        } else {
            QVERIFY(writeFile(configPath(), config));
        }
        QWidget window;
        SshImportDialog dialog(configPath(), context(), &window);
        QTRY_VERIFY(!dialog.isReading());
        const QList<QLabel *> labels = dialog.findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [&](const QLabel *label) { return label->text().contains(source); }));
        if (config.isEmpty())
            QVERIFY(child<QLabel>(&dialog, QStringLiteral("importNotes"))->text().contains("it is a FIFO, not a regular file"));
    }

    // "Ansible inventory…": a picker for inventory files, then the inventory's hosts with their
    // groups; those it cannot import are listed with the reason, unselectable, and the notes of
    // the reading show below. "~/.ssh/config" lists that file's hosts again.
    void inventorySourceListsHostsWithGroups()
    {
        QVERIFY(writeFile(configPath(), "Host web\n  HostName 10.0.0.2\n"));
        const QString inventory = QDir::homePath() + QStringLiteral("/project/inventory.yml");
        QVERIFY(writeFile(inventory, "all:\n"
                                     "  children:\n"
                                     "    prod:\n"
                                     "      children:\n"
                                     "        web:\n"
                                     "          hosts:\n"
                                     "            web[1:2].example.com:\n"
                                     "              ansible_user: deploy\n"
                                     "              ansible_ssh_private_key_file: ~/.ssh/deploy\n"
                                     "            templated:\n"
                                     "              ansible_host: \"{{ ip }}\"\n"
                                     "    db:\n"
                                     "      hosts:\n"
                                     "        db1:\n"
                                     "          ansible_port: 2200\n"
                                     "          ansible_password: s3cret\n"));
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/project/host_vars")));
        QWidget window;
        SshImportDialog dialog(configPath(), context(), &window);
        dialog.show();
        QTRY_VERIFY(!dialog.isReading());
        QCOMPARE(texts(dialog.list()), QStringList{"web  —  me@10.0.0.2:22"});

        auto *source = child<QComboBox>(&dialog, QStringLiteral("importSource"));
        source->setFocus();
        QTest::keyClick(source, Qt::Key_Down);
        QFileDialog *picker = nullptr;
        QTRY_VERIFY((picker = dialog.inventoryPicker()) && picker->isVisible());
        QCOMPARE(picker->nameFilters().first(), QStringLiteral("Ansible inventories (hosts inventory *.ini *.yml *.yaml)"));
        QCOMPARE(picker->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(picker->directory().absolutePath(), SshImportDialog::inventoryFolder(context()));
        picker->selectFile(inventory);
        QMetaObject::invokeMethod(picker, "accept"); // protected in QFileDialog, a slot of QDialog
        QTRY_VERIFY(!dialog.isReading() && !dialog.inventoryPicker());

        const QString key = QDir::homePath() + QStringLiteral("/.ssh/deploy");
        const QString refused = QStringLiteral("templated: ansible_host is a template ({{ ip }}); Quorlen evaluates no "
                                               "templates, so it is not imported");
        QListWidget *list = dialog.list();
        QCOMPARE(texts(list), (QStringList{"web1.example.com  —  deploy@web1.example.com:22  (" + key + ")  [prod, web]",
                                           "web2.example.com  —  deploy@web2.example.com:22  (" + key + ")  [prod, web]",
                                           refused, "db1  —  me@db1:2200  [db]"}));
        QVERIFY(!(list->item(2)->flags() & (Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable)));
        QCOMPARE(list->item(2)->toolTip(), refused);
        const QString password = QStringLiteral("db1: the inventory holds a password for it (ansible_password); Quorlen "
                                                "does not import it: the entry logs in with keys");
        QCOMPARE(list->item(3)->toolTip(), password);
        QCOMPARE(child<QLabel>(&dialog, QStringLiteral("importNotes"))->text(),
                 QDir::homePath() + QStringLiteral("/project/host_vars is not read: the variables set there do not apply here\n") + password);
        QVERIFY(child<QLabel>(&dialog, QStringLiteral("importSourceText"))->text().contains(inventory));

        auto *confirm = child<QPushButton>(&dialog, QStringLiteral("importConfirmButton"));
        QVERIFY(!confirm->isEnabled());
        list->item(2)->setCheckState(Qt::Checked);
        QVERIFY(!confirm->isEnabled());
        list->item(1)->setCheckState(Qt::Checked);
        list->item(3)->setCheckState(Qt::Checked);
        QVERIFY(confirm->isEnabled());
        const QList<SSHConfig> chosen = dialog.chosen();
        QCOMPARE(chosen.size(), 2);
        QCOMPARE(chosen[0].name, QStringLiteral("web2.example.com"));
        QCOMPARE(chosen[0].groups, (QStringList{"prod", "web"}));
        QCOMPARE(chosen[0].identityFile, key);
        QCOMPARE(chosen[1].groups, QStringList{"db"});
        QVERIFY(chosen[1].usesKeys() && chosen[1].password.isEmpty());

        // Back to ~/.ssh/config: its hosts again, nothing checked.
        QTest::keyClick(source, Qt::Key_Up);
        QTRY_VERIFY(!dialog.isReading() && list->count() == 1);
        QCOMPARE(texts(list), QStringList{"web  —  me@10.0.0.2:22"});
        QVERIFY(dialog.chosen().isEmpty() && !confirm->isEnabled());
    }

    // A picker closed without a file leaves the listed source as it was.
    void closedPickerKeepsTheSource()
    {
        QVERIFY(writeFile(configPath(), "Host web\n"));
        QWidget window;
        SshImportDialog dialog(configPath(), context(), &window);
        dialog.show();
        QTRY_VERIFY(!dialog.isReading());
        auto *source = child<QComboBox>(&dialog, QStringLiteral("importSource"));
        source->setFocus();
        QTest::keyClick(source, Qt::Key_Down);
        QFileDialog *picker = nullptr;
        QTRY_VERIFY((picker = dialog.inventoryPicker()) && picker->isVisible());
        picker->reject();
        QTRY_VERIFY(!dialog.inventoryPicker());
        QCOMPARE(source->currentIndex(), 0);
        QCOMPARE(texts(dialog.list()), QStringList{"web  —  me@web:22"});
    }

    // A dynamic inventory is a program: the dialog says so and never starts it. Run by hand,
    // the script leaves its marker; chosen in the dialog, it does not.
    void dynamicInventoryIsNeverRun()
    {
        const QString script = QDir::homePath() + QStringLiteral("/ansible/ec2.py");
        const QString marker = QDir::homePath() + QStringLiteral("/ansible/ran");
        QVERIFY(writeFile(script, "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\necho '{\"all\": {\"hosts\": [\"h1\"]}}'\n"));
        QVERIFY(QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(QProcess::execute(script, {}), 0);
        QVERIFY(QFile::remove(marker));

        QWidget window;
        SshImportDialog dialog(configPath(), context(), &window);
        dialog.show();
        QTRY_VERIFY(!dialog.isReading());
        pickInventory(dialog, script);
        QCOMPARE(child<QLabel>(&dialog, QStringLiteral("importSourceText"))->text(),
                 script + QStringLiteral(" is a dynamic inventory script; Quorlen never runs it"));
        QCOMPARE(dialog.list()->count(), 0);
        QVERIFY(!child<QPushButton>(&dialog, QStringLiteral("importConfirmButton"))->isEnabled());
        QVERIFY(!QFile::exists(marker));
    }

    // Closing the window while a long inventory reading goes on stops it, as for ~/.ssh/config.
    void closingStopsTheInventoryReading()
    {
        // Each host in a group of its own at the foot of one long line of parents: every host
        // climbs the whole line.
        QByteArray text;
        const int groups = 10000;
        for (int i = 0; i < groups; ++i)
            text += "[g" + QByteArray::number(i + 1) + ":children]\ng" + QByteArray::number(i) + "\n[g" + QByteArray::number(i)
                    + "]\nh" + QByteArray::number(i) + "\n";
        const QString inventory = QDir::homePath() + QStringLiteral("/ansible/hosts");
        QVERIFY(writeFile(inventory, text));
        auto window = std::make_unique<QWidget>();
        auto *dialog = new SshImportDialog(configPath(), context(), window.get());
        QTRY_VERIFY(!dialog->isReading());
        dialog->readInventory(inventory);
        QTRY_VERIFY(readingThreadRuns("inventory"));
        QElapsedTimer timer;
        timer.start();
        window.reset();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!readingThreadRuns("inventory"));
    }

    // Closing the window while a long reading goes on stops it: the reading thread is gone when
    // the dialog is, and that takes moments, not the reading's minutes.
    void closingStopsTheReading()
    {
        // Every host is resolved against every wildcard block: minutes of work.
        QByteArray config;
        for (int i = 0; i < 20000; ++i)
            config += "Host h" + QByteArray::number(i) + "\nHost *x" + QByteArray::number(i) + "\n  Port 2\n";
        QVERIFY(writeFile(configPath(), config));
        auto window = std::make_unique<QWidget>();
        new SshImportDialog(configPath(), context(), window.get());
        QTRY_VERIFY(readingThreadRuns());
        QElapsedTimer timer;
        timer.start();
        window.reset();
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!readingThreadRuns());
    }
};

QTEST_MAIN(SshImportDialogTest)
#include "ssh_import_dialog_test.moc"
