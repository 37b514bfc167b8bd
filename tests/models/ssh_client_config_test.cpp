// The user's ssh client configuration as the import and quorlen-table --server read it: real
// files with Includes in a temporary home.

#include "models/ssh_client_config.h"
#include "utils/cancellation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

// Files under ~/.ssh: the path and its content; "<fifo>" makes a FIFO, "<dir>" a directory.
using Files = QList<QPair<QString, QByteArray>>;
// Lets Files serve as the column type of the hostile-file cases.
Q_DECLARE_METATYPE(Files)

namespace {

void write(const QString &path, const QByteArray &text)
{
    // Creates any parent directories first, such as .ssh/conf.d for an included file.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Truncate replaces whatever an earlier case left there; a failed open ends the calling test
    // here.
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
    // One temporary home for the whole test object; init() clears only its .ssh directory between
    // cases.
    QTemporaryDir m_home;
    // The user "me" is what resolve falls back to when no User applies, as withoutAFileOrValues
    // shows.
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
        // README does not match *.conf, so not-included never becomes an alias.
        write(sshDir() + "/conf.d/README", "Host not-included\n");
        // app.conf has no Host line: when it is included inside the app block, its options apply
        // to app.
        write(sshDir() + "/app.conf", "Port 2022\nHostName app.example\n");
        // Read from the path that defaultPath gives for this context, which the cases compare
        // against files written under ~/.ssh.
        return SshClientConfig::read(SshClientConfig::defaultPath(context()), context());
    }

private slots:
    // Each case writes its own files, so the previous case's configuration must not remain.
    void init() { QDir(sshDir()).removeRecursively(); }

    void aliasesAreTheConcreteHostNames()
    {
        const SshClientConfig config = sample();
        // jump comes first because the Include sits above the web01 block. Wildcard and negated
        // patterns, and names from the skipped Match, are not aliases.
        QCOMPARE(config.aliases(), (QStringList{"jump", "web01", "web01-alt", "db", "app"}));
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("expected");
        const QString home = m_home.path();
        // User early comes from the included web01 block, which is read first; of the two
        // IdentityFile lines only the first is used, with ~ expanded to the home.
        QTest::addRow("included block comes first, first value wins")
            << "web01" << "web01|192.168.1.10|early|2222|" + home + "/.ssh/web_key";
        // The included block names only web01, so web01-alt gets the User admin of its own block.
        QTest::addRow("second alias of the same block") << "web01-alt"
                                                          << "web01-alt|192.168.1.10|admin|2222|" + home + "/.ssh/web_key";
        // %h becomes the alias db inside HostName, and in IdentityFile %d becomes the home, %r the
        // user and %h the resolved host name; the quotes keep the space.
        QTest::addRow("tokens, quotes and = separators")
            << "db" << "db|db.internal.example|fallback|22|" + home + "/keys/db fallback@db.internal.example";
        // Port 2022 comes from app.conf and wins over the later Host * port 22.
        QTest::addRow("Include inside a Host block applies to that host") << "app" << "app|app.example|fallback|2022|";
        // IdentityFile none leaves the identity file empty; the skipped Match block does not
        // supply User matched.
        QTest::addRow("IdentityFile none, Match skipped") << "jump" << "jump|jump.example|fallback|2200|";
        // x.example is no alias, but it matches *.example; with no HostName, the host name is the
        // typed name.
        QTest::addRow("wildcard block for a name typed directly") << "x.example" << "x.example|x.example|wild|22|";
        // bad.example matches *.example, but the negation excludes it, so only Host * applies.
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
        // init() removed .ssh, so there is no file at all to read.
        const SshClientConfig none = SshClientConfig::read(sshDir() + "/config", context());
        QVERIFY(none.aliases().isEmpty() && none.notes().isEmpty());
        // Defaults: the host name is the alias, the user comes from the context, and the port is
        // 22.
        QCOMPARE(shown(none.resolve("plain")), QStringLiteral("plain|plain|me|22|"));
    }

