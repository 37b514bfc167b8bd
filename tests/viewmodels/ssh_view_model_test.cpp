// Whole runs of the view model in SSH mode against the test sshd: command line in; log text, rows,
// history file, command log and known_hosts out.

#include "await_task.h"
#include "sshd_test_server.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry texts of the command log, "[timestamp] " taken off.
QStringList logEntries()
{
    static const QRegularExpression stamp(QStringLiteral(R"(^\[[-0-9T:.]+\] )"));
    QStringList entries;
    const QString log = QString::fromUtf8(readAll(FileUtils::commandLogFilePath()));
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        entries << QString(line).remove(stamp);
    return entries;
}

QStringList historyInFile()
{
    QStringList lines;
    const nlohmann::json json = nlohmann::json::parse(readAll(FileUtils::getHistoryFilePath()).toStdString(), nullptr, false);
    if (json.is_object() && json.contains("history"))
        for (const auto &line : json["history"])
            lines << QString::fromStdString(line.get<std::string>());
    return lines;
}

} // namespace

class SshViewModelTest : public QObject {
    Q_OBJECT

private:
    std::optional<SshdTestServer> m_server;

    void sshMode(CommandViewModel &model, const SSHConfig &config) const
    {
        model.setSSHConfig(config);
        model.toggleExecuteMode();
        QVERIFY(!model.isLocal());
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_server = SshdTestServer::load(&reason);
        if (!m_server)
            QSKIP(qPrintable(reason));
    }

    void init()
    {
        QDir(FileUtils::home() + QStringLiteral("/.ssh")).removeRecursively();
        QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively();
    }

    void remoteOutputBecomesRows()
    {
        CommandViewModel model;
        sshMode(model, m_server->config());
        const QString line = QStringLiteral("printf 'NAME SIZE\\nalpha 1\\nbeta 22\\n'");
        model.commandText()->setText(QStringLiteral("  ") + line + QStringLiteral("\t"));
        QSignalSpy changed(&model, &CommandViewModel::changed);

        awaitTask(model.executeCommand());

        QCOMPARE(changed.count(), 2);
        QCOMPARE(model.logText(),
                 ">> SSH: " + line + "\n>> Original Output\nNAME SIZE\nalpha 1\nbeta 22\n\n>> Done.");
        const std::vector<ParsedTable::Row> rows = {{{"NAME", "alpha"}, {"SIZE", "1"}}, {{"NAME", "beta"}, {"SIZE", "22"}}};
        QVERIFY(model.rows()->toRows() == rows);
        QVERIFY(!model.isRunning());
        QCOMPARE(historyInFile(), QStringList{line});
        QCOMPARE(logEntries(), QStringList{line});
        QCOMPARE(readAll(FileUtils::home() + QStringLiteral("/.ssh/known_hosts")), m_server->knownHostsLine() + '\n');
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(m_server->port), 0);
    }

    // An SSH failure is output: shown, recorded and logged as a run, with no password anywhere.
    void sshFailureIsOutput()
    {
        CommandViewModel model;
        SSHConfig config = m_server->config();
        config.password = QStringLiteral("not-the-password-8d1f");
        sshMode(model, config);
        model.commandText()->setText(QStringLiteral("uptime"));

        awaitTask(model.executeCommand());

        QVERIFY2(model.logText().startsWith(">> SSH: uptime\n>> Original Output\n✗ SSH Error: Authentication failed"),
                 qPrintable(model.logText()));
        QVERIFY(model.logText().endsWith("\n>> Done."));
        QVERIFY(model.rows()->empty());
        QCOMPARE(historyInFile(), QStringList{"uptime"});
        QCOMPARE(logEntries(), QStringList{"uptime"});
        for (const QByteArray &text : {model.logText().toUtf8(), readAll(FileUtils::commandLogFilePath()),
                                       readAll(FileUtils::getHistoryFilePath())}) {
            QVERIFY(!text.contains(config.password.toUtf8()));
        }
    }

    // Saving an edit of the selected server (a new password) reaches the very next run.
    void editedSelectionIsUsedAtOnce()
    {
        CommandViewModel model;
        SSHConfig stale = m_server->config();
        stale.password = QStringLiteral("not-the-password-5c2a");
        model.setSSHConfig(stale, 0);
        model.toggleExecuteMode();
        model.commandText()->setText(QStringLiteral("echo edited-selection"));
        awaitTask(model.executeCommand());
        QVERIFY2(model.logText().contains("✗ SSH Error: Authentication failed"), qPrintable(model.logText()));

        model.serverUpdated(0, stale, m_server->config());
        awaitTask(model.executeCommand());
        QCOMPARE(model.logText(), ">> SSH: echo edited-selection\n>> Original Output\nedited-selection\n\n>> Done.");
    }

    void cancelledRemoteRun()
    {
        CommandViewModel model;
        sshMode(model, m_server->config());
        const QString line = QStringLiteral("sleep 30; echo cancel-from-model");
        model.commandText()->setText(line);

        QCoro::Task<> run = model.executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->userProcesses("cancel-from-model").isEmpty(), 20000);
        QVERIFY(model.isRunning());
        model.cancelRun();
        awaitTask(std::move(run));

        QCOMPARE(model.logText(), ">> SSH: " + line + "\n✗ Error: Cancelled");
        QVERIFY(!model.isRunning());
        QVERIFY(model.history().history().isEmpty());
        QCOMPARE(logEntries(), QStringList{"Error: Cancelled"});
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(m_server->port), 0);
    }
};

QTEST_GUILESS_MAIN(SshViewModelTest)
#include "ssh_view_model_test.moc"
