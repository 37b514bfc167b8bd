// Whole runs of the view model in SSH mode against the test sshd: command line in; log text, rows,
// history file, command log and known_hosts out.

#include "await_task.h"
#include "models/credential_store.h"
#include "models/server_list.h"
#include "sshd_test_server.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoroTimer>

#include <algorithm>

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

// Answers as the window's dialog would, and counts the questions; with a delay, as a user who
// takes a moment, so that other servers' questions come while it is open.
class ScriptedPrompt : public PassphrasePrompt {
public:
    std::optional<Answer> answer;
    std::chrono::milliseconds delay{0};
    QStringList asked; // "server|key file"
    int open = 0;
    int mostOpen = 0;
    QCoro::Task<std::optional<Answer>> askPassphrase(QString serverName, QString keyFile) override
    {
        asked.append(serverName + '|' + keyFile);
        mostOpen = std::max(mostOpen, ++open);
        if (delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        --open;
        // A copy: g++ 12 moves from a member named in co_return.
        std::optional<Answer> given = answer;
        co_return given;
    }
};

// Accepts connections on loopback and never says a word.
class SilentServer : public QObject {
public:
    SilentServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    int port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// A loopback port where nothing listens.
int refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// Each server's part of a run's log, by name, as partLogStart cuts it.
QMap<QString, QString> logSections(const RunRecord &run)
{
    const QByteArray log = run.log.toUtf8();
    std::vector<std::pair<qsizetype, QString>> starts;
    for (std::size_t i = 0; i < run.parts.size(); ++i) {
        if (run.partLogStart[i] >= 0)
            starts.emplace_back(run.partLogStart[i], run.parts[i]->server->name);
    }
    std::sort(starts.begin(), starts.end());
    QMap<QString, QString> sections;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1].first - 1 : log.size(); // the "\n" between
        sections.insert(starts[i].second, QString::fromUtf8(log.mid(starts[i].first, end - starts[i].first)));
    }
    return sections;
}

