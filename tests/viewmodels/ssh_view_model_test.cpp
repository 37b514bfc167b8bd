// Whole runs of the view model in SSH mode against the test sshd: command line in; log text, rows,
// history file, command log and known_hosts out.

#include "await_task.h"
#include "models/credential_store.h"
#include "models/server_list.h"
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

// Answers as the window's dialog would, and counts the questions.
class ScriptedPrompt : public PassphrasePrompt {
public:
    std::optional<Answer> answer;
    QStringList asked; // "server|key file"
    QCoro::Task<std::optional<Answer>> askPassphrase(QString serverName, QString keyFile) override
    {
        asked.append(serverName + '|' + keyFile);
        // A copy: g++ 12 moves from a member named in co_return.
        std::optional<Answer> given = answer;
        co_return given;
    }
};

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

    // A key-login run whose key is encrypted asks the window once; the answer serves the rest of
    // the program's run, and is kept in the Secret Service only when the user says so. Each row:
    // the answer (none: declined), whether to keep it, and the start of the second run's output.
    void passphraseAskedOnce_data()
    {
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QString>("output");
        const QString right = m_server ? m_server->keyPassphrase : QString();
        QTest::addRow("right, for this run of the program") << std::optional(right) << false << "in\n";
        QTest::addRow("right, kept in the Secret Service") << std::optional(right) << true << "in\n";
        QTest::addRow("wrong") << std::optional<QString>("not-it") << false << "✗ SSH Error: The passphrase for the key ";
        QTest::addRow("declined") << std::optional<QString>() << false << "✗ SSH Error: The key ";
    }
    void passphraseAskedOnce()
    {
        QFETCH(std::optional<QString>, answer);
        QFETCH(bool, keep);
        QFETCH(QString, output);
        qunsetenv("SSH_AUTH_SOCK");
        const QString keyFile = m_server->keyPath("id_rsa");
        const SSHConfig config = m_server->keyConfig(keyFile);
        // The passphrase's own item, and the password item of the same user, host and port,
        // which a kept passphrase never touches.
        const QStringList key{config.passphraseKey(), config.credentialKey()};
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        QVERIFY(awaitTask(CredentialStore::remove(key, deadline)).ok());

        ScriptedPrompt prompt;
        if (answer)
            prompt.answer = PassphrasePrompt::Answer{*answer, keep};
        CommandViewModel model;
        model.setPassphrasePrompt(&prompt);
        sshMode(model, config);
        model.commandText()->setText(QStringLiteral("echo in"));
        awaitTask(model.executeCommand());
        QCOMPARE(prompt.asked, QStringList{config.name + '|' + keyFile});
        awaitTask(model.executeCommand());
        const QString shown = model.logText().section("\n>> Original Output\n", 1);
        QVERIFY2(shown.startsWith(output), qPrintable(model.logText()));
        // A right answer is not asked for again; after a wrong or declined one the next run asks.
        QCOMPARE(prompt.asked.size(), output == "in\n" ? 1 : 2);

        if (answer)
            QVERIFY(!model.logText().contains(*answer) && !readAll(FileUtils::commandLogFilePath()).contains(answer->toUtf8()));
        CredentialStore::Reading stored = awaitTask(CredentialStore::read(key, deadline));
        if (keep) {
            QTRY_VERIFY_WITH_TIMEOUT((stored = awaitTask(CredentialStore::read(key, deadline))).secrets.value(key.first()) == *answer, 10000);
            QCOMPARE(stored.secrets.keys(), QStringList{key.first()});
        } else {
            QVERIFY(stored.secrets.isEmpty());
        }
        QVERIFY(awaitTask(CredentialStore::remove(key, deadline)).ok());
    }

    // A password entry and a key-login entry of one user, host and port: a passphrase kept for
    // the key through the dialog gets an item of its own, and the password entry still logs in
    // with its password, also after the list is loaded anew.
    void keptPassphraseLeavesThePasswordOfItsServer()
    {
        qunsetenv("SSH_AUTH_SOCK");
        const SSHConfig password = m_server->config();
        SSHConfig key = m_server->config();
        key.name = QStringLiteral("test-key");
        key.password.clear();
        key.login = SSHConfig::Login::keys;
        key.identityFile = m_server->keyPath("id_rsa");
        const QStringList items{password.credentialKey(), key.passphraseKey()};
        const QDeadlineTimer deadline(std::chrono::seconds(10));
        QVERIFY(awaitTask(CredentialStore::remove(items, deadline)).ok());
        {
            ServerList list;
            awaitTask(list.load());
            list.append(password);
            QVERIFY(!awaitTask(list.append(key)).errorText());
        }

        ScriptedPrompt prompt;
        prompt.answer = PassphrasePrompt::Answer{m_server->keyPassphrase, true};
        CommandViewModel keyModel;
        keyModel.setPassphrasePrompt(&prompt);
        awaitTask(keyModel.servers()->load());
        keyModel.setSSHConfig(keyModel.servers()->entries().at(1), 1);
        keyModel.toggleExecuteMode();
        keyModel.commandText()->setText(QStringLiteral("echo with-key"));
        awaitTask(keyModel.executeCommand());
        QVERIFY2(keyModel.logText().contains("\nwith-key\n"), qPrintable(keyModel.logText()));
        CredentialStore::Reading stored;
        QTRY_VERIFY_WITH_TIMEOUT((stored = awaitTask(CredentialStore::read(items, deadline))).secrets.size() == 2, 10000);
        QCOMPARE(stored.secrets.value(password.credentialKey()), password.password);
        QCOMPARE(stored.secrets.value(key.passphraseKey()), m_server->keyPassphrase);

        CommandViewModel model;
        awaitTask(model.servers()->load());
        QCOMPARE(model.servers()->entries().at(0), password);
        model.setSSHConfig(model.servers()->entries().at(0), 0);
        model.toggleExecuteMode();
        model.commandText()->setText(QStringLiteral("echo with-password"));
        awaitTask(model.executeCommand());
        QVERIFY2(model.logText().contains("\nwith-password\n"), qPrintable(model.logText()));
        QVERIFY(awaitTask(CredentialStore::remove(items, deadline)).ok());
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