    // An Include that includes itself is skipped at once instead of looping.
    void includeLoopEnds()
    {
        // The Include is relative to ~/.ssh and names the file being read.
        write(sshDir() + "/config", "Host a\nInclude config\n");
        const SshClientConfig config = SshClientConfig::read(sshDir() + "/config", context());
        QCOMPARE(config.aliases(), QStringList{"a"});
        QVERIFY(!config.notes().filter("already being read (an Include loop)").isEmpty());
    }

    // Configurations that would hang or blow up a reader without limits: each is read in
    // moments, keeps what can be read and says what it skipped.
    void hostileFiles_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<QString>("note");
        // Each of the three self-includes is refused, and the note names the absolute path.
        QTest::addRow("the same file included three times over, by itself")
            << Files{{"config", "Host a\nInclude ~/.ssh/config ~/.ssh/config ~/.ssh/config\nHost b\n"}}
            << QStringList{"a", "b"} << "Include of " + sshDir() + "/config skipped: it is already being read";
        QTest::addRow("a loop through a second file")
            << Files{{"config", "Include other\nHost a\n"}, {"other", "Include config\nHost b\n"}}
            << QStringList{"b", "a"} << "other:1: Include of " + sshDir() + "/config skipped";

        Files chain{{"config", "Host h0\nInclude n1\n"}};
        QStringList chained{"h0"};
        // Builds config → n1 → … → n17, where each file defines one host and includes the next.
        for (int i = 1; i <= 17; ++i) {
            chain.append({QStringLiteral("n%1").arg(i), QStringLiteral("Host h%1\nInclude n%2\n").arg(i).arg(i + 1).toUtf8()});
            if (i <= SshClientConfig::kMaxIncludeDepth)
                chained.append(QStringLiteral("h%1").arg(i));
        }
        QTest::addRow("nested deeper than ssh allows") << chain << chained << "n16:2: Include nested too deeply, skipped";

        // Each level includes both files of the next: 2^17 readings of 32 distinct files.
        Files diamond{{"config", "Include d0a d0b\n"}};
        for (int i = 0; i < 16; ++i) {
            for (const char *side : {"a", "b"}) {
                diamond.append({QStringLiteral("d%1%2").arg(i).arg(side),
                                QStringLiteral("Host l%1%2\nInclude d%3a d%3b\n").arg(i).arg(side).arg(i + 1).toUtf8()});
            }
        }
        // The files read, depth first, until the limit: the configuration is the first.
        QStringList reached;
        // Counts the configuration itself as the first reading.
        int reads = 1;
        const std::function<void(int)> visit = [&](int level) {
            for (const char *side : {"a", "b"}) {
                // The files of level 16 are never written, so the walk stops there, or once
                // kMaxFiles readings are used up.
                if (level == 16 || reads == SshClientConfig::kMaxFiles)
                    return;
                ++reads;
                // Each reading adds its alias once, in first-seen order; repeated readings of the
                // same file add nothing new.
                if (const QString alias = QStringLiteral("l%1%2").arg(level).arg(side); !reached.contains(alias))
                    reached.append(alias);
                visit(level + 1);
            }
        };
        visit(0);
        QTest::addRow("a diamond of distinct files") << diamond << reached << "one reading takes at most 1024 files";

