// A server list save killed at each of its steps, with the real file and Secret Service: at every
// point each entry in the file finds its password, and the next start's save leaves exactly the
// items of the file's entries and no temporary file. save_killer does the saving and the dying.

#include "models/credential_store.h"
#include "models/secret_record.h"
#include "models/ssh_config.h"
#include "secret_items.h"
#include "utils/file_utils.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <QCoroTask>

namespace {

const QString kService = CredentialStore::serviceName();

// The secret each entry of the scenarios holds, by name.
QString secretOf(const SSHConfig &config)
{
    if (config.usesKeys())
        return QStringLiteral("%1-passphrase").arg(config.name);
    return QStringLiteral("%1-password").arg(config.name);
}

struct Run {
    QProcess::ExitStatus status;
    int code;
    QByteArray output;
};

Run runKiller(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QStringLiteral(QUORLEN_SAVE_KILLER), arguments);
    if (!child.waitForFinished(60'000)) {
        child.kill();
        child.waitForFinished();
        return {QProcess::CrashExit, -1, "<no end within 60 s>"};
    }
    return {child.exitStatus(), child.exitCode(), child.readAllStandardOutput().trimmed() + child.readAllStandardError()};
}

} // namespace

class SaveKillTest : public QObject {
    Q_OBJECT

private:
    QString dataDir() const { return QFileInfo(FileUtils::getSSHConfigFilePath()).path(); }

    // Each entry of the file finds its secret in the store, as a load gives it.
    void everyEntryFindsItsSecret(const QString &when)
    {
        const QList<SSHConfig> loaded = QCoro::waitFor(SSHConfig::loadAll(FileUtils::getSSHConfigFilePath()));
        QVERIFY2(!loaded.isEmpty(), qPrintable(when));
        for (const SSHConfig &config : loaded)
            QVERIFY2(config.password == secretOf(config), qPrintable(when + ": " + config.name + " has " + config.password));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().interface()
                     && QDBusConnection::sessionBus().interface()->isServiceRegistered(
                         QStringLiteral("org.freedesktop.secrets")),
                 "no Secret Service on the session bus: run through scripts/run-tests.sh");
    }

    void killAtEveryStep_data()
    {
        QTest::addColumn<QStringList>("killPoints"); // the steps a kill must have met at least once
        QTest::addRow("key change") << QStringList{"storeWrite", "rename", "storeRemove"};
        QTest::addRow("delete") << QStringList{"rename", "storeRemove"};
        QTest::addRow("add") << QStringList{"storeWrite", "rename"};
        QTest::addRow("passphrase moved") << QStringList{"storeWrite", "rename", "storeRemove"};
    }

    void killAtEveryStep()
    {
        QFETCH(QStringList, killPoints);
        const QString scenario = QString::fromUtf8(QTest::currentDataTag());
        QStringList killedAt;
        for (int step = 1;; ++step) {
            QDir(dataDir()).removeRecursively();
            SecretItems::clear(kService);
            const Run seeded = runKiller({QStringLiteral("seed"), scenario});
            QVERIFY2(seeded.status == QProcess::NormalExit && seeded.code == 0, seeded.output.constData());

            const Run changed = runKiller({QStringLiteral("change"), scenario, QString::number(step)});
            const bool finished = changed.status == QProcess::NormalExit;
            QVERIFY2(finished ? changed.code == 0 : changed.output.size() > 0, changed.output.constData());
            const QString when = finished ? QStringLiteral("after the whole save")
                                          : QStringLiteral("killed before %1 (step %2)").arg(QString::fromUtf8(changed.output)).arg(step);
            if (!finished)
                killedAt.append(QString::fromUtf8(changed.output));
            everyEntryFindsItsSecret(when);
            if (QTest::currentTestFailed())
                return;

            // The next start: loads, saves, and cleans up what the kill left.
            const Run resaved = runKiller({QStringLiteral("resave")});
            QVERIFY2(resaved.status == QProcess::NormalExit && resaved.code == 0, resaved.output.constData());
            const QList<SSHConfig> loaded = QCoro::waitFor(SSHConfig::loadAll(FileUtils::getSSHConfigFilePath()));
            QMap<QString, QString> items;
            for (const SSHConfig &config : loaded)
                items.insert(config.secretKey(), secretOf(config));
            QVERIFY2(SecretItems::list(kService) == items, qPrintable(when + ": stray or missing items after the next save"));
            QStringList files = QDir(dataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            files.removeAll(QStringLiteral("ssh_config.store.json"));
            QVERIFY2(files == QStringList{QStringLiteral("ssh_config.json")}, qPrintable(when + ": " + files.join(", ")));
            QCOMPARE(QCoro::waitFor(SecretRecord::read(FileUtils::getSSHConfigFilePath())).pending, QSet<QString>());
            if (finished)
                break;
        }
        for (const QString &point : std::as_const(killPoints))
            QVERIFY2(killedAt.contains(point), qPrintable(point + " never met in " + killedAt.join(", ")));
    }
};

QTEST_GUILESS_MAIN(SaveKillTest)
#include "save_kill_test.moc"
