/*
 * Reads an OpenSSH client configuration and the files it Includes into blocks of options, each
 * tagged with the Host patterns that must all match for it to apply. It can then resolve one alias
 * the way ssh does: the first value found in file order wins. read() creates a Reading that
 * follows the include chain and the file and byte limits through the recursive parse(). parse()
 * splits each line with splitLine, records concrete aliases, notes skipped Match blocks, expands
 * Include globs with the enclosing Host levels, and passes options to addOption, which indexes
 * each new block by concrete name or as general. SshClientConfigReader runs read and resolve on a
 * worker thread and posts finished() back to its owner.
 */
#include "models/ssh_client_config.h"

#include "utils/cancellation.h"
#include "utils/file_utils.h"
#include "utils/ssh_patterns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <iterator>
#include <optional>

#include <glob.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Keyword and arguments of one line: "Key value", "Key=value", "Key = value"; double quotes
// group an argument with spaces. Comments and empty lines give an empty keyword.
QStringList splitLine(const QString &line)
{
    QStringList words;
    QString current;
    bool quoted = false;
    bool inWord = false;
    bool equalsSeen = false;
    for (const QChar c : line) {
        // Inside quotes every character but the closing quote is kept, spaces and '=' included;
        // the closing quote does not end the word, so `"a b"c` gives one word "a bc", and an
        // unclosed quote runs to the end of the line.
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
            continue;
        }
        // '#' starts a comment only before any word; after the keyword, as in "Host a#b" or "Host
        // #x", it stays part of an argument.
        if (!inWord && words.isEmpty() && current.isEmpty() && c == QLatin1Char('#'))
            break;
        // One '=' may stand between the keyword and its first argument.
        const bool equals = c == QLatin1Char('=') && !equalsSeen && words.size() + (inWord ? 1 : 0) == 1;
        // Example: "Port=22" reaches '=' while building the first word, so it splits into ["Port",
        // "22"]; in "ProxyCommand ssh -o A=b" two words are already done, so "A=b" stays whole.
        if (c.isSpace() || equals) {
            if (inWord) {
                words.append(current);
                current.clear();
                inWord = false;
            }
            equalsSeen = equalsSeen || equals;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
            continue;
        }
        current += c;
        inWord = true;
    }
    // The last word has no separator after it to close it.
    if (inWord)
        words.append(current);
    return words;
}

QString tildeExpanded(const QString &path, const QString &home)
{
    // Only "~" and "~/..." are expanded; "~other/x" is returned unchanged. Example: "~/.ssh/id"
    // with home /home/a gives "/home/a/.ssh/id".
    if (path == QLatin1String("~"))
        return home;
    if (path.startsWith(QLatin1String("~/")))
        return home + path.mid(1);
    return path;
}

// %% and the tokens given; an unknown token is left as written.
QString withTokens(const QString &text, const QHash<QChar, QString> &tokens)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A '%' as the last character has no token after it and is copied as written.
        if (text[i] != QLatin1Char('%') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Examples with h = web: "%h.lan" gives "web.lan", "%%h" gives "%h", and the unknown "%x"
        // stays "%x".
        const QChar token = text[++i];
        if (token == QLatin1Char('%'))
            out += token;
        else if (const auto it = tokens.constFind(token); it != tokens.cend())
            out += *it;
        else
            out += QLatin1Char('%') + token;
    }
    return out;
}

} // namespace

SshClientConfig::Context SshClientConfig::currentContext()
{
    Context context;
    context.home = FileUtils::home();
    // USER first, then the password database entry of the real uid; if both fail, the local user
    // stays empty.
    context.localUser = qEnvironmentVariable("USER");
    if (context.localUser.isEmpty()) {
        if (const passwd *entry = ::getpwuid(::getuid()))
            context.localUser = QString::fromLocal8Bit(entry->pw_name);
    }
    return context;
}

QString SshClientConfig::defaultPath(const Context &context)
{
    return context.home + QStringLiteral("/.ssh/config");
}

QString SshClientConfig::Host::notImportedReason() const
{
    return QStringLiteral("%1: reached through %2; Quorlen connects directly, so it is not imported").arg(alias, proxy);
}

// The state of one reading across its files.
struct SshClientConfig::Reading {
    const Cancellation *cancel = nullptr;
    QStringList chain; // the files being read, outermost first, by their canonical paths
    int files = 0;
    qint64 bytes = 0;
    bool limitReached = false; // no further file is read; said once
};

SshClientConfig SshClientConfig::read(const QString &path, const Context &context, const Cancellation *cancel)
{
    SshClientConfig config;
    config.m_context = context;
    Reading reading;
    reading.cancel = cancel;
    // The top file has no Include line that named it, no enclosing Host levels and depth 0.
    config.parse(reading, path, QString(), {}, 0);
    if (config.m_notesLeftOut > 0)
        config.m_notes.append(QStringLiteral("%1 more notes not shown").arg(config.m_notesLeftOut));
    return config;
}

