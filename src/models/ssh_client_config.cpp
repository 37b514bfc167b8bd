#include "models/ssh_client_config.h"

#include "utils/file_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <optional>

#include <fnmatch.h>
#include <glob.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// ssh gives up on deeper nesting too; it also stops an Include loop.
constexpr int kMaxIncludeDepth = 16;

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
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
            continue;
        }
        if (!inWord && words.isEmpty() && current.isEmpty() && c == QLatin1Char('#'))
            break;
        // One '=' may stand between the keyword and its first argument.
        const bool equals = c == QLatin1Char('=') && !equalsSeen && words.size() + (inWord ? 1 : 0) == 1;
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
    if (inWord)
        words.append(current);
    return words;
}

bool isConcrete(const QString &pattern)
{
    return !pattern.startsWith(QLatin1Char('!')) && !pattern.contains(QLatin1Char('*'))
        && !pattern.contains(QLatin1Char('?'));
}

bool globMatches(const QString &pattern, const QString &name)
{
    return ::fnmatch(pattern.toLower().toUtf8().constData(), name.toLower().toUtf8().constData(), 0) == 0;
}

// A Host line's patterns: some pattern matches and no negated one does.
bool hostMatches(const QStringList &patterns, const QString &alias)
{
    bool matched = false;
    for (const QString &pattern : patterns) {
        if (pattern.startsWith(QLatin1Char('!'))) {
            if (globMatches(pattern.mid(1), alias))
                return false;
        } else if (globMatches(pattern, alias)) {
            matched = true;
        }
    }
    return matched;
}

QString tildeExpanded(const QString &path, const QString &home)
{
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
        if (text[i] != QLatin1Char('%') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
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

SshClientConfig SshClientConfig::read(const QString &path, const Context &context)
{
    SshClientConfig config;
    config.m_context = context;
    config.parse(path, {}, 0);
    return config;
}

void SshClientConfig::parse(const QString &path, const QList<QStringList> &outer, int depth)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // No config file at all is the usual case; an Include that names a file that is not
        // there is ignored by ssh too.
        if (QFileInfo::exists(path))
            m_notes.append(QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString()));
        return;
    }
    const QString fileName = QFileInfo(path).fileName();
    std::optional<QStringList> own; // this file's current Host or Match block
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        QStringList words = splitLine(line);
        if (words.isEmpty())
            continue;
        const QString keyword = words.takeFirst().toLower();
        const QString where = QStringLiteral("%1:%2").arg(fileName).arg(lineNumber);
        QList<QStringList> levels = outer;
        if (own)
            levels.append(*own);
        if (keyword == QLatin1String("host")) {
            own = words;
            for (const QString &pattern : std::as_const(words)) {
                if (isConcrete(pattern) && !m_aliases.contains(pattern))
                    m_aliases.append(pattern);
            }
        } else if (keyword == QLatin1String("match")) {
            own = QStringList(); // matches no host
            m_notes.append(QStringLiteral("%1: Match %2 skipped: only Host blocks are read").arg(where, words.join(QLatin1Char(' '))));
        } else if (keyword == QLatin1String("include")) {
            if (depth + 1 > kMaxIncludeDepth) {
                m_notes.append(QStringLiteral("%1: Include nested too deeply, skipped").arg(where));
                continue;
            }
            for (const QString &word : std::as_const(words)) {
                QString pattern = tildeExpanded(word, m_context.home);
                // Relative to ~/.ssh, as for the user's own configuration.
                if (!QDir::isAbsolutePath(pattern))
                    pattern = m_context.home + QStringLiteral("/.ssh/") + pattern;
                glob_t found{};
                if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &found) == 0) {
                    for (size_t i = 0; i < found.gl_pathc; ++i)
                        parse(QFile::decodeName(found.gl_pathv[i]), levels, depth + 1);
                }
                ::globfree(&found);
            }
        } else if (!words.isEmpty()) {
            m_options.append(Option{keyword, words.first(), where, levels});
        }
    }
}

bool SshClientConfig::applies(const Option &option, const QString &alias) const
{
    for (const QStringList &level : option.levels) {
        if (!hostMatches(level, alias))
            return false;
    }
    return true;
}

SshClientConfig::Host SshClientConfig::resolve(const QString &alias) const
{
    std::optional<QString> hostName, user, port, identityFile;
    for (const Option &option : m_options) {
        std::optional<QString> *slot = nullptr;
        if (option.keyword == QLatin1String("hostname"))
            slot = &hostName;
        else if (option.keyword == QLatin1String("user"))
            slot = &user;
        else if (option.keyword == QLatin1String("port"))
            slot = &port;
        else if (option.keyword == QLatin1String("identityfile"))
            slot = &identityFile;
        if (slot && !*slot && applies(option, alias))
            *slot = option.value;
    }

    Host host;
    host.alias = alias;
    host.hostName = hostName ? withTokens(*hostName, {{QLatin1Char('h'), alias}}) : alias;
    host.user = user ? *user : m_context.localUser;
    if (port) {
        bool ok = false;
        const int number = port->toInt(&ok);
        host.port = ok && number > 0 && number < 65536 ? number : 22;
    }
    if (identityFile && identityFile->compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        const QHash<QChar, QString> tokens{{QLatin1Char('d'), m_context.home},
                                           {QLatin1Char('u'), m_context.localUser},
                                           {QLatin1Char('h'), host.hostName},
                                           {QLatin1Char('r'), host.user},
                                           {QLatin1Char('p'), QString::number(host.port)}};
        host.identityFile = withTokens(tildeExpanded(*identityFile, m_context.home), tokens);
    }
    return host;
}

SSHConfig SshClientConfig::toEntry(const Host &host)
{
    SSHConfig config;
    config.name = host.alias;
    config.host = host.hostName;
    config.username = host.user;
    config.port = host.port;
    config.login = SSHConfig::Login::keys;
    config.identityFile = host.identityFile;
    return config;
}
