/*
 * Reads a static Ansible inventory, INI or YAML, into hosts ready to become SSH entries, without
 * running any script or plugin. read() refuses executable files and '#!' scripts, reads the ssh
 * client config, then calls parse(). parse() fills a Data: readIni or readYaml collects groups,
 * child links, the variables the import uses, and hosts expanded from patterns. resolve() orders
 * the groups down from `all`, refuses loops, merges group and host variables by depth and
 * priority, and turns each host into a connection through connectionOf. A thrown Refused ends the
 * reading with an error and no hosts. AnsibleInventoryReader runs read() on its own thread.
 */
#include "models/ansible_inventory.h"

#include "models/inventory_yaml.h"
#include "utils/cancellation.h"
#include "utils/file_utils.h"
#include "utils/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <utility>

#include <pthread.h>
#include <sys/stat.h>

namespace {

// Ends the reading of the whole file, as Ansible would refuse it.
struct Refused {
    // The reason without the file's name; read() adds the shown path in front.
    QString what;
};
// Thrown by checkCancel and readYaml. parse() catches it and sets m_cancelled; unlike a refusal,
// it leaves m_hosts as they were.
struct Cancelled {};

QString lineText(int line, const QString &what)
{
    return QStringLiteral("line %1: %2").arg(line).arg(what);
}

// A variable's value as far as the import needs it.
struct Value {
    // vault: tagged !vault. null: a YAML null. other: a mapping or sequence. text: any scalar, and
    // every INI value.
    enum class Kind { text, null, vault, other };
    Kind kind = Kind::text;
    QString text;
    bool unsafe = false; // tagged !unsafe: Ansible never templates it
};
using Variables = QHash<QString, Value>;

// The variables the import reads; the others are not kept.
bool isUsed(const QString &name)
{
    // Only these names are stored, so no other variable ever reaches connectionOf.
    // ansible_group_priority is kept only for the ranking of groups in resolve.
    static const QSet<QString> used{
        QStringLiteral("ansible_host"),           QStringLiteral("ansible_ssh_host"),
        QStringLiteral("ansible_port"),           QStringLiteral("ansible_ssh_port"),
        QStringLiteral("ansible_user"),           QStringLiteral("ansible_ssh_user"),
        QStringLiteral("ansible_private_key_file"), QStringLiteral("ansible_ssh_private_key_file"),
        QStringLiteral("ansible_connection"),     QStringLiteral("ansible_ssh_common_args"),
        QStringLiteral("ansible_ssh_extra_args"), QStringLiteral("ansible_ssh_args"),
        QStringLiteral("ansible_password"),       QStringLiteral("ansible_ssh_pass"),
        QStringLiteral("ansible_ssh_password"),   QStringLiteral("ansible_group_priority"),
    };
    return used.contains(name);
}

struct Group {
    QStringList children;
    QSet<QString> childSet; // of `children`: a long file adds one child many times
    // One entry per distinct parent link, since addChild skips a link it has already made.
    QStringList parents;
    Variables variables;
    qsizetype mention = 0; // the order in which the file first names it
};

struct ListedHost {
    QString name;
    Variables variables;
    QStringList groups; // those that list it
    // Mirrors `groups` for quick duplicate checks; `groups` keeps the order in which lines listed
    // the host.
    QSet<QString> groupSet;
};

// A host pattern expanded as Ansible expands it: "web[01:03].example.com:2222".
struct Expanded {
    QStringList names;
    // Empty when the pattern names no port; otherwise the digits after the final colon.
    QString port;
};

// One [begin:end] or [begin:end:step] of a host pattern.
struct Range {
    // Letters index a-z and then A-Z, so [a:C] runs through every lowercase letter and then A to
    // C.
    bool letters = false;
    quint64 begin = 0;
    quint64 end = 0;
    quint64 step = 1;
    int width = 0; // zero-padded to this many digits; 0 for none

