// "Import…": the dialog over a real ~/.ssh/config in the test's private HOME.

#include "ui/ssh_import_dialog.h"
#include "desktop_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

namespace {

// Whether a thread of this process reads an ssh configuration now.
bool readingThreadRuns()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (readFile(tasks.filePath(task) + QStringLiteral("/comm")).trimmed() == "ssh-config")
            return true;
    }
    return false;
}

} // namespace

class SshImportDialogTest : public QObject {
    Q_OBJECT

private:
    QString configPath() const { return QDir::homePath() + QStringLiteral("/.ssh/config"); }
    SshClientConfig::Context context() const { return {QDir::homePath(), QStringLiteral("me")}; }

private slots:
    void init() { QDir(QDir::homePath() + QStringLiteral("/.ssh")).removeRecursively(); }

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