// The servers of a run in the order they ended.
QStringList endOrder(const RunRecord &run)
{
    std::vector<std::shared_ptr<const RunRecord>> parts = run.parts;
    std::stable_sort(parts.begin(), parts.end(), [&](const auto &a, const auto &b) {
        return run.partLogStart[std::size_t(std::find(run.parts.begin(), run.parts.end(), a) - run.parts.begin())]
            < run.partLogStart[std::size_t(std::find(run.parts.begin(), run.parts.end(), b) - run.parts.begin())];
    });
    QStringList names;
    for (const auto &part : parts)
        names.append(part->server->name);
    return names;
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
    SSHConfig named(const QString &name, int port = 0) const
    {
        SSHConfig config = m_server->config(port);
        config.name = name;
        return config;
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

    // A password the server list could not read in time (a slow Secret Service) is read when the
    // run needs it, never sent empty.
    void unreadPasswordIsReadAtTheRun()
    {
        SSHConfig config = named(QStringLiteral("late"));
        const QList<std::pair<QString, QString>> items{{config.credentialKey(), config.password}};
        const CredentialStore::Failures stored = awaitTask(CredentialStore::write(items, QDeadlineTimer(std::chrono::seconds(10))));
        QVERIFY2(stored.ok(), qPrintable(stored.firstReason({config.credentialKey()})));
        config.password.clear();
        config.passwordUnread = true;
        CommandViewModel model;
        sshMode(model, config);
        model.commandText()->setText(QStringLiteral("echo read-late"));
        awaitTask(model.executeCommand());
        QVERIFY2(model.logText().contains(QStringLiteral("\nread-late\n")), qPrintable(model.logText()));
        const QStringList keys{config.credentialKey()};
        awaitTask(CredentialStore::remove(keys, QDeadlineTimer(std::chrono::seconds(10))));
    }

    // One command on several servers: the rows of those that answer arrive while a silent one
    // still holds the run, under a first column "Server", the outputs' columns merged; every
    // failure is listed with its server, and no server waits for another. The log holds each
    // server's output after ">> SSH NAME: COMMAND" in the order they ended, the command log a
    // line per server in that order, the history the command once.
    void severalServers()
    {
        qunsetenv("SSH_AUTH_SOCK");
        SilentServer silent;
        SSHConfig key = m_server->keyConfig(m_server->keyPath("id_ed25519"));
        key.name = QStringLiteral("key");
        SSHConfig wrong = named(QStringLiteral("wrong"));
        wrong.password = QStringLiteral("not-the-password-61e0");
        const QList<SSHConfig> servers{named(QStringLiteral("pw")), key, named(QStringLiteral("refused"), refusedPort()),
                                       named(QStringLiteral("silent"), silent.port()), wrong};
        CommandViewModel model;
        model.setHandshakeTimeout(std::chrono::seconds(6));
        model.setServerSelection(servers);
        model.toggleExecuteMode();
        const QString line = QStringLiteral("if [ \"${SSH_CONNECTION##* }\" = %1 ]; then printf 'A C\\n3 4\\n'; "
                                            "else printf 'A B\\n1 2\\n'; fi")
                                 .arg(m_server->portWithoutPassword);
        model.commandText()->setText(line);

        QElapsedTimer timer;
        timer.start();
        QCoro::Task<> run = model.executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(model.rows()->rowCount() == 2, 20000);
        QVERIFY2(model.isRunning(), "the silent server holds the run while the rows of the others show");
        awaitTask(std::move(run));
        QVERIFY2(timer.elapsed() < 6000 + 10000, qPrintable(QString::number(timer.elapsed())));

        const RunRecord &record = *model.latestRun();
        const std::vector<ParsedTable::Row> rows = {{{"Server", "pw"}, {"A", "1"}, {"B", "2"}, {"C", ""}},
                                                    {{"Server", "key"}, {"A", "3"}, {"B", ""}, {"C", "4"}}};
        QVERIFY(model.rows()->toRows() == rows);
        QCOMPARE(record.serversDone(), std::size_t(5));
        QCOMPARE(record.serversFailed(), std::size_t(3));
        QVERIFY(!record.failure);
        const QStringList failures{"", "", "✗ SSH Error: Cannot connect", "✗ SSH Error: Timed out connecting",
                                   "✗ SSH Error: Authentication failed: the server rejected the password"};
        for (std::size_t i = 0; i < record.parts.size(); ++i) {
            const RunRecord &part = *record.parts[i];
            QCOMPARE(part.server->name, servers[qsizetype(i)].name);
            QVERIFY(part.server->password.isEmpty());
            if (failures[qsizetype(i)].isEmpty())
                QVERIFY2(!part.failure && part.rows && part.rows->rowCount() == 1, qPrintable(part.failure.value_or("")));
            else
                QVERIFY2(part.failure && part.failure->startsWith(failures[qsizetype(i)]), qPrintable(part.failure.value_or("")));
        }
        // The dead ones did not hold up the others, the wrong password listed after the silent one.
        const QDateTime silentEnd = record.parts[3]->ended;
        for (std::size_t i : {0, 1, 2, 4})
            QVERIFY(record.parts[i]->ended < silentEnd);

        const QStringList order = endOrder(record);
        QCOMPARE(order.size(), 5);
        QCOMPARE(order.last(), QStringLiteral("silent"));
        const QMap<QString, QString> sections = logSections(record);
        QCOMPARE(sections.value("pw"), ">> SSH pw: " + line + "\n>> Original Output\nA B\n1 2\n\n>> Done.");
        QCOMPARE(sections.value("key"), ">> SSH key: " + line + "\n>> Original Output\nA C\n3 4\n\n>> Done.");
        QVERIFY2(sections.value("silent").startsWith(">> SSH silent: " + line + "\n>> Original Output\n✗ SSH Error: Timed out"),
                 qPrintable(sections.value("silent")));
        QVERIFY(sections.value("silent").endsWith("\n>> Done."));
        QCOMPARE(model.logText().count(QStringLiteral(">> SSH ")), 5);

        QStringList expected;
        for (const QString &name : order) {
            const RunRecord &part = **std::find_if(record.parts.begin(), record.parts.end(),
                                                   [&](const auto &p) { return p->server->name == name; });
            expected << (part.failure ? name + ": Error: " + *part.failure : name + ": " + line);
        }
        QCOMPARE(logEntries(), expected);
        QCOMPARE(historyInFile(), QStringList{line});
        for (const QByteArray &text : {model.logText().toUtf8(), readAll(FileUtils::commandLogFilePath())})
            QVERIFY(!text.contains(wrong.password.toUtf8()) && !text.contains(m_server->password.toUtf8()));
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(m_server->port), 0);

        // Aligned reads every server's output again; the servers stay first.
        QVERIFY(!awaitTask(model.setColumnMode(ColumnModes::Mode::aligned)));
        QTRY_COMPARE(model.latestRun()->columnMode, ColumnModes::Mode::aligned);
        QCOMPARE(model.rows()->columns(), (std::vector<std::string>{"Server", "A", "B", "C"}));
        QCOMPARE(model.rows()->rowCount(), std::size_t(2));
        QCOMPARE(model.latestRun()->parts[1]->columnMode, ColumnModes::Mode::aligned);
    }

    // Cancel stops the command on every server (the TERM request, as for one server).
    void cancelStopsEveryServer()
    {
        CommandViewModel model;
        model.setServerSelection({named(QStringLiteral("one")), named(QStringLiteral("two"))});
        model.toggleExecuteMode();
        const QString line = QStringLiteral("sleep 30; echo cancel-several");
        model.commandText()->setText(line);
        QCoro::Task<> run = model.executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->userProcesses("cancel-several").size() == 2, 20000);
        model.cancelRun();
        awaitTask(std::move(run));
        QCOMPARE(model.latestRun()->failure, std::optional<QString>("Cancelled"));
        for (const auto &part : model.latestRun()->parts)
            QCOMPARE(part->failure, std::optional<QString>("Cancelled"));
        QTRY_VERIFY_WITH_TIMEOUT(m_server->userProcesses("cancel-several").isEmpty(), 10000);
        QStringList logged = logEntries();
        logged.sort();
        QCOMPARE(logged, (QStringList{"one: Error: Cancelled", "two: Error: Cancelled"}));
        QVERIFY(model.history().history().isEmpty());
        QCOMPARE(SshdTestServer::connectionsOfThisProcessTo(m_server->port), 0);
    }

    // Servers that use one encrypted key ask for its passphrase once: one dialog at a time, and
    // its answer (or its refusal) serves every server waiting for that key.
    void passphraseAskedOnceForSeveralServers_data()
    {
        QTest::addColumn<bool>("declined");
        QTest::addRow("answered") << false;
        QTest::addRow("declined") << true;
    }
    void passphraseAskedOnceForSeveralServers()
    {
        QFETCH(bool, declined);
        qunsetenv("SSH_AUTH_SOCK");
        const QString keyFile = m_server->keyPath("id_rsa");
        QList<SSHConfig> servers;
        for (const auto &[name, port] : {std::pair{"k1", m_server->port}, std::pair{"k2", m_server->portWithoutPassword},
                                         std::pair{"k3", m_server->port}}) {
            SSHConfig config = m_server->keyConfig(keyFile);
            config.name = QString::fromLatin1(name);
            config.port = port;
            servers.append(config);
        }
        ScriptedPrompt prompt;
        if (!declined)
            prompt.answer = PassphrasePrompt::Answer{m_server->keyPassphrase, false};
        prompt.delay = std::chrono::milliseconds(500);
        CommandViewModel model;
        model.setPassphrasePrompt(&prompt);
        model.setServerSelection(servers);
        model.toggleExecuteMode();
        model.commandText()->setText(QStringLiteral("printf 'K\\nv\\n'"));
        awaitTask(model.executeCommand());
        QCOMPARE(prompt.asked.size(), 1);
        QCOMPARE(prompt.mostOpen, 1);
        QVERIFY(prompt.asked.first().endsWith('|' + keyFile));
        for (const auto &part : model.latestRun()->parts) {
            if (declined)
                QVERIFY2(part->failure && part->failure->contains("is protected by a passphrase"), qPrintable(part->failure.value_or("")));
            else
                QVERIFY2(!part->failure, qPrintable(part->failure.value_or("")));
        }
        QCOMPARE(model.rows()->rowCount(), std::size_t(declined ? 0 : 3));
    }
};

QTEST_GUILESS_MAIN(SshViewModelTest)
#include "ssh_view_model_test.moc"