    // Example: [1:10:3] gives (10-1)/3+1 = 4 values, 1, 4, 7 and 10. An end before its begin gives
    // 0, and expand then yields no names.
    quint64 count() const { return end < begin ? 0 : (end - begin) / step + 1; }
    QString at(quint64 k) const
    {
        static const QString kLetters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        // Since k stays below count(), the value never passes end.
        const quint64 value = begin + k * step;
        if (letters)
            return kLetters.at(qsizetype(value));
        // Width 3 prints 7 as "007"; width 0 adds no padding.
        return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
    }
};

// An empty begin counts as 0. The step must be all digits, nonzero, and within qint64. Two single
// letters make a letter range, which must not descend. Otherwise both bounds must be digits. A
// begin with a leading zero fixes the width, and the end must then be just as long: [01:10] gives
// width 2, while [01:100] is refused.
Range parseRange(const QString &written, int line)
{
    static const QString kLetters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const auto refuse = [&](const QString &why) {
        return Refused{lineText(line, QStringLiteral("the host range [%1] %2").arg(written, why))};
    };
    const QStringList bounds = written.split(u':');
    if (bounds.size() != 2 && bounds.size() != 3)
        throw refuse(QStringLiteral("is not begin:end or begin:end:step"));
    const QString begin = bounds[0].isEmpty() ? QStringLiteral("0") : bounds[0];
    const QString &end = bounds[1];
    if (end.isEmpty())
        throw refuse(QStringLiteral("has no end"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    Range range;
    if (bounds.size() == 3) {
        bool ok = digits.match(bounds[2]).hasMatch();
        // toULongLong runs only after the digit match. A step that is not all digits leaves ok
        // false and the range is refused.
        range.step = ok ? bounds[2].toULongLong(&ok) : 0;
        if (!ok || range.step == 0 || range.step > quint64(std::numeric_limits<qint64>::max()))
            throw refuse(QStringLiteral("has a step that is not a positive number"));
    }
    // Letters are tried before digits, so [a:z] is not refused as non-numeric.
    if (begin.size() == 1 && end.size() == 1 && kLetters.contains(begin) && kLetters.contains(end)) {
        range.letters = true;
        range.begin = quint64(kLetters.indexOf(begin));
        range.end = quint64(kLetters.indexOf(end));
        if (range.begin > range.end)
            throw refuse(QStringLiteral("begins after its end"));
        return range;
    }
    bool ok = digits.match(begin).hasMatch() && digits.match(end).hasMatch();
    if (!ok)
        throw refuse(QStringLiteral("is neither numbers nor single letters"));
    // A lone "0" is no padding: [0:9] has width 0.
    if (begin.startsWith(u'0') && begin.size() > 1) {
        if (end.size() != begin.size())
            throw refuse(QStringLiteral("has a zero-padded begin and an end of another length"));
        range.width = int(begin.size());
    }
    bool beginOk = false;
    bool endOk = false;
    range.begin = begin.toULongLong(&beginOk);
    range.end = end.toULongLong(&endOk);
    // Too large to be listed: the count alone refuses it.
    if (!beginOk || !endOk || range.end > quint64(std::numeric_limits<qint64>::max())) {
        // The widest range makes count() exceed the host limit, so expand() notes the pattern and
        // skips it instead of refusing the file.
        range.begin = 0;
        range.end = quint64(std::numeric_limits<qint64>::max());
    }
    return range;
}

// What a text holds when it is a Python string literal, as Ansible reads INI values; anything
// else stays as written.
QString iniValue(const QString &written)
{
    if (written.size() < 2 || (written.front() != u'"' && written.front() != u'\'') || written.back() != written.front())
        return written;
    const QChar quote = written.front();
    QString text;
    for (qsizetype i = 1; i + 1 < written.size(); ++i) {
        QChar c = written[i];
        if (c == quote)
            return written; // two literals or more: left as written
        if (c == u'\\' && i + 2 < written.size()) {
            c = written[++i];
            if (c == u'n')
                c = u'\n';
            else if (c == u't')
                c = u'\t';
            else if (c != u'\\' && c != u'\'' && c != u'"')
                text += u'\\';
        }
        text += c;
    }
    return text;
}

// A host line split as a POSIX shell splits words, '#' starting a comment outside quotes: how
// Ansible splits INI host lines.
QStringList shellWords(const QString &line, int number)
{
    QStringList words;
    QString word;
    bool inWord = false;
    QChar quote;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (quote == u'"' && c == u'\\' && i + 1 < line.size() && (line[i + 1] == u'"' || line[i + 1] == u'\\')) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c.isSpace()) {
            if (inWord)
                words.append(std::exchange(word, QString()));
            inWord = false;
        } else if (c == u'#') {
            break;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            inWord = true;
        } else if (c == u'\\') {
            // A trailing backslash or an open quote refuses the whole file rather than guessing.
            if (i + 1 == line.size())
                throw Refused{lineText(number, QStringLiteral("a backslash ends the line"))};
            word += line[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (!quote.isNull())
        throw Refused{lineText(number, QStringLiteral("a quote is not closed"))};
    if (inWord)
        words.append(word);
    return words;
}

bool isTemplate(const Value &value)
{
    // Values tagged !unsafe and non-text values are never templates. Any "{{" or "{%" counts, with
    // no check that it is closed.
    return value.kind == Value::Kind::text && !value.unsafe
           && (value.text.contains(QLatin1String("{{")) || value.text.contains(QLatin1String("{%")));
}

// "ProxyJump", "ProxyCommand" or "ProxyJump (-J)" when ssh arguments send the connection through
// another host; empty when they do not ("none" connects directly).
QString proxyIn(const QString &arguments)
{
    // The option may be joined to its value by '=' or by spaces, and the value may be quoted. The
    // first match whose value is not none decides. Example: "-o ProxyCommand=none -o
    // ProxyJump=bastion" gives ProxyJump.
    static const QRegularExpression option(QStringLiteral(R"((proxyjump|proxycommand)\s*(?:=|\s)\s*["']?([^\s"']*))"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (auto it = option.globalMatch(arguments); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(2).compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
            return match.captured(1).compare(QLatin1String("proxyjump"), Qt::CaseInsensitive) == 0 ? QStringLiteral("ProxyJump")
                                                                                                   : QStringLiteral("ProxyCommand");
    }
    // -J counts only at the start or after whitespace, and only when something other than
    // whitespace follows it.
    static const QRegularExpression jump(QStringLiteral(R"((^|\s)-J\s*\S)"));
    return jump.match(arguments).hasMatch() ? QStringLiteral("ProxyJump (-J)") : QString();
}

QString pluginRefusal(const QString &plugin)
{
    return QStringLiteral("it configures the inventory plugin %1; Quorlen reads static inventories only and runs no plugin").arg(plugin);
}

QString shortened(const QString &text)
{
    constexpr qsizetype kShown = 60;
    QString shown = text.simplified();
    // Whitespace is collapsed first. A 70-character text shows its first 59 characters and an
    // ellipsis.
    return shown.size() <= kShown ? shown : shown.left(kShown - 1) + QStringLiteral("…");
}

} // namespace

// The inventory as read: groups and hosts with the variables the import uses.
struct AnsibleInventory::Data {
    // Notes go straight to the inventory being built; resolve() appends the hosts to it as well.
    AnsibleInventory &out;
    // May be null; checkCancel then never throws.
    const Cancellation *cancel;
    QHash<QString, Group> groups;
    // Group names in order of first mention; a group's `mention` is its index here.
    QStringList groupOrder;
    // Position in `hosts` by name. A host named again on another line or in another group is the
    // same entry, and a later line replaces each of its variables by name.
    QHash<QString, qsizetype> hostIndex;
    QList<ListedHost> hosts;
    bool limitNoted = false;

