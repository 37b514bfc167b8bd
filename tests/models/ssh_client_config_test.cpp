// The user's ssh client configuration as the import and quorlen-table --server read it: real
// files with Includes in a temporary home.

#include "models/ssh_client_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// alias|hostName|user|port|identityFile
QString shown(const SshClientConfig::Host &host)
{
    return QStringList{host.alias, host.hostName, host.user, QString::number(host.port), host.identityFile}.join('|');
}

} // namespace

class SshClientConfigTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    SshClientConfig::Context context() const { return {m_home.path(), QStringLiteral("me")}; }
    QString sshDir() const { return m_home.path() + QStringLiteral("/.ssh"); }

    // A configuration with aliases, an Include at the top (glob, relative to ~/.ssh) and one
    // inside a Host block, a wildcard, a negation and a Match block.
    SshClientConfig sample()
    {
        write(sshDir() + "/config",
              "# servers\n"
              "Include conf.d/*.conf\n"
              "Host web01 web01-alt\n"
              "    HostName 192.168.1.10\n"
              "    User admin\n"
              "    Port 2222\n"
              "    IdentityFile ~/.ssh/web_key\n"
              "    IdentityFile ~/.ssh/second_key\n"
              "Host=db\n"
              "    HostName = %h.internal.example\n"
              "    IdentityFile \"%d/keys/db %r@%h\"\n"
              "Host app\n"
              "    Include app.conf\n"
              "Host *.example !bad.example\n"
              "    User wild\n"
              "Match host db exec \"true\"\n"
              "    User matched\n"
              "    Port 1\n"
              "Host *\n"
              "    port 22\n"
              "    USER fallback\n");
        // Included before the web01 block, so its values come first.
        write(sshDir() + "/conf.d/10-jump.conf",
              "Host jump\n"
              "  HostName jump.example\n"
              "  Port 2200\n"
              "  IdentityFile none\n"
              "Host web01\n"
              "  User early\n");
        write(sshDir() + "/conf.d/README", "Host not-included\n");
        write(sshDir() + "/app.conf", "Port 2022\nHostName app.example\n");
        return SshClientConfig::read(SshClientConfig::defaultPath(context()), context());
    }

private slots:
    void init() { QDir(sshDir()).removeRecursively(); }

    void aliasesAreTheConcreteHostNames()
    {
        const SshClientConfig config = sample();
        QCOMPARE(config.aliases(), (QStringList{"jump", "web01", "web01-alt", "db", "app"}));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("expected");
        const QString home = m_home.path();
        QTest::addRow("included block comes first, first value wins")
            << "web01" << "web01|192.168.1.10|early|2222|" + home + "/.ssh/web_key";
        QTest::addRow("second alias of the same block") << "web01-alt"
                                                          << "web01-alt|192.168.1.10|admin|2222|" + home + "/.ssh/web_key";
        QTest::addRow("tokens, quotes and = separators")
            << "db" << "db|db.internal.example|fallback|22|" + home + "/keys/db fallback@db.internal.example";
        QTest::addRow("Include inside a Host block applies to that host") << "app" << "app|app.example|fallback|2022|";
        QTest::addRow("IdentityFile none, Match skipped") << "jump" << "jump|jump.example|fallback|2200|";
        QTest::addRow("wildcard block for a name typed directly") << "x.example" << "x.example|x.example|wild|22|";
        QTest::addRow("negated pattern leaves the wildcard block out") << "bad.example" << "bad.example|bad.example|fallback|22|";
    }
    void resolve()
    {
        QFETCH(QString, alias);
        QFETCH(QString, expected);
        QCOMPARE(shown(sample().resolve(alias)), expected);
    }

    void notesNameTheSkippedMatchBlock()
    {
        const QStringList notes = sample().notes();
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().startsWith("config:16: Match host db exec true skipped"), qPrintable(notes.first()));
    }

    void withoutAFileOrValues()
    {
        const SshClientConfig none = SshClientConfig::read(sshDir() + "/config", context());
        QVERIFY(none.aliases().isEmpty() && none.notes().isEmpty());
        QCOMPARE(shown(none.resolve("plain")), QStringLiteral("plain|plain|me|22|"));
    }

    // An Include that includes itself stops at the nesting limit instead of looping.
    void includeLoopEnds()
    {
        write(sshDir() + "/config", "Host a\nInclude config\n");
        const SshClientConfig config = SshClientConfig::read(sshDir() + "/config", context());
        QCOMPARE(config.aliases(), QStringList{"a"});
        QVERIFY(!config.notes().filter("nested too deeply").isEmpty());
    }

    void entryUsesKeyLogin()
    {
        const SSHConfig entry = SshClientConfig::toEntry(sample().resolve("web01"));
        QCOMPARE(entry.name, QStringLiteral("web01"));
        QCOMPARE(entry.host, QStringLiteral("192.168.1.10"));
        QCOMPARE(entry.username, QStringLiteral("early"));
        QCOMPARE(entry.port, 2222);
        QVERIFY(entry.usesKeys());
        QCOMPARE(entry.identityFile, m_home.path() + "/.ssh/web_key");
        QVERIFY(entry.password.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SshClientConfigTest)
#include "ssh_client_config_test.moc"