void SshClientConfig::addNote(const QString &note)
{
    // Limit notes are appended to m_notes directly, so those can still appear after the cap is
    // reached.
    if (m_notes.size() < kMaxNotes)
        m_notes.append(note);
    else
        ++m_notesLeftOut;
}

void SshClientConfig::parse(Reading &reading, const QString &path, const QString &where, const QList<QStringList> &outer,
                            int depth)
{
    const QString from = where.isEmpty() ? QString() : where + QStringLiteral(": ");
    // Empty for a path that does not exist; then no loop check applies, and the raw path goes on
    // the chain at push time.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Only files still open in the current chain count, so a file that two sibling Includes name
    // is read twice; the file and byte limits bound that.
    if (!canonical.isEmpty() && reading.chain.contains(canonical)) {
        addNote(QStringLiteral("%1Include of %2 skipped: it is already being read (an Include loop)").arg(from, path));
        return;
    }
    if (reading.limitReached)
        return;
    // Counts only files actually read; a missing or unreadable file uses up no slot.
    if (reading.files == kMaxFiles) {
        reading.limitReached = true;
        // Shown however many notes came before: it explains every host that is missing.
        m_notes.append(QStringLiteral("%1Include of %2 skipped, and all after it: one reading takes at most %3 files").arg(from, path).arg(kMaxFiles));
        return;
    }
    FileUtils::Contents contents = FileUtils::readRegularFileNow(path);
    if (!contents.bytes) {
        // No config file at all is the usual case; an Include that names a file that is not
        // there is ignored by ssh too.
        if (!contents.error.isEmpty())
            addNote(QStringLiteral("%1: cannot be read (%2)").arg(path, contents.error));
        return;
    }
    ++reading.files;
    // The file that crosses the byte limit is counted and dropped whole, not read in part.
    reading.bytes += contents.bytes->size();
    if (reading.bytes > kMaxBytes) {
        reading.limitReached = true;
        m_notes.append(QStringLiteral("%1: not read, and no file after it: one reading takes at most %2 MiB").arg(path).arg(kMaxBytes / (1024 * 1024)));
        return;
    }

    // Every path past this point, the cancel break included, reaches the removeLast at the end of
    // the loop; the early returns above push nothing.
    reading.chain.append(canonical.isEmpty() ? path : canonical);
    const QString fileName = QFileInfo(path).fileName();
    // Empty before this file's first Host or Match line: options there apply under the enclosing
    // levels only, so in the top file they apply to every host.
    std::optional<QStringList> own; // this file's current Host or Match block
    QString matchWhere;             // where the current block is a Match block, its line
    int lineNumber = 0;
    for (const QByteArray &bytes : contents.bytes->split('\n')) {
        if (reading.cancel && reading.cancel->isCancelled()) {
            m_cancelled = true;
            break;
        }
        ++lineNumber;
        // Splitting on '\n' leaves the '\r' of CRLF lines; trimmed() removes it.
        QStringList words = splitLine(QString::fromUtf8(bytes).trimmed());
        if (words.isEmpty())
            continue;
        // Keywords are matched without case; arguments keep their case.
        const QString keyword = words.takeFirst().toLower();
        const auto here = [&] { return QStringLiteral("%1:%2").arg(fileName).arg(lineNumber); };
        // An included file starts with no block of its own, so a Host line inside it never ends
        // the block of the file that included it.
        const auto levels = [&] {
            QList<QStringList> all = outer;
            if (own)
                all.append(*own);
            return all;
        };
        if (keyword == QLatin1String("host")) {
            own = words;
            matchWhere.clear();
            for (const QString &pattern : std::as_const(words)) {
                // Aliases are kept once each, compared with case, while the block index uses lower
                // case.
                if (sshPatterns::isConcrete(pattern) && !m_aliasSet.contains(pattern)) {
                    m_aliasSet.insert(pattern);
                    m_aliases.append(pattern);
                }
            }
        } else if (keyword == QLatin1String("match")) {
            // Its options are skipped below, but an Include inside it is still read, with this
            // empty level added to every option the included files give.
            own = QStringList(); // matches no host
            matchWhere = here();
            addNote(QStringLiteral("%1: Match %2 skipped: only Host blocks are read").arg(matchWhere, words.join(QLatin1Char(' '))));
        } else if (keyword == QLatin1String("include")) {
            // The top file is depth 0, so files at depth 16 are read and Includes inside them are
            // skipped.
            if (depth + 1 > kMaxIncludeDepth) {
                addNote(QStringLiteral("%1: Include nested too deeply, skipped").arg(here()));
                continue;
            }
            for (const QString &word : std::as_const(words)) {
                QString pattern = tildeExpanded(word, m_context.home);
                // Relative to ~/.ssh, as for the user's own configuration.
                if (!QDir::isAbsolutePath(pattern))
                    pattern = m_context.home + QStringLiteral("/.ssh/") + pattern;
                glob_t found{};
                // With flags 0 the matches come sorted, so files are read in name order; a pattern
                // that matches nothing reads nothing, as in ssh.
                if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &found) == 0) {
                    for (size_t i = 0; i < found.gl_pathc && !m_cancelled; ++i)
                        parse(reading, QFile::decodeName(found.gl_pathv[i]), here(), levels(), depth + 1);
                }
                ::globfree(&found);
            }
            if (m_cancelled)
                break;
        } else if (!words.isEmpty()) {
            // Only these six keywords are stored; every other keyword is dropped at the lookup
            // below.
            static const QHash<QString, Keyword> keywords{{QStringLiteral("hostname"), Keyword::hostName},
                                                          {QStringLiteral("user"), Keyword::user},
                                                          {QStringLiteral("port"), Keyword::port},
                                                          {QStringLiteral("identityfile"), Keyword::identityFile},
                                                          {QStringLiteral("proxyjump"), Keyword::proxyJump},
                                                          {QStringLiteral("proxycommand"), Keyword::proxyCommand}};
            const auto it = keywords.constFind(keyword);
            if (it == keywords.cend())
                continue;
            // ssh takes the whole rest of a ProxyCommand line; the other values are one word.
            QString value = *it == Keyword::proxyCommand ? words.join(QLatin1Char(' ')) : words.first();
            // Options inside a Match block are not stored; a proxy other than "none" is still
            // noted, because it changes how matched hosts would be reached.
            if (!matchWhere.isEmpty()) {
                if ((*it == Keyword::proxyJump || *it == Keyword::proxyCommand)
                    && value.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
                    addNote(QStringLiteral("%1: the skipped Match block of %2 sets %3: ssh would reach the hosts it matches "
                                           "through it, Quorlen connects to them directly")
                                .arg(here(), matchWhere, *it == Keyword::proxyJump ? QStringLiteral("ProxyJump") : QStringLiteral("ProxyCommand")));
                continue;
            }
            addOption(levels(), *it, std::move(value));
        }
    }
    reading.chain.removeLast();
}