    void checkCancel() const
    {
        if (cancel && cancel->isCancelled())
            throw Cancelled{};
    }

    Group &group(const QString &name)
    {
        auto it = groups.find(name);
        if (it == groups.end()) {
            // parse() creates `all` and `ungrouped` first, so the limit counts only the groups the
            // file names.
            if (groups.size() == kMaxGroups + 2) // besides `all` and `ungrouped`
                throw Refused{QStringLiteral("it names more than %1 groups; Quorlen reads at most that many").arg(kMaxGroups)};
            it = groups.insert(name, Group{});
            it->mention = groupOrder.size();
            groupOrder.append(name);
        }
        return *it;
    }

    void addChild(const QString &parent, const QString &child)
    {
        // Both are created through group() so they get a mention; without that, the operator[]
        // below would insert them without one.
        group(parent);
        group(child);
        // A repeated link is ignored, so each parent lists the child once.
        if (!groups[parent].childSet.contains(child)) {
            groups[parent].childSet.insert(child);
            groups[parent].children.append(child);
            groups[child].parents.append(parent);
        }
    }

    // The host of that name, added at the end when new; none past the limit.
    ListedHost *host(const QString &name)
    {
        if (const auto it = hostIndex.constFind(name); it != hostIndex.cend())
            return &hosts[*it];
        // Names already listed still resolve past the limit. Only a new name gets null, and the
        // note about the limit is added only once.
        if (hosts.size() == kMaxHosts) {
            if (!limitNoted)
                out.addNote(QStringLiteral("Only the first %1 hosts are listed").arg(kMaxHosts));
            limitNoted = true;
            return nullptr;
        }
        hostIndex.insert(name, hosts.size());
        hosts.append(ListedHost{name, {}, {}, {}});
        // Callers use the pointer before asking for another host, because a later append may move
        // the list.
        return &hosts.last();
    }

    // Each host of the pattern, in the group, with the variables; the port a pattern names is
    // its ansible_port, which a variable of the same line overrides.
    void addHosts(const QString &pattern, int line, const QString &groupName, const Variables &variables)
    {
        const Expanded expanded = expand(pattern, line);
        for (const QString &name : expanded.names) {
            checkCancel();
            ListedHost *listed = host(name);
            // Stops at the first name the limit turns away.
            if (!listed)
                return;
            if (!listed->groupSet.contains(groupName)) {
                listed->groupSet.insert(groupName);
                listed->groups.append(groupName);
            }
            if (!expanded.port.isEmpty())
                listed->variables.insert(QStringLiteral("ansible_port"), Value{Value::Kind::text, expanded.port, false});
            for (auto it = variables.cbegin(); it != variables.cend(); ++it)
                listed->variables.insert(it.key(), it.value());
        }
    }

    Expanded expand(const QString &written, int line)
    {
        Expanded expanded;
        QString pattern = written;
        // "[::1]:22" gives the host ::1 with port 22. "web[01:03].example.com:2222" matches the
        // second form, whose host part may hold bracketed ranges with colons. A plain "::1"
        // matches neither form and stays whole.
        static const QRegularExpression bracketed(QStringLiteral(R"(^\[(.+)\]:(\d+)$)"));
        static const QRegularExpression hostPort(QStringLiteral(R"(^((?:[^:\[\]]|\[[^\]]*\])+):(\d+)$)"));
        if (const QRegularExpressionMatch match = bracketed.match(pattern); match.hasMatch()) {
            pattern = match.captured(1);
            expanded.port = match.captured(2);
        } else if (const QRegularExpressionMatch match = hostPort.match(pattern); match.hasMatch()) {
            pattern = match.captured(1);
            expanded.port = match.captured(2);
        }
        if (!pattern.contains(u'[')) {
            expanded.names.append(pattern);
            return expanded;
        }
        // Text and ranges in turn; the first range varies slowest, as in Ansible.
        QStringList texts;
        QList<Range> ranges;
        qsizetype from = 0;
        quint64 count = 1;
        while (true) {
            const qsizetype open = pattern.indexOf(u'[', from);
            const qsizetype close = pattern.indexOf(u']', from);
            if (open < 0) {
                texts.append(pattern.mid(from));
                break;
            }
            // A ']' found before the next '[', or none at all (close is -1), means the brackets do
            // not pair.
            if (close < open)
                throw Refused{lineText(line, QStringLiteral("the host pattern %1 has brackets that do not pair").arg(written))};
            texts.append(pattern.mid(from, open - from));
            ranges.append(parseRange(pattern.mid(open + 1, close - open - 1), line));
            const quint64 size = ranges.last().count();
            // Instead of multiplying past the limit, count saturates at one more than kMaxHosts,
            // so several large ranges cannot overflow. A range with no values makes the whole
            // count zero.
            count = size == 0 ? 0 : count > quint64(kMaxHosts) / size + 1 ? quint64(kMaxHosts) + 1 : count * size;
            from = close + 1;
        }
        // A pattern that is too large is noted and skipped; the rest of the file is still read.
        if (count > quint64(kMaxHosts)) {
            out.addNote(lineText(line, QStringLiteral("%1 gives more than %2 hosts, more than are listed; it is skipped").arg(written).arg(kMaxHosts)));
            return expanded;
        }
        QStringList names{texts.first()};
        for (qsizetype r = 0; r < ranges.size(); ++r) {
            QStringList longer;
            longer.reserve(names.size() * qsizetype(ranges[r].count()));
            for (const QString &name : std::as_const(names)) {
                for (quint64 k = 0; k < ranges[r].count(); ++k)
                    longer.append(name + ranges[r].at(k) + texts[r + 1]);
            }
            names = std::move(longer);
        }
        expanded.names = std::move(names);
        return expanded;
    }

