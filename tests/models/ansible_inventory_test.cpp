// Ansible inventories, INI and YAML, read for the import: groups, children, the precedence of
// variables, host ranges, and what is refused (a host, or the whole file). Real files in a
// temporary home, with ~/.ssh/config where it fills in.

#include "models/ansible_inventory.h"
#include "utils/cancellation.h"
#include "utils/file_utils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the Ansible inventory reader through Qt Test cases, most of them data-driven. Inline text
// goes to AnsibleInventory::parse, files on disk go to AnsibleInventory::read, and shown()
// flattens the result into one line per host or note to compare with an expected list. Each parse
// first reads an ssh client config under the temporary home m_home, and the context's user "me"
// appears as the default user. init() deletes that home's .ssh folder before every case, so a
// config written by one case never reaches another. kFolder is the inventory's folder, against
// which a relative key file is resolved ("keys/id" becomes /srv/inventory/keys/id).
const QString kFolder = QStringLiteral("/srv/inventory");

// Creates the parent folders first, so a path such as ".ssh/config" under a fresh home can be
// written. It returns false if opening, writing every byte or setting permissions fails, and
// callers wrap it in QVERIFY. The default permissions are owner read and write only.
bool write(const QString &path, const QByteArray &text, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // The && chain stops at the first failure, so permissions are set only on a file that was
    // fully written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
           && file.setPermissions(permissions);
}

// "name|address|user|port|key file|groups" for a host that can be imported, its reason for one
// that cannot, and "note: " lines for the notes.
QStringList shown(const AnsibleInventory &inventory)
{
    // Hosts come first, in the reader's order, then the notes. An expected list therefore has to
    // put every "note: " line after all host lines.
    QStringList lines;
    // A refused host gives only its refusal text, which starts with the host name. The "|" form
    // joins six fields, and the groups are joined with commas, so a host in no group ends in "||"
    // (empty key file, empty groups).
    for (const AnsibleInventory::Host &host : inventory.hosts()) {
        lines.append(host.importable() ? QStringList{host.name, host.address, host.user, QString::number(host.port),
                                                     host.identityFile, host.groups.join(u',')}
                                             .join(u'|')
                                       : host.refusal);
    }
    for (const QString &note : inventory.notes())
        lines.append(QStringLiteral("note: ") + note);
    return lines;
}

} // namespace

// Both temporary folders live as long as the test object, so every case shares one home and one
// files folder. A case that depends on a clean state clears it itself, as init() and the marker
// removal do.
class AnsibleInventoryTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QTemporaryDir m_files;

    // The home path stands in for ~ when a key file or ssh IdentityFile is expanded, and "me" is
    // the user a host gets when nothing sets one.
    SshClientConfig::Context context() const { return {m_home.path(), QStringLiteral("me")}; }
    AnsibleInventory parse(const QByteArray &text, AnsibleInventory::Format format) const
    {
        // The ssh config is read again on every call rather than kept. A config that
        // sshConfigFillsIn writes just before parsing therefore takes effect, and the one init()
        // removed is gone.
        const SshClientConfig ssh = SshClientConfig::read(SshClientConfig::defaultPath(context()), context());
        return AnsibleInventory::parse(text, format, kFolder, ssh, context());
    }
    void compare(const QByteArray &text, AnsibleInventory::Format format, const QStringList &expected)
    {
        const AnsibleInventory inventory = parse(text, format);
        // A parse that fails the whole file must fail here with its reason printed, before the
        // host lines are compared.
        QVERIFY2(!inventory.error(), qPrintable(inventory.error().value_or(QString())));
        QCOMPARE(shown(inventory), expected);
    }