        // The note for an included FIFO gives its absolute path.
        QTest::addRow("an Include of a FIFO") << Files{{"config", "Include pipe\nHost a\n"}, {"pipe", "<fifo>"}}
                                              << QStringList{"a"} << sshDir() + "/pipe: cannot be read (it is a FIFO, not a regular file)";
        // When the configuration itself is a FIFO, nothing is read, and the note uses the
        // configuration's own name.
        QTest::addRow("the configuration itself a FIFO") << Files{{"config", "<fifo>"}} << QStringList()
                                                         << "config: cannot be read (it is a FIFO, not a regular file)";
        QTest::addRow("an Include of a directory") << Files{{"config", "Include conf.d\nHost a\n"}, {"conf.d", "<dir>"}}
                                                   << QStringList{"a"} << "conf.d: cannot be read (it is a directory, not a regular file)";
        // Each filler line is 81 bytes, a comment of 80 '#'.
        const QByteArray filler = QByteArray(80, '#') + '\n';
        // 17825792 / 81 gives 220071 lines, about 17 MiB, which is over the 16 MiB limit; Host b
        // after the Include is still read.
        QTest::addRow("more than 16 MiB of files")
            << Files{{"config", "Host a\nInclude big\nHost b\n"}, {"big", filler.repeated(17 * 1024 * 1024 / filler.size()) + "Host big\n"}}
            << QStringList{"a", "b"} << "big: not read, and no file after it: one reading takes at most 16 MiB";
    }
    void hostileFiles()
    {
        QFETCH(Files, files);
        QFETCH(QStringList, aliases);
        QFETCH(QString, note);
        // Each pair becomes a FIFO, a directory or a regular file under ~/.ssh.
        for (const auto &[name, content] : files) {
            const QString path = sshDir() + '/' + name;
            if (content == "<fifo>") {
                QDir().mkpath(sshDir());
                // Creates the FIFO with mode 0600 and no writer.
                QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
            } else if (content == "<dir>") {
                QVERIFY(QDir().mkpath(path));
            } else {
                write(path, content);
            }
        }
        QElapsedTimer timer;
        timer.start();
        const SshClientConfig config = SshClientConfig::read(sshDir() + "/config", context());
        // A reading must end within 15 seconds, or the elapsed milliseconds are shown.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QStringList found = config.aliases();
        // Both lists are sorted, because these cases do not check the order of the aliases.
        found.sort();
        aliases.sort();
        QCOMPARE(found, aliases);
        QVERIFY2(!config.notes().filter(note).isEmpty(), qPrintable(config.notes().join('\n')));
        // The notes stay within kMaxNotes plus at most two more.
        QVERIFY(config.notes().size() <= SshClientConfig::kMaxNotes + 2);
    }

    // Import never changes where a connection goes: each row gives the configuration, a file it
    // may include (~/.ssh/more.conf), and what ssh would reach the host "web" through.
    void proxies_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QByteArray>("included");
        // The expected proxy text; empty means that ssh would connect directly.
        QTest::addColumn<QString>("proxy");
        QTest::addRow("none given") << QByteArray("Host web\n  HostName 10.0.0.2\n") << QByteArray() << "";
        QTest::addRow("ProxyJump none") << QByteArray("Host web\n  ProxyJump none\n") << QByteArray() << "";
        QTest::addRow("ProxyJump a host") << QByteArray("Host web\n  ProxyJump bastion\n") << QByteArray()
                                          << "ProxyJump bastion";
        QTest::addRow("ProxyJump a chain") << QByteArray("Host web\n  ProxyJump=ops@jump1:2200,jump2\n") << QByteArray()
                                           << "ProxyJump ops@jump1:2200,jump2";
        // The rest of the line is kept whole, with %h and %p unexpanded.
        QTest::addRow("ProxyCommand, whole line") << QByteArray("Host web\n  ProxyCommand ssh -W %h:%p bastion\n") << QByteArray()
                                                  << "ProxyCommand ssh -W %h:%p bastion";
        QTest::addRow("ProxyCommand none") << QByteArray("Host web\n  ProxyCommand none\n") << QByteArray() << "";
        QTest::addRow("set in a Host * block") << QByteArray("Host web\n  User u\nHost *\n  ProxyJump bastion\n") << QByteArray()
                                               << "ProxyJump bastion";
        // Options before the first Host line apply to every host.
        QTest::addRow("set before any Host line") << QByteArray("ProxyJump bastion\nHost web\n") << QByteArray()
                                                  << "ProxyJump bastion";
        QTest::addRow("set in an included file") << QByteArray("Include more.conf\nHost web\n")
                                                 << QByteArray("Host web\n  ProxyCommand nc -X 5 -x proxy:1080 %h %p\n")
                                                 << "ProxyCommand nc -X 5 -x proxy:1080 %h %p";
        QTest::addRow("set in an Include inside the host's block")
            << QByteArray("Host web\n  Include more.conf\n") << QByteArray("ProxyJump bastion\n") << "ProxyJump bastion";
        // An Include inside the db block applies only to db, so web stays direct.
        QTest::addRow("an Include inside another host's block") << QByteArray("Host db\n  Include more.conf\nHost web\n")
                                                                << QByteArray("ProxyJump bastion\n") << "";
        QTest::addRow("a wildcard block that does not match") << QByteArray("Host *.lan\n  ProxyJump b\nHost web\n")
                                                              << QByteArray() << "";
        // Host * would match web, but !web excludes it.
        QTest::addRow("a negated name leaves the host out") << QByteArray("Host web\nHost * !web\n  ProxyJump b\n")
                                                            << QByteArray() << "";
        // Of ProxyJump and ProxyCommand, the first one seen decides, and a first "none" means
        // direct.
        QTest::addRow("the first of the two wins: ProxyJump none")
            << QByteArray("Host web\n  ProxyJump none\nHost *\n  ProxyCommand nc %h %p\n") << QByteArray() << "";
        QTest::addRow("the first of the two wins: ProxyCommand none")
            << QByteArray("Host web\n  ProxyCommand none\nHost *\n  ProxyJump bastion\n") << QByteArray() << "";
        QTest::addRow("the first of the two wins: ProxyCommand")
            << QByteArray("Host web\n  ProxyCommand nc %h %p\n  ProxyJump bastion\n") << QByteArray() << "ProxyCommand nc %h %p";
        // The skipped Match block is not applied, so web stays direct.
        QTest::addRow("a skipped Match block is not applied") << QByteArray("Host web\nMatch host web\n  ProxyJump bastion\n")
                                                              << QByteArray() << "";
    }
    void proxies()
    {
        QFETCH(QByteArray, config);
        QFETCH(QByteArray, included);
        QFETCH(QString, proxy);
        write(sshDir() + "/config", config);
        // more.conf is written only for the rows that give it content.
        if (!included.isEmpty())
            write(sshDir() + "/more.conf", included);
        const SshClientConfig read = SshClientConfig::read(sshDir() + "/config", context());
        // Every row defines a Host web line, so web must be an alias.
        QVERIFY(read.hasAlias("web"));
        const SshClientConfig::Host web = read.resolve("web");
        QCOMPARE(web.proxy, proxy);
        // A direct connection is exactly the case of an empty proxy.
        QCOMPARE(web.connectsDirectly(), proxy.isEmpty());
        if (!proxy.isEmpty())
            QCOMPARE(web.notImportedReason(), "web: reached through " + proxy + "; Quorlen connects directly, so it is not imported");
    }

    // A Match block that sets a proxy is not applied, but the notes say what ssh would do.
    void proxyInASkippedMatchBlockIsNoted()
    {
        write(sshDir() + "/config", "Host web\nMatch host web\n  ProxyJump bastion\n");
        const QStringList notes = SshClientConfig::read(sshDir() + "/config", context()).notes();
        // The note gives the line of ProxyJump (3) and the line of the skipped Match block (2).
        QVERIFY2(!notes.filter("config:3: the skipped Match block of config:2 sets ProxyJump").isEmpty(), qPrintable(notes.join('\n')));
    }

    void notesAreBounded()
    {
        QByteArray text;
        // Each Match line is skipped with one note, which gives ten notes more than kMaxNotes.
        for (int i = 0; i < SshClientConfig::kMaxNotes + 10; ++i)
            text += "Match user u" + QByteArray::number(i) + "\n";
        write(sshDir() + "/config", text);
        const QStringList notes = SshClientConfig::read(sshDir() + "/config", context()).notes();
        // kMaxNotes notes are kept, plus one line that counts the rest.
        QCOMPARE(notes.size(), SshClientConfig::kMaxNotes + 1);
        QCOMPARE(notes.last(), QStringLiteral("10 more notes not shown"));
    }

    // The reader works on a thread of its own, lists the hosts resolved (a bounded number of
    // them), and stops on its Cancellation.
    void readerListsHostsOffThread()
    {
        // Host * is not a concrete host, so jumped and the h hosts make kMaxListedHosts + 1 hosts,
        // one more than can be listed.
        QByteArray text = "Host *\n  User all\nHost jumped\n  ProxyJump bastion\n";
        for (int i = 0; i < SshClientConfigReader::kMaxListedHosts; ++i)
            text += "Host h" + QByteArray::number(i) + "\n";
        write(sshDir() + "/config", text);
        // The third argument asks for the hosts to be listed, as the listHosts column shows below.
        SshClientConfigReader reader(sshDir() + "/config", context(), true);
        // The reader is not finished right after construction; the reading runs off this thread.
        QVERIFY(!reader.isFinished());
        QSignalSpy finished(&reader, &SshClientConfigReader::finished);
        // Waits up to 30 seconds for the single finished signal.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QVERIFY(reader.isFinished() && !reader.config().wasCancelled());
        QCOMPARE(reader.hosts().size(), SshClientConfigReader::kMaxListedHosts);
        // Hosts are listed in file order, and jumped keeps its proxy text.
        QCOMPARE(reader.hosts().at(0).proxy, QStringLiteral("ProxyJump bastion"));
        // h0 gets the user "all" from the Host * block.
        QCOMPARE(shown(reader.hosts().at(1)), QStringLiteral("h0|h0|all|22|"));
        QVERIFY(reader.notes().contains(QStringLiteral("Only the first 10000 of the 10001 hosts are listed")));
    }

    void readerStopsOnItsCancellation_data()
    {
        QTest::addColumn<bool>("listHosts");
        QTest::addRow("listing") << true;
        QTest::addRow("not listing") << false;
    }
    void readerStopsOnItsCancellation()
    {
        QFETCH(bool, listHosts);
        write(sshDir() + "/config", "Host a\nHost b\n");
        const auto cancel = std::make_shared<Cancellation>();
        // The Cancellation is cancelled before the reader even starts.
        cancel->cancel();
        SshClientConfigReader reader(sshDir() + "/config", context(), listHosts, cancel);
        QSignalSpy finished(&reader, &SshClientConfigReader::finished);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QVERIFY(reader.config().wasCancelled());
        // A cancelled reading yields no aliases and no hosts, whether or not hosts are listed.
        QVERIFY(reader.config().aliases().isEmpty() && reader.hosts().isEmpty());
    }

    // The caller's Cancellation belongs to its whole run: a reader that ends, or is destroyed
    // early, leaves it alone.
    void readerLeavesTheCallersCancellationAlone()
    {
        write(sshDir() + "/config", "Host a\n");
        // The same Cancellation is given to two readers in turn.
        const auto cancel = std::make_shared<Cancellation>();
        {
            SshClientConfigReader reader(sshDir() + "/config", context(), false, cancel);
            QSignalSpy finished(&reader, &SshClientConfigReader::finished);
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
            QVERIFY(reader.config().hasAlias("a") && !reader.config().wasCancelled());
        }
        { SshClientConfigReader early(sshDir() + "/config", context(), true, cancel); }
        // Neither ending nor early destruction may cancel the caller's object.
        QVERIFY(!cancel->isCancelled());
    }

    void entryUsesKeyLogin()
    {
        // Converts the resolved web01 host into a saved entry, taking its name, host, user, port
        // and identity file from the sample.
        const SSHConfig entry = SshClientConfig::toEntry(sample().resolve("web01"));
        QCOMPARE(entry.name, QStringLiteral("web01"));
        QCOMPARE(entry.host, QStringLiteral("192.168.1.10"));
        QCOMPARE(entry.username, QStringLiteral("early"));
        QCOMPARE(entry.port, 2222);
        // The identity file makes the entry log in with keys.
        QVERIFY(entry.usesKeys());
        QCOMPARE(entry.identityFile, m_home.path() + "/.ssh/web_key");
        // An imported entry carries no password.
        QVERIFY(entry.password.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SshClientConfigTest)
#include "ssh_client_config_test.moc"