    void readIni(QByteArrayView bytes);
    void readYaml(const QByteArray &bytes);
    void readYamlGroup(const QString &name, const InventoryYaml::Node &node);
    void resolve(const QString &folder, const SshClientConfig &sshConfig, const SshClientConfig::Context &context);
};

// Reads line by line, keeping the current section. Host lines before any header go to `ungrouped`.
// Lines starting with '#' or ';' are comments. A header [name] or [name:type] switches the state,
// and a bracketed line that is not a valid header refuses the file. Every key=value is checked for
// its '=', but only used names are kept.
void AnsibleInventory::Data::readIni(QByteArrayView bytes)
{
    // The name may not hold a colon, a ']' or whitespace; the optional type is one word, and a
    // trailing # comment is allowed.
    static const QRegularExpression section(QStringLiteral(R"(^\[([^:\]\s]+)(?::(\w+))?\]\s*(?:#.*)?$)"));
    static const QRegularExpression groupName(QStringLiteral(R"(^([^:\]\s]+)\s*(?:#.*)?$)"));
    enum class State { hosts, vars, children };
    State state = State::hosts;
    QString current = QStringLiteral("ungrouped");
    int number = 0;
    qsizetype begin = 0;
    while (begin < bytes.size()) {
        checkCancel();
        qsizetype end = bytes.indexOf('\n', begin);
        if (end < 0)
            end = bytes.size();
        // Each line is decoded on its own; parse() has already checked that all the bytes are
        // UTF-8. trimmed() also drops a '\r' before the newline.
        const QString line = QString::fromUtf8(bytes.sliced(begin, end - begin)).trimmed();
        // A last line without a newline ends at the end of the bytes.
        begin = end + 1;
        ++number;
        if (line.isEmpty() || line.front() == u'#' || line.front() == u';')
            continue;
        if (const QRegularExpressionMatch match = section.match(line); match.hasMatch()) {
            const QString type = match.captured(2).isEmpty() ? QStringLiteral("hosts") : match.captured(2);
            if (type == QLatin1String("hosts"))
                state = State::hosts;
            else if (type == QLatin1String("vars"))
                state = State::vars;
            else if (type == QLatin1String("children"))
                state = State::children;
            else
                throw Refused{lineText(number, QStringLiteral("the section %1 has an unknown type %2").arg(line, type))};
            current = match.captured(1);
            // A header alone creates its group, even when no line follows it.
            group(current);
            continue;
        }
        if (line.front() == u'[' && line.back() == u']')
            throw Refused{lineText(number, QStringLiteral("%1 is not a section header (no spaces or other colons)").arg(line))};
        switch (state) {
        case State::hosts: {
            // The first word is the host pattern; every later word must be key=value.
            const QStringList words = shellWords(line, number);
            if (words.isEmpty())
                break;
            Variables variables;
            for (qsizetype i = 1; i < words.size(); ++i) {
                const qsizetype equals = words[i].indexOf(u'=');
                if (equals < 0)
                    throw Refused{lineText(number, QStringLiteral("expected key=value after the host, found %1").arg(words[i]))};
                const QString name = words[i].left(equals);
                if (isUsed(name))
                    variables.insert(name, Value{Value::Kind::text, iniValue(words[i].mid(equals + 1)), false});
            }
            addHosts(words.first(), number, current, variables);
            break;
        }
        case State::vars: {
            const qsizetype equals = line.indexOf(u'=');
            if (equals < 0)
                throw Refused{lineText(number, QStringLiteral("expected key=value"))};
            // Split at the first '=', so a value may itself contain '='. Both sides are trimmed,
            // and the value is read as a Python literal.
            const QString name = line.left(equals).trimmed();
            if (isUsed(name))
                group(current).variables.insert(name, Value{Value::Kind::text, iniValue(line.mid(equals + 1).trimmed()), false});
            break;
        }
        case State::children: {
            // One child group per line; a trailing # comment is allowed.
            const QRegularExpressionMatch match = groupName.match(line);
            if (!match.hasMatch())
                throw Refused{lineText(number, QStringLiteral("%1 is not a group name").arg(line))};
            addChild(current, match.captured(1));
            break;
        }
        }
    }
}

namespace {

Value valueOf(const InventoryYaml::Node &node)
{
    using Kind = InventoryYaml::Node::Kind;
    // The !vault tag decides before the kind. Any other tag on a scalar still gives text, and only
    // !unsafe marks it as never templated.
    if (node.tag == QLatin1String("!vault"))
        return Value{Value::Kind::vault, {}, false};
    switch (node.kind) {
    case Kind::null:
        return Value{Value::Kind::null, {}, false};
    case Kind::scalar:
        return Value{Value::Kind::text, node.text, node.tag == QLatin1String("!unsafe")};
    default:
        return Value{Value::Kind::other, {}, false};
    }
}

void readYamlVariables(const InventoryYaml::Node &mapping, Variables &variables)
{
    for (const InventoryYaml::Node &variable : mapping.children) {
        if (isUsed(variable.key))
            variables.insert(variable.key, valueOf(variable));
    }
}

} // namespace

void AnsibleInventory::Data::readYaml(const QByteArray &bytes)
{
    // The reader's notes are copied below even when it produced no document.
    InventoryYaml::Result read = InventoryYaml::read(bytes, cancel);
    if (read.cancelled)
        throw Cancelled{};
    for (const QString &note : std::as_const(read.notes))
        out.addNote(note);
    if (!read.document) {
        // A plugin's configuration is often in YAML this reader does not take: say what it is.
        static const QRegularExpression plugin(QStringLiteral(R"(^plugin\s*:\s*['"]?([^\s'"#]+))"),
                                               QRegularExpression::MultilineOption);
        if (const QRegularExpressionMatch match = plugin.match(QString::fromUtf8(bytes)); match.hasMatch())
            throw Refused{pluginRefusal(match.captured(1))};
        throw Refused{read.error};
    }
    const InventoryYaml::Node &root = *read.document;
    // An empty document leaves only `all` and `ungrouped`, and no hosts.
    if (root.isNull())
        return;
    if (!root.isMapping())
        throw Refused{lineText(root.line, QStringLiteral("the file is not a mapping of groups"))};
    // A plugin key is refused even when the rest of the file is a valid mapping.
    if (const InventoryYaml::Node *plugin = root.value(QStringLiteral("plugin")))
        throw Refused{pluginRefusal(plugin->text)};
    // Each top-level key is a group, and `all` can be one of them.
    for (const InventoryYaml::Node &group : root.children)
        readYamlGroup(group.key, group);
}

// A child group is read recursively where it is nested. A group met again merges into the same
// entry. A null part is skipped, a part that is not a mapping refuses the file, and an unknown key
// is only noted.
void AnsibleInventory::Data::readYamlGroup(const QString &name, const InventoryYaml::Node &node)
{
    checkCancel();
    group(name);
    if (node.isNull())
        return;
    if (!node.isMapping()) {
        out.addNote(lineText(node.line, QStringLiteral("%1 is skipped: a group is a mapping of hosts, children and vars").arg(name)));
        return;
    }
    for (const InventoryYaml::Node &part : node.children) {
        const auto notMapping = [&](const QString &what) {
            return Refused{lineText(part.line, QStringLiteral("the %1 of %2 are not a mapping").arg(what, name))};
        };
        if (part.key == QLatin1String("hosts")) {
            if (part.isNull())
                continue;
            if (!part.isMapping())
                throw notMapping(QStringLiteral("hosts"));
            for (const InventoryYaml::Node &host : part.children) {
                // A host with a null value is listed without variables.
                if (!host.isNull() && !host.isMapping())
                    throw Refused{lineText(host.line, QStringLiteral("the variables of %1 are not a mapping").arg(host.key))};
                Variables variables;
                readYamlVariables(host, variables);
                addHosts(host.key, host.line, name, variables);
            }
        } else if (part.key == QLatin1String("children")) {
            if (part.isNull())
                continue;
            if (!part.isMapping())
                throw notMapping(QStringLiteral("children"));
            for (const InventoryYaml::Node &child : part.children) {
                // The link is made before the recursion, so the child already has a mention and a
                // parent when its own keys are read.
                addChild(name, child.key);
                readYamlGroup(child.key, child);
            }
        } else if (part.key == QLatin1String("vars")) {
            if (part.isNull())
                continue;
            if (!part.isMapping())
                throw notMapping(QStringLiteral("vars"));
            readYamlVariables(part, group(name).variables);
        } else {
            out.addNote(lineText(part.line, QStringLiteral("the key %1 of group %2 is skipped: a group holds hosts, children and vars").arg(part.key, name)));
        }
    }
}

namespace {

// Where and how a host of these (merged) variables is reached, or why it is not imported.
AnsibleInventory::Host connectionOf(const QString &inventoryName, const Variables &variables, const QString &folder,
                                    const SshClientConfig &sshConfig, const SshClientConfig::Context &context)
{
    AnsibleInventory::Host host;
    host.name = inventoryName;
    // Of two spellings, the older ansible_ssh_* wins, as Ansible's ssh connection reads them;
    // a null value counts as none.
    const auto pick = [&](const QStringList &names) -> std::optional<std::pair<QString, Value>> {
        for (const QString &name : names) {
            const auto it = variables.constFind(name);
            if (it != variables.cend() && it->kind != Value::Kind::null)
                return std::pair{name, *it};
        }
        return std::nullopt;
    };
    const auto address = pick({QStringLiteral("ansible_ssh_host"), QStringLiteral("ansible_host")});
    const auto port = pick({QStringLiteral("ansible_ssh_port"), QStringLiteral("ansible_port")});
    const auto user = pick({QStringLiteral("ansible_ssh_user"), QStringLiteral("ansible_user")});
    const auto key = pick({QStringLiteral("ansible_ssh_private_key_file"), QStringLiteral("ansible_private_key_file")});
    const auto connection = pick({QStringLiteral("ansible_connection")});
    const auto password = pick({QStringLiteral("ansible_ssh_pass"), QStringLiteral("ansible_ssh_password"), QStringLiteral("ansible_password")});
    QList<std::pair<QString, Value>> arguments;
    // Each of the three argument variables is looked up on its own, and every one that is set is
    // kept.
    for (const QString &name : {QStringLiteral("ansible_ssh_common_args"), QStringLiteral("ansible_ssh_extra_args"),
                                QStringLiteral("ansible_ssh_args")}) {
        if (const auto found = pick({name}))
            arguments.append(*found);
    }

    const auto refuse = [&](const QString &why) {
        // Only the first reason found is kept; later calls leave it unchanged.
        if (host.refusal.isEmpty())
            host.refusal = QStringLiteral("%1: %2").arg(inventoryName, why);
    };
    // The values the connection depends on: none may be a template, encrypted, or a list.
    QList<std::pair<QString, Value>> used;
    // The password is not among these values: it is never imported, only noted.
    for (const auto &found : {connection, address, port, user, key}) {
        if (found)
            used.append(*found);
    }
    used.append(arguments);
    for (const auto &[name, value] : std::as_const(used)) {
        if (value.kind == Value::Kind::vault)
            refuse(QStringLiteral("%1 is encrypted with Ansible Vault; Quorlen decrypts nothing, so it is not imported").arg(name));
        else if (value.kind == Value::Kind::other)
            refuse(QStringLiteral("%1 is not a single value, so it is not imported").arg(name));
        else if (isTemplate(value))
            refuse(QStringLiteral("%1 is a template (%2); Quorlen evaluates no templates, so it is not imported").arg(name, shortened(value.text)));
    }
    if (connection && host.refusal.isEmpty()) {
        static const QSet<QString> ssh{QStringLiteral("ssh"), QStringLiteral("paramiko"), QStringLiteral("paramiko_ssh"),
                                       QStringLiteral("smart"), QStringLiteral("ansible.builtin.ssh"),
                                       QStringLiteral("ansible.builtin.paramiko_ssh"), QStringLiteral("ansible.legacy.ssh"),
                                       QStringLiteral("ansible.legacy.paramiko_ssh")};
        // Compared trimmed and case-insensitively, so "SSH" and "smart" both pass.
        const QString kind = connection->second.text.trimmed();
        if (!ssh.contains(kind.toLower()))
            refuse(QStringLiteral("ansible_connection is %1; Quorlen connects over SSH only, so it is not imported").arg(shortened(kind)));
    }
    for (const auto &[name, value] : std::as_const(arguments)) {
        // Only text values are searched; other kinds were already refused above.
        const QString proxy = value.kind == Value::Kind::text ? proxyIn(value.text) : QString();
        if (!proxy.isEmpty())
            refuse(QStringLiteral("%1 sets %2; Quorlen connects directly, so it is not imported").arg(name, proxy));
    }
    if (port && host.refusal.isEmpty()) {
        const QString text = port->second.text.trimmed();
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        // At most five digits: "022" gives 22, while "0" and "70000" are refused.
        const int number = digits.match(text).hasMatch() ? text.toInt() : 0;
        if (number < 1 || number > 65535)
            refuse(QStringLiteral("%1 is not a port number (%2), so it is not imported").arg(port->first, shortened(text)));
        host.port = number;
    }
    // ssh, run by Ansible, applies ~/.ssh/config to the address it is given.
    const SshClientConfig::Host viaSsh = sshConfig.resolve(address ? address->second.text.trimmed() : inventoryName);
    if (!viaSsh.connectsDirectly())
        refuse(QStringLiteral("reached through %1 (~/.ssh/config); Quorlen connects directly, so it is not imported").arg(viaSsh.proxy));
    host.address = viaSsh.hostName;
    host.user = user ? user->second.text.trimmed() : viaSsh.user;
    if (!port)
        host.port = viaSsh.port;
    if (key) {
        QString file = key->second.text.trimmed();
        // "~" and "~/" expand to the context's home. A form like "~bob/key" stays as written and
        // so becomes relative to the folder.
        if (file == QLatin1String("~"))
            file = context.home;
        else if (file.startsWith(QLatin1String("~/")))
            file = context.home + file.mid(1);
        // Relative to the inventory's folder, where ansible is usually run.
        host.identityFile = file.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absoluteFilePath(file));
    } else {
        host.identityFile = viaSsh.identityFile;
    }
    if (password) {
        host.note = QStringLiteral("%1: the inventory holds a password for it (%2); Quorlen does not import it: the entry logs in with keys")
                        .arg(inventoryName, password->first);
    }
    return host;
}

} // namespace

void AnsibleInventory::Data::resolve(const QString &folder, const SshClientConfig &sshConfig,
                                     const SshClientConfig::Context &context)
{
    const QString all = QStringLiteral("all");
    const QString ungrouped = QStringLiteral("ungrouped");
    // Every group but `all` that has no parent is a child of `all`. Depth: the longest way down
    // from `all`, found in one pass over the groups in an order where parents come first; a
    // group left over is its own ancestor, which Ansible refuses too.
    QHash<QString, int> depth;
    // Counts the parents not yet visited; a group joins the order only when this reaches zero.
    QHash<QString, int> parentsLeft;
    QHash<QString, QStringList> children;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        children[it.key()] = it->children;
        parentsLeft[it.key()] = int(it->parents.size());
    }
    for (const QString &name : std::as_const(groupOrder)) {
        // Parentless groups become children of `all` in file order, each waiting for that one
        // parent.
        if (name != all && groups[name].parents.isEmpty()) {
            children[all].append(name);
            parentsLeft[name] = 1;
        }
    }
    QStringList order{all};
    depth.insert(all, 0);
    // The list grows while it is walked. A child is appended only after all its parents are
    // visited, so its depth is final by then. Example: prod names web among its children; prod
    // gets depth 1 and web depth 2.
    for (qsizetype i = 0; i < order.size(); ++i) {
        checkCancel();
        const QString name = order[i];
        for (const QString &child : std::as_const(children[name])) {
            if (child == all)
                continue; // `all` is the root, whatever a file says
            depth[child] = std::max(depth.value(child), depth.value(name) + 1);
            if (--parentsLeft[child] == 0)
                order.append(child);
        }
    }
    // Fewer groups ordered than exist means some never reached zero parents, which only a loop
    // causes.
    if (order.size() < groups.size()) {
        // Left over: the loop and the groups below it. Those below fall away from the bottom up.
        QSet<QString> left;
        for (const QString &name : std::as_const(groupOrder)) {
            if (parentsLeft.value(name) > 0)
                left.insert(name);
        }
        QHash<QString, int> childrenLeft;
        QStringList bottom;
        // Left groups with no left child start the peel; their parents follow as their last left
        // child goes. What remains is named in the message.
        for (const QString &name : std::as_const(left)) {
            for (const QString &child : std::as_const(children[name]))
                childrenLeft[name] += left.contains(child) ? 1 : 0;
            if (childrenLeft.value(name) == 0)
                bottom.append(name);
        }
        for (qsizetype i = 0; i < bottom.size(); ++i) {
            left.remove(bottom[i]);
            for (const QString &parent : std::as_const(groups[bottom[i]].parents)) {
                if (left.contains(parent) && --childrenLeft[parent] == 0)
                    bottom.append(parent);
            }
        }
        QStringList looped;
        for (const QString &name : std::as_const(groupOrder)) {
            if (left.contains(name))
                looped.append(name);
        }
        // At most five groups are named, in file order.
        throw Refused{QStringLiteral("the groups %1 are their own ancestors through children").arg(looped.mid(0, 5).join(QStringLiteral(", ")))};
    }
    const auto priority = [&](const QString &name) {
        const Value value = groups[name].variables.value(QStringLiteral("ansible_group_priority"));
        bool ok = false;
        const int number = value.text.trimmed().toInt(&ok);
        // The group's ansible_group_priority, or 1 when it is unset or not an integer.
        return ok ? number : 1;
    };

    // What the groups give a host, worked out once for each set of groups that list hosts.
    struct Membership {
        QStringList groups;
        Variables variables;
    };
    // Walks up from the listing groups through their parents, so every ancestor joins once.
    const auto membershipOf = [&](const QStringList &listing) {
        // The groups that list it and their ancestors.
        QSet<QString> member;
        QStringList queue;
        for (const QString &name : listing) {
            if (!member.contains(name)) {
                member.insert(name);
                queue.append(name);
            }
        }
        for (qsizetype i = 0; i < queue.size(); ++i) {
            checkCancel();
            for (const QString &parent : std::as_const(groups[queue[i]].parents)) {
                if (!member.contains(parent)) {
                    member.insert(parent);
                    queue.append(parent);
                }
            }
        }
        Membership membership;
        for (const QString &name : std::as_const(queue)) {
            if (name != all && name != ungrouped)
                membership.groups.append(name);
        }
        // The host's groups, without `all` and `ungrouped`, in the order the file first names
        // them.
        std::sort(membership.groups.begin(), membership.groups.end(),
                  [&](const QString &a, const QString &b) { return groups[a].mention < groups[b].mention; });
        // A host with a group of its own is not in `ungrouped`, one without is; all are in `all`.
        member.insert(all);
        if (membership.groups.isEmpty())
            member.insert(ungrouped);
        else
            member.remove(ungrouped);
        QStringList ranked(member.cbegin(), member.cend());
        // Lowest depth first, then lower priority, then name. Deeper and higher-priority groups
        // are merged later, and their values win. Example: all (depth 0), then prod (1), then web
        // (2); a variable web sets replaces prod's.
        std::sort(ranked.begin(), ranked.end(), [&](const QString &a, const QString &b) {
            const int depthA = depth.value(a), depthB = depth.value(b);
            if (depthA != depthB)
                return depthA < depthB;
            const int priorityA = priority(a), priorityB = priority(b);
            return priorityA != priorityB ? priorityA < priorityB : a < b;
        });
        for (const QString &name : std::as_const(ranked)) {
            const Variables &own = groups[name].variables;
            for (auto it = own.cbegin(); it != own.cend(); ++it)
                membership.variables.insert(it.key(), it.value());
        }
        return membership;
    };
    // Hosts listed by the same groups, in any order, share one computation.
    QHash<QStringList, Membership> memberships;

    for (const ListedHost &listed : std::as_const(hosts)) {
        checkCancel();
        QStringList listing = listed.groups;
        // Sorted, so the same groups listed in another order find the same cache entry.
        listing.sort();
        auto found = memberships.constFind(listing);
        if (found == memberships.cend())
            found = memberships.insert(listing, membershipOf(listing));
        Variables variables = found->variables;
        // The host's own variables override every group's.
        for (auto it = listed.variables.cbegin(); it != listed.variables.cend(); ++it)
            variables.insert(it.key(), it.value());
        AnsibleInventory::Host host = connectionOf(listed.name, variables, folder, sshConfig, context);
        host.groups = found->groups;
        // Hosts that cannot be imported are kept too, each with its refusal.
        out.m_hosts.append(host);
    }
}

void AnsibleInventory::addNote(const QString &note)
{
    // Past kMaxNotes a note is only counted, for the summary finishNotes adds.
    if (m_notes.size() < kMaxNotes)
        m_notes.append(note);
    else
        ++m_notesLeftOut;
}

void AnsibleInventory::finishNotes()
{
    // Host notes follow the reading's notes, and are also subject to the cap.
    for (const Host &host : std::as_const(m_hosts)) {
        if (!host.note.isEmpty())
            addNote(host.note);
    }
    // The summary line is appended past the cap. The counter is then reset to zero.
    if (m_notesLeftOut > 0)
        m_notes.append(QStringLiteral("%1 more notes not shown").arg(m_notesLeftOut));
    m_notesLeftOut = 0;
}

AnsibleInventory::Format AnsibleInventory::formatOf(const QString &path, const QByteArray &bytes)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("yml") || suffix == QLatin1String("yaml"))
        return Format::yaml;
    if (suffix == QLatin1String("ini"))
        return Format::ini;
    // A line counts as a YAML key when it ends with a colon and an optional comment, has no '=',
    // and does not start with whitespace, '[', '#', ';' or '='.
    static const QRegularExpression key(QStringLiteral(R"(^[^\s\[#;=][^=]*:\s*(#.*)?$)"));
    // Without a known suffix, the first line that is neither blank nor a comment decides; a
    // leading BOM is skipped. Example: "webservers:" gives YAML, while "[web]" or "host
    // ansible_port=22" gives INI. A file with no such line is INI.
    for (const QByteArray &raw : bytes.split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QChar(0xfeff)))
            line.remove(0, 1);
        if (line.isEmpty() || line.front() == u'#' || line.front() == u';')
            continue;
        return line == QLatin1String("---") || line.startsWith(QLatin1String("--- ")) || key.match(line).hasMatch() ? Format::yaml
                                                                                                                    : Format::ini;
    }
    return Format::ini;
}