void SshClientConfig::addOption(const QList<QStringList> &levels, Keyword keyword, QString value)
{
    // Consecutive options with equal levels share a block; a repeated "Host a" right after another
    // "Host a" block extends it.
    if (m_blocks.isEmpty() || m_blocks.constLast().levels != levels) {
        const qsizetype index = m_blocks.size();
        m_blocks.append(Block{levels, {}});
        // A level of concrete names only lets no other host through.
        const auto concrete = std::find_if(levels.cbegin(), levels.cend(), [](const QStringList &level) {
            return std::all_of(level.cbegin(), level.cend(), [](const QString &pattern) { return sshPatterns::isConcrete(pattern); });
        });
        if (concrete == levels.cend()) {
            m_generalBlocks.append(index);
        } else {
            // A set, so "Host a A" lists the block once under "a".
            QSet<QString> names;
            for (const QString &name : *concrete)
                names.insert(name.toLower());
            for (const QString &name : std::as_const(names))
                m_blocksByName[name].append(index);
        }
    }
    m_blocks.last().options.append(Option{keyword, std::move(value)});
}

bool SshClientConfig::applies(const Block &block, const QString &alias) const
{
    for (const QStringList &level : block.levels) {
        // Each enclosing Include's Host line and the block's own line must all match.
        if (!sshPatterns::listMatches(level, alias))
            return false;
    }
    return true;
}