private slots:
    // Runs before every test function, and before every data row. It removes only .ssh, and the
    // home folder itself stays.
    void init() { QDir(m_home.filePath(QStringLiteral(".ssh"))).removeRecursively(); }

    void ini_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        // The bracket ranges web[01:02] and db-[a:b] expand to two hosts each, and web-alt keeps
        // its name while its address comes from ansible_host. prod's vars reach every host of its
        // children web and db. mail.example.com sits in no section, so it has no groups and the
        // default user "me". Groups are listed in the order their names first occur in the file:
        // web, then prod.
        QTest::addRow("groups, children and ranges")
            << QByteArray("mail.example.com\n\n"
                          "[web]\nweb[01:02].example.com\nweb-alt ansible_host=10.0.0.9\n\n"
                          "[db]\ndb-[a:b].lan\n\n"
                          "[prod:children]\nweb\ndb\n\n"
                          "[prod:vars]\nansible_user=deploy\n")
            << QStringList{"mail.example.com|mail.example.com|me|22||",
                           "web01.example.com|web01.example.com|deploy|22||web,prod",
                           "web02.example.com|web02.example.com|deploy|22||web,prod",
                           "web-alt|10.0.0.9|deploy|22||web,prod",
                           "db-a.lan|db-a.lan|deploy|22||db,prod",
                           "db-b.lan|db-b.lan|deploy|22||db,prod"};
        // w1 takes webuser because web is a child of prod and the deeper group's vars win, while
        // w2's own ansible_user beats every group. All hosts take port 2200 from all:vars.
        // [prod:vars] comes before [web], so prod is listed first in w1's groups.
        QTest::addRow("a child's vars over its parent's, the host's over all")
            << QByteArray("[all:vars]\nansible_user=everyone\nansible_port=2200\n"
                          "[prod:vars]\nansible_user=produser\n"
                          "[web:vars]\nansible_user=webuser\n"
                          "[web]\nw1\nw2 ansible_user=own\n"
                          "[prod:children]\nweb\n"
                          "[prod]\np1\n[other]\no1\n")
            << QStringList{"w1|w1|webuser|2200||prod,web", "w2|w2|own|2200||prod,web", "p1|p1|produser|2200||prod",
                           "o1|o1|everyone|2200||other"};
        // h is in b and a, which are both direct members of all. b is listed first in the file,
        // yet from_b wins, so groups of equal depth are ordered by name and not by position.
        QTest::addRow("groups of one depth: the later name wins")
            << QByteArray("[b]\nh\n[a]\nh\n[a:vars]\nansible_user=from_a\n[b:vars]\nansible_user=from_b\n")
            << QStringList{"h|h|from_b|22||b,a"};
        // ansible_group_priority=10 on a puts a's vars above b's, even though b sorts later by
        // name.
        QTest::addRow("ansible_group_priority before the name")
            << QByteArray("[a]\nh\n[b]\nh\n[a:vars]\nansible_user=from_a\nansible_group_priority=10\n[b:vars]\nansible_user=from_b\n")
            << QStringList{"h|h|from_a|22||a,b"};
        // ansible_ssh_host=old beats ansible_host=new on the same line, and ansible_ssh_port=2
        // beats ansible_port=1. ansible_ssh_user set on the group beats ansible_user set on the
        // host. h appears twice under [g]; both lines merge into one host with one g.
        QTest::addRow("the older spellings win, wherever they are set")
            << QByteArray("[g]\nh ansible_host=new ansible_ssh_host=old ansible_port=1 ansible_ssh_port=2\n"
                          "[g:vars]\nansible_ssh_user=fromgroup\n[g]\nh ansible_user=fromhost\n")
            << QStringList{"h|old|fromgroup|2||g"};
        // A port written after the host name applies unless ansible_port is also set: h2 gets
        // 2300, not 2222. An IPv6 address needs brackets to carry a port. The bare 2001:db8::2 is
        // read as an address, not as host:port, so it keeps port 22.
        QTest::addRow("ports in the host pattern, IPv6 too")
            << QByteArray("h1:2222\nh2:2222 ansible_port=2300\n[2001:db8::1]:2200\n2001:db8::2\n")
            << QStringList{"h1|h1|me|2222||", "h2|h2|me|2300||", "2001:db8::1|2001:db8::1|me|2200||", "2001:db8::2|2001:db8::2|me|22||"};
        // Lines starting with ; or # are comments, and so is a # after the values. Quotes keep
        // spaces inside a value, ~ in a key file becomes the home (%HOME% is filled in by ini()),
        // and a relative key file is joined to kFolder. In [g:vars], spaces around = and trailing
        // spaces are dropped before the quotes are removed.
        QTest::addRow("quotes, comments and key files")
            << QByteArray("; a comment\n# another\n"
                          "h ansible_user=\"deploy user\" ansible_ssh_private_key_file='~/keys/id one' # the rest\n"
                          "r ansible_private_key_file=keys/id\n"
                          "[g:vars]\nansible_user = \"quoted in vars\"  \n[g]\ng1\n")
            << QStringList{"h|h|deploy user|22|%HOME%/keys/id one|",
                           "r|r|me|22|/srv/inventory/keys/id|", "g1|g1|quoted in vars|22||g"};
        // n[08:10] keeps the zero padding, giving n08, n09, n10. s[1:7:3] steps by 3 to s1, s4,
        // s7. x[y:B] runs y, z, then A, B. r[1:2]-[a:b] expands both ranges with the first one
        // outer, giving four hosts. e[5:1] counts backwards and yields no host and no error,
        // unlike the letters h[c:a], which refuse the file.
        QTest::addRow("zero-padded, stepped, lettered and repeated ranges")
            << QByteArray("n[08:10]\ns[1:7:3]\nx[y:B]\nr[1:2]-[a:b]\ne[5:1]\n")
            << QStringList{"n08|n08|me|22||", "n09|n09|me|22||", "n10|n10|me|22||", "s1|s1|me|22||", "s4|s4|me|22||",
                           "s7|s7|me|22||", "xy|xy|me|22||", "xz|xz|me|22||", "xA|xA|me|22||", "xB|xB|me|22||",
                           "r1-a|r1-a|me|22||", "r1-b|r1-b|me|22||", "r2-a|r2-a|me|22||", "r2-b|r2-b|me|22||"};
        // h[1:10001] would give 10001 hosts, one over the 10000 in the note, so that line is
        // dropped with a note giving its line number. The rest of the file is still read.
        QTest::addRow("a range past the listing limit is skipped")
            << QByteArray("h[1:10001]\nok\n")
            << QStringList{"ok|ok|me|22||", "note: line 1: h[1:10001] gives more than 10000 hosts, more than are listed; it is skipped"};
        // Each refusal names the host and the variable that caused it. Both ProxyJump (through -o
        // or -J) and ProxyCommand in ssh arguments refuse a host, but ProxyCommand=none does not.
        // Port 70000 is above 65535 and is refused. paramiko is still imported as an SSH
        // connection. A password does not refuse pw: the host is imported, and only a note says
        // the password is left out.
        QTest::addRow("connections Quorlen cannot keep")
            << QByteArray("[web]\nok1\nlocal1 ansible_connection=local\ndock ansible_connection=community.docker.docker\n"
                          "tmpl ansible_host=\"{{ lookup('env', 'IP') }}\"\n"
                          "jump ansible_ssh_common_args='-o ProxyJump=bastion'\n"
                          "cmd ansible_ssh_extra_args=\"-o 'ProxyCommand=ssh -W %h:%p gw'\"\n"
                          "j2 ansible_ssh_common_args='-J bastion'\n"
                          "direct ansible_ssh_common_args='-o ProxyCommand=none -o StrictHostKeyChecking=no'\n"
                          "badport ansible_port=70000\npar ansible_connection=paramiko\n"
                          "pw ansible_ssh_pass=s3cret ansible_user=ops\n")
            << QStringList{"ok1|ok1|me|22||web",
                           "local1: ansible_connection is local; Quorlen connects over SSH only, so it is not imported",
                           "dock: ansible_connection is community.docker.docker; Quorlen connects over SSH only, so it is not imported",
                           "tmpl: ansible_host is a template ({{ lookup('env', 'IP') }}); Quorlen evaluates no templates, so it is not imported",
                           "jump: ansible_ssh_common_args sets ProxyJump; Quorlen connects directly, so it is not imported",
                           "cmd: ansible_ssh_extra_args sets ProxyCommand; Quorlen connects directly, so it is not imported",
                           "j2: ansible_ssh_common_args sets ProxyJump (-J); Quorlen connects directly, so it is not imported",
                           "direct|direct|me|22||web",
                           "badport: ansible_port is not a port number (70000), so it is not imported",
                           "par|par|me|22||web",
                           "pw|pw|ops|22||web",
                           "note: pw: the inventory holds a password for it (ansible_ssh_pass); Quorlen does not import it: the entry logs "
                           "in with keys"};
        // The template is judged on the value the host finally resolves to. h1 inherits {{ u }}
        // and is refused, while h2's own value replaces the group's template, so h2 is imported.
        QTest::addRow("a template in a group's vars, overridden on one host")
            << QByteArray("[g:vars]\nansible_user={{ u }}\n[g]\nh1\nh2 ansible_user=fixed\n")
            << QStringList{"h1: ansible_user is a template ({{ u }}); Quorlen evaluates no templates, so it is not imported",
                           "h2|h2|fixed|22||g"};
        // Hosts under [all] and [ungrouped] get no group names. u1 is listed in both [ungrouped]
        // and [g] but comes out once, with only g.
        QTest::addRow("all and ungrouped are no groups") << QByteArray("[all]\na1\n[ungrouped]\nu1\n[g]\nu1\n")
                                                         << QStringList{"a1|a1|me|22||", "u1|u1|me|22||g"};
    }

    void ini()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        // Only the quotes-and-key-files row holds %HOME%; the temporary home's path is known only
        // at run time.
        for (QString &line : expected)
            line.replace(QLatin1String("%HOME%"), m_home.path());
        compare(text, AnsibleInventory::Format::ini, expected);
    }

    void yaml_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected");
        // web1.example.com is produced by the range under web and listed again under stage, so it
        // merges into one host in prod, web and stage. web-alt's own ansible_user beats web's
        // webuser. db1 takes produser from its parent prod, and every host takes port 2200 from
        // all's vars.
        QTest::addRow("groups, children and vars")
            << QByteArray("all:\n"
                          "  hosts:\n"
                          "    mail.example.com:\n"
                          "  vars:\n"
                          "    ansible_port: 2200\n"
                          "  children:\n"
                          "    prod:\n"
                          "      vars:\n"
                          "        ansible_user: produser\n"
                          "      children:\n"
                          "        web:\n"
                          "          hosts:\n"
                          "            web[1:2].example.com:\n"
                          "            web-alt:\n"
                          "              ansible_host: 10.0.0.9\n"
                          "              ansible_user: own\n"
                          "          vars:\n"
                          "            ansible_user: webuser\n"
                          "        db:\n"
                          "          hosts:\n"
                          "            db1:\n"
                          "    stage:\n"
                          "      hosts:\n"
                          "        web1.example.com:\n")
            << QStringList{"mail.example.com|mail.example.com|me|2200||",
                           "web1.example.com|web1.example.com|webuser|2200||prod,web,stage",
                           "web2.example.com|web2.example.com|webuser|2200||prod,web",
                           "web-alt|10.0.0.9|own|2200||prod,web",
                           "db1|db1|produser|2200||prod,db"};
        // A leading "---" document start is accepted, and groups may sit at the top level without
        // all. The older ansible_ssh_* spellings work in YAML too, and the quoted string "2222" is
        // accepted as a port.
        QTest::addRow("groups at the top, older spellings")
            << QByteArray("---\nweb:\n  hosts:\n    w1:\ndb:\n  hosts:\n    d1:\n      ansible_ssh_host: 10.0.0.2\n"
                          "      ansible_ssh_port: \"2222\"\n      ansible_ssh_user: dba\n"
                          "      ansible_ssh_private_key_file: /keys/db\n")
            << QStringList{"w1|w1|me|22||web", "d1|10.0.0.2|dba|2222|/keys/db|db"};
        // ansible_user with no value on h1 clears all's value, and h1 falls back to "me". h2 has
        // no mapping at all, and u1 has the empty flow mapping {}; both still inherit fromall. u1
        // under ungrouped gets no group name.
        QTest::addRow("a null host variable undoes a group's")
            << QByteArray("all:\n  vars:\n    ansible_user: fromall\n  hosts:\n    h1:\n      ansible_user:\n    h2:\n"
                          "ungrouped:\n  hosts:\n    u1: {}\n")
            << QStringList{"h1|h1|me|22||", "h2|h2|fromall|22||", "u1|u1|fromall|22||"};
        // A vault-encrypted user refuses v1, but a vault-encrypted password only adds a note for
        // p1, because passwords are never imported. !unsafe marks "{{literally}}" as text, so u1
        // is imported with that user. A list for ansible_ssh_common_args is refused as not a
        // single value. The folded scalar >- joins its lines into "-o ProxyCommand=nc", and that
        // is caught.
        QTest::addRow("values Quorlen does not use")
            << QByteArray("all:\n"
                          "  hosts:\n"
                          "    v1:\n"
                          "      ansible_user: !vault |\n"
                          "        $ANSIBLE_VAULT;1.1;AES256\n"
                          "        3031\n"
                          "    t1:\n"
                          "      ansible_host: \"{{ inventory_hostname }}.lan\"\n"
                          "    u1:\n"
                          "      ansible_user: !unsafe \"{{literally}}\"\n"
                          "    l1:\n"
                          "      ansible_ssh_common_args:\n"
                          "        - -o\n"
                          "        - ProxyJump=x\n"
                          "    c1:\n"
                          "      ansible_connection: winrm\n"
                          "    f1:\n"
                          "      ansible_ssh_extra_args: >-\n"
                          "        -o\n"
                          "        ProxyCommand=nc\n"
                          "    p1:\n"
                          "      ansible_password: !vault |\n"
                          "        $ANSIBLE_VAULT;1.1;AES256\n"
                          "        3031\n")
            << QStringList{
                   "v1: ansible_user is encrypted with Ansible Vault; Quorlen decrypts nothing, so it is not imported",
                   "t1: ansible_host is a template ({{ inventory_hostname }}.lan); Quorlen evaluates no templates, so it is not imported",
                   "u1|u1|{{literally}}|22||",
                   "l1: ansible_ssh_common_args is not a single value, so it is not imported",
                   "c1: ansible_connection is winrm; Quorlen connects over SSH only, so it is not imported",
                   "f1: ansible_ssh_extra_args sets ProxyCommand; Quorlen connects directly, so it is not imported",
                   "p1|p1|me|22||",
                   "note: p1: the inventory holds a password for it (ansible_password); Quorlen does not import it: the entry "
                   "logs in with keys"};
        QTest::addRow("keys Ansible skips")
            << QByteArray("web:\n  hosts:\n    w1:\n  host:\n    typo:\nbad: 5\n")
            << QStringList{"w1|w1|me|22||web", "note: line 4: the key host of group web is skipped: a group holds hosts, children and vars",
                           "note: line 6: bad is skipped: a group is a mapping of hosts, children and vars"};
        // A file holding only a comment gives no hosts, no notes and no error.
        QTest::addRow("an empty inventory") << QByteArray("# nothing yet\n") << QStringList();
    }

    void yaml()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        compare(text, AnsibleInventory::Format::yaml, expected);
    }

    // What Ansible refuses, or Quorlen does not read, refuses the whole file with the reason
    // ("<read>": the file is read).
    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("yaml");
        QTest::addColumn<QString>("error");
        // A false yaml column parses the text as INI.
        QTest::addRow("INI: unknown section type") << QByteArray("[web:other]\n") << false
                                                   << "line 1: the section [web:other] has an unknown type other";
        QTest::addRow("INI: space in a section") << QByteArray("h\n[web group]\n") << false
                                                 << "line 2: [web group] is not a section header (no spaces or other colons)";
        QTest::addRow("INI: a word that is not key=value") << QByteArray("h ansible_user\n") << false
                                                           << "line 1: expected key=value after the host, found ansible_user";
        QTest::addRow("INI: open quote") << QByteArray("h ansible_user='x\n") << false << "line 1: a quote is not closed";
        QTest::addRow("INI: vars without =") << QByteArray("[g:vars]\nnovalue\n") << false << "line 2: expected key=value";
        QTest::addRow("INI: two words as a child") << QByteArray("[g:children]\na b\n") << false << "line 2: a b is not a group name";
        // The loop runs a to b to c and back to b. Only b and c are named: a leads into the loop
        // but is not its own ancestor, and d is outside it.
        QTest::addRow("INI: groups in a loop") << QByteArray("[a:children]\nb\n[b:children]\nc\n[c:children]\nb\nd\n") << false
                                               << "the groups b, c are their own ancestors through children";
        // The range rows below each refuse the whole file, while e[5:1] in ini_data is accepted
        // with no hosts.
        QTest::addRow("INI: range without an end") << QByteArray("h[1:]\n") << false << "line 1: the host range [1:] has no end";
        QTest::addRow("INI: padded range of two lengths") << QByteArray("h[01:5]\n") << false
                                                          << "line 1: the host range [01:5] has a zero-padded begin and an end of another length";
        QTest::addRow("INI: letters backwards") << QByteArray("h[c:a]\n") << false << "line 1: the host range [c:a] begins after its end";
        QTest::addRow("INI: number to letter") << QByteArray("h[1:a]\n") << false
                                               << "line 1: the host range [1:a] is neither numbers nor single letters";
        QTest::addRow("INI: step zero") << QByteArray("h[1:5:0]\n") << false
                                        << "line 1: the host range [1:5:0] has a step that is not a positive number";
        QTest::addRow("INI: open bracket") << QByteArray("h[1:3\n") << false << "line 1: the host pattern h[1:3 has brackets that do not pair";
        QByteArray sections;
        // This gives kMaxGroups - 1 sections g0 and up. Adding [last] makes exactly kMaxGroups
        // sections, and adding [one-more] makes one too many.
        for (int i = 0; i < AnsibleInventory::kMaxGroups - 1; ++i)
            sections += "[g" + QByteArray::number(i) + "]\n";
        // "<read>" means no error. This file names no hosts, so the empty-hosts check in
        // refusedFiles still holds.
        QTest::addRow("INI: as many groups as are read") << sections + "[last]\n" << false << "<read>";
        QTest::addRow("INI: more groups than are read") << sections + "[last]\n[one-more]\n" << false
                                                        << "it names more than 10000 groups; Quorlen reads at most that many";
        QTest::addRow("INI: not UTF-8") << QByteArray("h\n\xc3(\n") << false << "line 2: not UTF-8 text";
        // A top-level plugin key refuses the file even when other keys use a flow list. That flow
        // list would otherwise be refused on its own, so the plugin check comes first.
        QTest::addRow("YAML: plugin, with a flow list") << QByteArray("---\nplugin: 'amazon.aws.aws_ec2'\nregions: [eu-west-1]\n") << true
                                                        << "it configures the inventory plugin amazon.aws.aws_ec2; Quorlen reads static "
                                                           "inventories only and runs no plugin";
        QTest::addRow("YAML: plugin, block style") << QByteArray("plugin: amazon.aws.aws_ec2\nregions:\n  - eu-west-1\n") << true
                                                   << "it configures the inventory plugin amazon.aws.aws_ec2; Quorlen reads static "
                                                      "inventories only and runs no plugin";
        QTest::addRow("YAML: hosts as a list") << QByteArray("web:\n  hosts:\n    - w1\n") << true
                                               << "line 2: the hosts of web are not a mapping";
        QTest::addRow("YAML: host variables as text") << QByteArray("web:\n  hosts:\n    w1: x\n") << true
                                                      << "line 3: the variables of w1 are not a mapping";
        QTest::addRow("YAML: children as a list") << QByteArray("web:\n  children:\n    - a\n") << true
                                                  << "line 2: the children of web are not a mapping";
        QTest::addRow("YAML: a list of groups") << QByteArray("- web\n") << true << "line 1: the file is not a mapping of groups";
        // A flow list is refused even under a variable the importer never uses. Only the empty
        // mapping {} is read, as u1: {} shows in yaml_data.
        QTest::addRow("YAML: a flow list among variables Quorlen does not use")
            << QByteArray("web:\n  hosts:\n    w1:\n      ntp: [a, b]\n") << true
            << "line 4: flow collections ([…], {…}) other than {} are not read";
        QTest::addRow("YAML: anchor") << QByteArray("web: &w\n  hosts:\n") << true << "line 1: anchors (&name) are not read";
        // The same loop message as for INI, here with a single group: a lists itself as its child.
        QTest::addRow("YAML: a group its own child") << QByteArray("a:\n  children:\n    a:\n") << true
                                                     << "the groups a are their own ancestors through children";
    }

    void refusedFiles()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, yaml);
        QFETCH(QString, error);
        const AnsibleInventory inventory = parse(text, yaml ? AnsibleInventory::Format::yaml : AnsibleInventory::Format::ini);
        // value_or turns "no error" into "<read>", so one string column covers both refusals and
        // the file read in full.
        QCOMPARE(inventory.error().value_or(QStringLiteral("<read>")), error);
        // A refused file never yields partial hosts.
        QVERIFY(inventory.hosts().isEmpty());
    }

    // ssh, when Ansible runs it, applies ~/.ssh/config to the address: its User, HostName, Port
    // and IdentityFile fill in what the inventory leaves out, and a proxy there refuses the host.
    void sshConfigFillsIn()
    {
        QVERIFY(write(m_home.filePath(QStringLiteral(".ssh/config")),
                      "Host web1\n  HostName 10.1.1.1\n  User sshuser\n  Port 2022\n  IdentityFile ~/.ssh/id_web\n"
                      "Host 10.0.0.5\n  User byaddress\nHost jumped\n  ProxyJump bastion\n"));
        const QString home = m_home.path();
        compare("web1\nweb1b ansible_host=web1 ansible_user=own ansible_port=2300 ansible_ssh_private_key_file=/k\n"
                "viaaddr ansible_host=10.0.0.5\njumped\nplain\n",
                AnsibleInventory::Format::ini,
                {"web1|10.1.1.1|sshuser|2022|" + home + "/.ssh/id_web|", "web1b|10.1.1.1|own|2300|/k|",
                 "viaaddr|10.0.0.5|byaddress|22||",
                 "jumped: reached through ProxyJump bastion (~/.ssh/config); Quorlen connects directly, so it is not imported",
                 "plain|plain|me|22||"});
    }

    // A dynamic inventory is a program: it is refused unread and never started. The script
    // would leave a marker file; running it by hand shows that it does.
    void dynamicScriptsAreNeverRun_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("executable");
        // The script creates "<its path>.ran" when run, which is the marker the test checks
        // afterwards.
        QTest::addRow("an executable script") << QByteArray("#!/bin/sh\ntouch \"$0.ran\"\necho '{}'\n") << true;
        QTest::addRow("a script without its execute bit") << QByteArray("#!/bin/sh\ntouch \"$0.ran\"\necho '{}'\n") << false;
        // Text with no shebang, but with the execute bit: the execute bit alone refuses the file,
        // as the shebang alone does in the row above.
        QTest::addRow("an executable file of INI text") << QByteArray("[web]\nw1\n") << true;
    }

    void dynamicScriptsAreNeverRun()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, executable);
        const QString path = m_files.filePath(QStringLiteral("inventory.py"));
        const QString marker = path + QStringLiteral(".ran");
        // Clears any marker left by an earlier row, since all rows share one path.
        QFile::remove(marker);
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        // The file is always written executable first, so the script can be run by hand below.
        QVERIFY(write(path, text, permissions | QFile::ExeOwner));
        if (text.startsWith("#!")) {
            // Running the script here shows that it really would leave the marker, so the marker's
            // absence after read() proves read() did not run it. The marker is then removed.
            QCOMPARE(QProcess::execute(path, {}), 0);
            QVERIFY(QFile::remove(marker));
        }
        // For the row without its execute bit, the bit is taken away only after the manual run.
        if (!executable)
            QVERIFY(QFile(path).setPermissions(permissions));

        const AnsibleInventory inventory = AnsibleInventory::read(path, context());
        // The message is exact and starts with the full path.
        QCOMPARE(inventory.error().value_or(QString()), path + QStringLiteral(" is a dynamic inventory script; Quorlen never runs it"));
        QVERIFY(inventory.hosts().isEmpty());
        // The marker is still gone after read(), so the script never ran.
        QVERIFY(!QFile::exists(marker));
    }

    // Only regular files are read, opened without waiting, and no larger than a data file.
    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // %1 is filled with the path. The test checks only that the error starts with this text.
        QTest::addRow("missing") << "missing" << "%1 does not exist";
        // Opening a FIFO for reading can block until a writer appears. The timer below checks that
        // read() returns instead of waiting.
        QTest::addRow("a FIFO") << "fifo" << "%1 cannot be read (it is a FIFO, not a regular file)";
        QTest::addRow("a folder") << "folder" << "%1 cannot be read (it is a directory, not a regular file)";
        // The file is one byte over FileUtils::kMaxDataFileSize, and the message gives that limit
        // as 64 MiB.
        QTest::addRow("larger than a data file") << "large" << "%1 cannot be read (it is larger than 64 MiB)";
    }

    void unreadableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        const QString path = m_files.filePath(QStringLiteral("unreadable-") + kind);
        // The missing row creates nothing, so the path does not exist.
        if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("large")) {
            QFile file(path);
            // resize() on an empty file leaves it sparse, so the test needs little real disk
            // space.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(FileUtils::kMaxDataFileSize + 1)); // sparse
        }
        QElapsedTimer timer;
        timer.start();
        const AnsibleInventory inventory = AnsibleInventory::read(path, context());
        // startsWith allows the message to carry more after the fixed part. The actual error is
        // printed on failure.
        QVERIFY2(inventory.error().value_or(QString()).startsWith(error.arg(path)), qPrintable(inventory.error().value_or(QString())));
        // A read that blocked on the FIFO would far exceed the 10 seconds allowed here.
        QVERIFY(timer.elapsed() < 10000);
    }

    // The format follows the name, else the first line with content.
    void formatByNameOrContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("text");
        // A file named hosts or inventory has no telling extension, so its first line with content
        // decides the format; the comment line is skipped.
        QTest::addRow("hosts holding YAML") << "hosts" << QByteArray("# servers\nall:\n  hosts:\n    h1:\n");
        QTest::addRow("hosts holding INI") << "hosts" << QByteArray("# servers\nh1 ansible_port=22\n");
        QTest::addRow("inventory holding a YAML document start") << "inventory" << QByteArray("---\nall:\n  hosts:\n    h1:\n");
        // h1:22 holds a colon yet is INI: a host with a port, not a YAML key.
        QTest::addRow("inventory holding INI host with a port") << "inventory" << QByteArray("h1:22\n");
        QTest::addRow(".yaml") << "servers.yaml" << QByteArray("all:\n  hosts:\n    h1: {}\n");
        // The bytes before "all:" are a byte order mark, and the file must still be read as YAML.
        QTest::addRow(".yml with a BOM") << "servers.yml" << QByteArray("\xef\xbb\xbf" "all:\n  hosts:\n    h1:\n");
        QTest::addRow(".ini") << "servers.ini" << QByteArray("[g]\nh1\n");
    }

    void formatByNameOrContent()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, text);
        const QString path = m_files.filePath(name);
        QVERIFY(write(path, text));
        const AnsibleInventory inventory = AnsibleInventory::read(path, context());
        // formatOf is asked directly, so the test checks that the chosen format is right, not only
        // that one host came out.
        const bool yaml = AnsibleInventory::formatOf(path, text) == AnsibleInventory::Format::yaml;
        QVERIFY2(!inventory.error(), qPrintable(inventory.error().value_or(QString())));
        QCOMPARE(inventory.hosts().size(), 1);
        QCOMPARE(inventory.hosts().first().name, QStringLiteral("h1"));
        // Every YAML sample here contains "all:" and no INI sample does, so this line checks the
        // format on every row.
        QCOMPARE(yaml, text.contains("all:"));
    }

    void foldersAnsibleWouldReadAreNamed()
    {
        const QString folder = m_files.filePath(QStringLiteral("project"));
        QVERIFY(write(folder + QStringLiteral("/hosts"), "h1\n"));
        // An empty group_vars folder next to the inventory is enough for the note.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/group_vars")));
        const AnsibleInventory inventory = AnsibleInventory::read(folder + QStringLiteral("/hosts"), context());
        // Only the group_vars note is expected, so h1 itself adds no note.
        QCOMPARE(inventory.notes(), QStringList{folder + QStringLiteral("/group_vars is not read: the variables set there do not apply here")});
    }

    void cancelStopsTheReading()
    {
        const QString path = m_files.filePath(QStringLiteral("many.ini"));
        // 9000 hosts stay under the 10000-host limit, so the empty result below comes from
        // cancelling, not from a skipped range.
        QVERIFY(write(path, "h[1:9000]\n"));
        Cancellation cancel;
        // Cancelled before read() starts, so the result must show cancellation even though nothing
        // was ever in progress.
        cancel.cancel();
        const AnsibleInventory inventory = AnsibleInventory::read(path, context(), &cancel);
        QVERIFY(inventory.wasCancelled());
        // A cancelled read keeps no hosts, not even some of them.
        QVERIFY(inventory.hosts().isEmpty());
    }

    void entriesLogInWithKeysAndKeepTheGroups()
    {
        const AnsibleInventory inventory = parse("[web]\nw1 ansible_user=ops ansible_port=2200 ansible_ssh_private_key_file=/k "
                                                 "ansible_ssh_pass=secret\n[prod:children]\nweb\n",
                                                 AnsibleInventory::Format::ini);
        QCOMPARE(inventory.hosts().size(), 1);
        // toEntry turns a host into a saved entry: name and host both w1, key login, and the
        // groups in the order of their first mention (web, then prod).
        const SSHConfig entry = AnsibleInventory::toEntry(inventory.hosts().first());
        SSHConfig expected;
        expected.name = expected.host = QStringLiteral("w1");
        expected.username = QStringLiteral("ops");
        expected.port = 2200;
        expected.login = SSHConfig::Login::keys;
        expected.identityFile = QStringLiteral("/k");
        expected.groups = QStringList{"web", "prod"};
        // ansible_ssh_pass was set, but expected leaves the password empty and the login is keys,
        // so the secret is never carried into the entry.
        QVERIFY(entry == expected); // no password, ever
    }
};

// Runs the tests on a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(AnsibleInventoryTest)
#include "ansible_inventory_test.moc"