AnsibleInventory AnsibleInventory::parse(const QByteArray &bytes, Format format, const QString &folder,
                                         const SshClientConfig &sshConfig, const SshClientConfig::Context &context,
                                         const Cancellation *cancel)
{
    AnsibleInventory inventory;
    Data data{inventory, cancel, {}, {}, {}, {}, false};
    try {
        // Created first, so they hold mentions 0 and 1 and fit the +2 the group limit allows.
        data.group(QStringLiteral("all"));
        data.group(QStringLiteral("ungrouped"));
        if (format == Format::yaml) {
            data.readYaml(bytes);
        } else {
            const qsizetype invalid = utf8::firstInvalid(bytes);
            if (invalid >= 0)
                throw Refused{lineText(int(QByteArrayView(bytes).first(invalid).count('\n')) + 1, QStringLiteral("not UTF-8 text"))};
            QByteArrayView text(bytes);
            if (text.startsWith("\xef\xbb\xbf"))
                text = text.sliced(3);
            data.readIni(text);
        }
        data.resolve(folder, sshConfig, context);
    } catch (const Refused &refused) {
        inventory.m_error = refused.what;
        // A refusal drops every host, so the import is all or nothing.
        inventory.m_hosts.clear();
    } catch (const Cancelled &) {
        inventory.m_cancelled = true;
    }
    // Runs in every case, so notes are capped and summarized even after a refusal or a cancel.
    inventory.finishNotes();
    return inventory;
}