SshClientConfig::Host SshClientConfig::resolve(const QString &alias) const
{
    // The blocks this name can match, in file order.
    const QList<qsizetype> named = m_blocksByName.value(alias.toLower());
    QList<qsizetype> candidates;
    candidates.reserve(named.size() + m_generalBlocks.size());
    // Both lists are ascending and share no index, so the merge gives file order without repeats.
    std::merge(named.cbegin(), named.cend(), m_generalBlocks.cbegin(), m_generalBlocks.cend(), std::back_inserter(candidates));

    std::optional<QString> hostName, user, port, identityFile;
    // ProxyJump and ProxyCommand exclude each other: the first one given wins, "none" included.
    std::optional<Option> route;
    for (const qsizetype index : std::as_const(candidates)) {
        const Block &block = m_blocks.at(index);
        if (!applies(block, alias))
            continue;
        for (const Option &option : block.options) {
            switch (option.keyword) {
            case Keyword::hostName:
                if (!hostName)
                    hostName = option.value;
                break;
            case Keyword::user:
                if (!user)
                    user = option.value;
                break;
            case Keyword::port:
                if (!port)
                    port = option.value;
                break;
            case Keyword::identityFile:
                if (!identityFile)
                    identityFile = option.value;
                break;
            case Keyword::proxyJump:
            case Keyword::proxyCommand:
                // Whichever of ProxyJump or ProxyCommand appears first is taken.
                if (!route)
                    route = option;
                break;
            }
        }
    }

    Host host;
    host.alias = alias;
    // Only %h is expanded in HostName. Example: "%h.example.com" for alias web gives
    // "web.example.com".
    host.hostName = hostName ? withTokens(*hostName, {{QLatin1Char('h'), alias}}) : alias;
    host.user = user ? *user : m_context.localUser;
    if (port) {
        bool ok = false;
        const int number = port->toInt(&ok);
        // A value that is not a number, or is out of range, gives 22; "Port 70000" and "Port ssh"
        // both resolve to 22.
        host.port = ok && number > 0 && number < 65536 ? number : 22;
    }
    // "none" in any case means no identity file, so the field stays empty.
    if (identityFile && identityFile->compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        // %h and %p use the resolved host name and port, not the raw values.
        const QHash<QChar, QString> tokens{{QLatin1Char('d'), m_context.home},
                                           {QLatin1Char('u'), m_context.localUser},
                                           {QLatin1Char('h'), host.hostName},
                                           {QLatin1Char('r'), host.user},
                                           {QLatin1Char('p'), QString::number(host.port)}};
        // The tilde is expanded first, so a token that yields "~" is not expanded.
        host.identityFile = withTokens(tildeExpanded(*identityFile, m_context.home), tokens);
    }
    // A route of "none" means a direct connection, leaving proxy empty.
    if (route && route->value.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0)
        host.proxy = (route->keyword == Keyword::proxyJump ? QStringLiteral("ProxyJump ") : QStringLiteral("ProxyCommand ")) + route->value;
    return host;
}

SshClientConfigReader::SshClientConfigReader(QString path, SshClientConfig::Context context, bool listHosts,
                                             std::shared_ptr<Cancellation> cancel, QObject *parent)
    : QObject(parent), m_cancel(std::make_shared<Cancellation>())
{
    // The caller's cancel stops the reading; the reader's own end must not cancel the caller.
    if (cancel) {
        // A cancel signalled before the connect never emits again, so it is copied here.
        if (cancel->isCancelled())
            m_cancel->cancel();
        // With this as context, the lambda runs on the reader's thread and the connection ends
        // when the reader is destroyed.
        connect(cancel.get(), &Cancellation::cancelled, this, [this] { m_cancel->cancel(); });
    }
    // The thread touches only the results and the cancel flag until it posts its end; the owner
    // reads them only after that.
    m_thread = std::thread([this, path = std::move(path), context = std::move(context), listHosts] {
        // Named, so that a reading in progress can be told apart (top -H, /proc).
        ::pthread_setname_np(::pthread_self(), "ssh-config");
        // The config is read with the reader's own flag, so cancel() and the caller's cancel both
        // stop it between lines.
        m_config = SshClientConfig::read(path, context, m_cancel.get());
        m_notes = m_config.notes();
        // Without listHosts no alias is resolved, and hosts() stays empty.
        for (const QString &alias : listHosts ? m_config.aliases() : QStringList()) {
            if (m_cancel->isCancelled())
                break;
            // This note goes into the reader's notes only, outside the config's kMaxNotes cap.
            if (m_hosts.size() == kMaxListedHosts) {
                m_notes.append(QStringLiteral("Only the first %1 of the %2 hosts are listed").arg(kMaxListedHosts).arg(m_config.aliases().size()));
                break;
            }
            m_hosts.append(m_config.resolve(alias));
        }
        // Queued with this as context, so m_finished is set on the owner's thread, and only after
        // every result is written.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_finished = true;
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

SshClientConfigReader::~SshClientConfigReader()
{
    // Cancel before joining: the read stops between lines and the host loop between aliases, so
    // the join does not wait for a whole large file.
    m_cancel->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void SshClientConfigReader::cancel() { m_cancel->cancel(); }

SSHConfig SshClientConfig::toEntry(const Host &host)
{
    SSHConfig config;
    config.name = host.alias;
    config.host = host.hostName;
    config.username = host.user;
    config.port = host.port;
    // Resolved hosts become key-login entries; the password is left empty.
    config.login = SSHConfig::Login::keys;
    config.identityFile = host.identityFile;
    return config;
}