AnsibleInventory AnsibleInventory::read(const QString &path, const SshClientConfig::Context &context, const Cancellation *cancel)
{
    const QString shown = QDir::toNativeSeparators(path);
    const QString script = QStringLiteral("%1 is a dynamic inventory script; Quorlen never runs it").arg(shown);
    AnsibleInventory inventory;
    // Only looked at: a script is refused before a byte of it is read.
    struct stat status;
    // stat follows symlinks. An executable regular file is refused without being opened. A failed
    // stat is left to the read below to report.
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111)) {
        inventory.m_error = script;
        return inventory;
    }
    const FileUtils::Contents contents = FileUtils::readRegularFileNow(path);
    if (!contents.bytes) {
        // With no bytes, an empty error is reported as a missing file.
        inventory.m_error = contents.error.isEmpty() ? QStringLiteral("%1 does not exist").arg(shown)
                                                     : QStringLiteral("%1 cannot be read (%2)").arg(shown, contents.error);
        return inventory;
    }
    // A file starting with '#!' is refused as a script even when it is not executable.
    if (contents.bytes->startsWith("#!")) {
        inventory.m_error = script;
        return inventory;
    }
    // The ssh config is read once, from the context's default path, and applies to every host.
    const SshClientConfig sshConfig = SshClientConfig::read(SshClientConfig::defaultPath(context), context, cancel);
    const QString folder = QFileInfo(path).absolutePath();
    inventory = parse(*contents.bytes, formatOf(path, *contents.bytes), folder, sshConfig, context, cancel);
    if (inventory.m_error) {
        inventory.m_error = QStringLiteral("%1: %2").arg(shown, *inventory.m_error);
        return inventory;
    }
    // Ansible reads these folders beside an inventory too; Quorlen does not.
    for (const QString &name : {QStringLiteral("group_vars"), QStringLiteral("host_vars")}) {
        const QString beside = folder + u'/' + name;
        if (QFileInfo(beside).isDir())
            inventory.m_notes.prepend(QStringLiteral("%1 is not read: the variables set there do not apply here")
                                          .arg(QDir::toNativeSeparators(beside)));
    }
    return inventory;
}

SSHConfig AnsibleInventory::toEntry(const Host &host)
{
    SSHConfig config;
    config.name = host.name;
    config.host = host.address;
    config.username = host.user;
    config.port = host.port;
    // The login is always by keys, and neither the refusal nor the note is carried into the entry.
    config.login = SSHConfig::Login::keys;
    config.identityFile = host.identityFile;
    config.groups = host.groups;
    return config;
}

AnsibleInventoryReader::AnsibleInventoryReader(QString path, SshClientConfig::Context context, QObject *parent)
    : QObject(parent), m_cancel(std::make_shared<Cancellation>())
{
    // The thread touches only the result and the cancel flag until it posts its end; the owner
    // reads the result only after that.
    m_thread = std::thread([this, path = std::move(path), context = std::move(context)] {
        ::pthread_setname_np(::pthread_self(), "inventory");
        // The thread starts in the constructor. It reads through a raw pointer to the
        // Cancellation, which the destructor keeps alive until the join.
        m_inventory = AnsibleInventory::read(path, context, m_cancel.get());
        // The lambda runs in the thread the reader belongs to, so m_finished is set and finished()
        // emitted there, never on the reading thread.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_finished = true;
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

AnsibleInventoryReader::~AnsibleInventoryReader()
{
    // Cancelling first lets a long read stop at its next check. The join then makes sure the
    // thread has ended before the members are destroyed.
    m_cancel->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

// Only raises the flag. The thread still posts its end, so finished() still follows.
void AnsibleInventoryReader::cancel() { m_cancel->cancel(); }
