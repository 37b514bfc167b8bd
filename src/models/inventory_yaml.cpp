/*
 * Reads one YAML document, in a restricted subset, into a tree of InventoryYaml::Node values:
 * mappings, sequences, scalars and nulls. read() checks that the bytes are UTF-8 and drops a
 * byte-order mark, then hands the text to Parser. Parser's recursive descent (parseNode,
 * parseMapping, parseSequence, parseValue, parseBelow, parseInline) shares one current Line, which
 * advance() moves forwards only. Any construct the subset does not cover is thrown as Refused with
 * its line number, and a cancellation is thrown as Cancelled; read() catches both. A repeated key
 * becomes a note, and the size of the tree is bounded by InventoryYaml::kMaxNodes and kMaxDepth.
 */
#include "models/inventory_yaml.h"

#include "utils/cancellation.h"
#include "utils/utf8.h"

#include <QByteArrayView>
#include <QHash>

#include <cctype>

#include <utility>

namespace {

using Node = InventoryYaml::Node;

// Ends the reading: what is not read, and the line that holds it.
struct Refused {
    // 1-based, and shown by read() as "line N: what".
    int line;
    QString what;
};
// Thrown only by advance() once the Cancellation is set; read() turns it into result.cancelled and
// gives no error text.
struct Cancelled {};

// Only space and tab are blanks. Indentation counts spaces alone (see load), so a tab after the
// leading spaces ends the indentation.
bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

// The text of one document, read line by line, forwards only. The current line may be narrowed
// to start later ("- key: value" holds a mapping that starts at the key), which is how a compact
// item's content is read as a block of its own.
class Parser {
public:
    // Loads the first line at once, so m_line is valid before document() runs. Notes go straight
    // into the caller's list.
    Parser(QByteArrayView text, const Cancellation *cancel, QStringList &notes)
        : m_text(text), m_cancel(cancel), m_notes(notes)
    {
        load(0);
    }

    // The number of duplicate-key notes that note() dropped after the first kMaxNotes.
    qsizetype notesLeftOut() const { return m_notesLeftOut; }

    // Reads an optional "---", then one root value, then an optional "...". Anything left after
    // that is refused. A text with only blank or comment lines gives a default Node carrying the
    // line where reading stopped.
    Node document()
    {
        skipBlank();
        // The first line that holds structure must not start with '%'.
        if (!m_atEnd && at(m_line.content) == '%')
            throw Refused{m_line.number, QStringLiteral("directives (%…) are not read")};
        if (!m_atEnd && isMarker("---")) {
            // After the three marker characters, only blanks and a comment may follow on the line.
            qsizetype pos = m_line.content + 3;
            while (pos < m_line.end && isBlankChar(at(pos)))
                ++pos;
            if (pos < m_line.end && at(pos) != '#')
                throw Refused{m_line.number, QStringLiteral("a value on the line of --- is not read")};
            advance();
            skipBlank();
        }
        // Stays a default Node when the document holds no value, for example "---" followed
        // directly by "..." or by the end.
        Node root;
        root.line = m_line.number;
        // The root is at depth 1, so kMaxDepth counts the root as one level.
        if (!m_atEnd && !isMarker("---") && !isMarker("..."))
            root = parseNode(1);
        skipBlank();
        if (m_atEnd)
            return root;
        // After "...", only blank or comment lines may follow.
        if (isMarker("...")) {
            advance();
            skipBlank();
            if (m_atEnd)
                return root;
        }
        if (isMarker("---") || isMarker("..."))
            throw Refused{m_line.number, QStringLiteral("a second document is not read")};
        // For example, a root mapping whose keys sit at column 2 ends at a key in column 0, and
        // that key lands here.
        throw Refused{m_line.number, QStringLiteral("this line is not part of the structure above it (check its indentation)")};
    }

private:
    struct Line {
        qsizetype begin = 0;   // first byte of the line
        qsizetype content = 0; // first byte after the indentation
        qsizetype end = 0;     // before the line break (and a carriage return before it)
        int indent = 0;        // columns before `content`
        int number = 0;        // from 1
        bool blank = true;     // only white space, or a comment
    };

    // Positions at or past the line's end read as '\n'. Look-ahead such as at(pos + 1) therefore
    // needs no bound check and never sees the next line.
    char at(qsizetype pos) const { return pos < m_line.end ? m_text[pos] : '\n'; }

    // Past the end of the text this gives an empty Line and sets m_atEnd. m_number still goes up,
    // so a refusal at the end names the line after the last one.
    void load(qsizetype begin)
    {
        m_atEnd = begin >= m_text.size();
        ++m_number;
        Line line;
        line.begin = begin;
        line.number = m_number;
        if (m_atEnd) {
            line.content = line.end = begin;
            m_next = begin;
            m_line = line;
            return;
        }
        qsizetype end = m_text.indexOf('\n', begin);
        // m_next is the start of the following line: the byte after '\n', or the text size for a
        // last line without a break.
        m_next = end < 0 ? m_text.size() : end + 1;
        if (end < 0)
            end = m_text.size();
        // A CRLF break drops the '\r' too; for "a: 1\r\n" at 0, end becomes 4.
        if (end > begin && m_text[end - 1] == '\r')
            --end;
        line.end = end;
        qsizetype pos = begin;
        while (pos < end && m_text[pos] == ' ')
            ++pos;
        line.content = pos;
        line.indent = int(std::min<qsizetype>(pos - begin, 1 << 30));
        // Tabs after the spaces are skipped only to decide blankness. For example, "   # c" is
        // blank, while "  \tx" has indent 2 and content at the tab, which skipBlank refuses.
        while (pos < end && isBlankChar(m_text[pos]))
            ++pos;
        line.blank = pos == end || m_text[pos] == '#';
        m_line = line;
    }

    void advance()
    {
        // The only cancellation check, so a cancel is noticed once per line read.
        if (m_cancel && m_cancel->isCancelled())
            throw Cancelled{};
        load(m_next);
    }

    // To the next line that holds structure. Block scalars read their lines without it: a tab
    // after their indentation is their content.
    void skipBlank()
    {
        while (!m_atEnd && m_line.blank)
            advance();
        // content is the first non-space byte, so a tab there means that tabs take part in the
        // indentation.
        if (!m_atEnd && m_text[m_line.content] == '\t')
            throw Refused{m_line.number, QStringLiteral("a tab in the indentation (YAML indents with spaces)")};
    }

    // A marker is only in column 0 and followed by the end or a blank: "--- # c" is one, while "
    // ---" and "---x" are not.
    bool isMarker(const char *marker) const
    {
        if (m_line.indent != 0 || m_line.end - m_line.content < 3 || m_text.sliced(m_line.content, 3) != marker)
            return false;
        return m_line.content + 3 == m_line.end || isBlankChar(m_text[m_line.content + 3]);
    }

    bool isSequenceEntry() const
    {
        // A dash followed by a blank or the end of the line; "-5" stays a plain scalar.
        return at(m_line.content) == '-' && (m_line.content + 1 == m_line.end || isBlankChar(at(m_line.content + 1)));
    }

    Node newNode(Node::Kind kind)
    {
        // Every node made counts towards the limit, including the null placeholder of parseValue
        // that parseBelow may replace.
        if (++m_nodes > InventoryYaml::kMaxNodes)
            throw Refused{m_line.number, QStringLiteral("more than %1 values in one file").arg(InventoryYaml::kMaxNodes)};
        Node node;
        node.kind = kind;
        node.line = m_line.number;
        return node;
    }

    // A value that starts at the current line's content, which is not blank.
    Node parseNode(int depth)
    {
        // The same limit is checked again in parseInline, which is also entered directly from
        // parseValue and for tags.
        if (depth > InventoryYaml::kMaxDepth)
            throw Refused{m_line.number, QStringLiteral("nested more than %1 levels deep").arg(InventoryYaml::kMaxDepth)};
        if (isSequenceEntry())
            return parseSequence(m_line.indent, depth);
        // The key found here is discarded, and parseMapping reads it again. The call can still
        // throw, for example for "<<" or for an empty key.
        if (mappingKey())
            return parseMapping(m_line.indent, depth);
        // A value alone on its line: whatever follows more indented would continue it.
        return parseInline(m_line.content, m_line.indent - 1, depth);
    }

    // The key of a "key: value" line and where its value starts; none when the line holds no key.
    std::optional<std::pair<QString, qsizetype>> mappingKey()
    {
        const qsizetype start = m_line.content;
        const char first = at(start);
        if (first == '?' && (start + 1 == m_line.end || isBlankChar(at(start + 1))))
            throw Refused{m_line.number, QStringLiteral("explicit keys (? key) are not read")};
        // A quoted key needs ':' followed by a blank or the end after its closing quote; otherwise
        // the line holds no key, and a text such as "'a' b" is later refused as text after the
        // value.
        if (first == '"' || first == '\'') {
            qsizetype pos = start;
            QString key = quoted(pos);
            while (pos < m_line.end && isBlankChar(at(pos)))
                ++pos;
            if (at(pos) != ':' || !(pos + 1 == m_line.end || isBlankChar(at(pos + 1))))
                return std::nullopt;
            return std::pair{std::move(key), pos + 1};
        }
        for (qsizetype pos = start; pos < m_line.end; ++pos) {
            const char c = m_text[pos];
            if (c == '#' && pos > start && isBlankChar(m_text[pos - 1]))
                return std::nullopt;
            if (c == ':' && (pos + 1 == m_line.end || isBlankChar(m_text[pos + 1]))) {
                const QByteArrayView key = m_text.sliced(start, pos - start).trimmed();
                if (key.isEmpty())
                    throw Refused{m_line.number, QStringLiteral("a key is missing before the colon")};
                // Passing true makes a tag on a key a refusal; on a value, parseInline reads the
                // tag.
                refuseIndicator(key.front(), true);
                if (key == "<<")
                    throw Refused{m_line.number, QStringLiteral("merge keys (<<) are not read")};
                return std::pair{QString::fromUtf8(key), pos + 1};
            }
        }
        return std::nullopt;
    }

    // Characters that cannot start a plain value: those that would start what is not read get
    // a reason of their own.
    void refuseIndicator(char c, bool key) const
    {
        switch (c) {
        case '&':
            throw Refused{m_line.number, QStringLiteral("anchors (&name) are not read")};
        case '*':
            throw Refused{m_line.number, QStringLiteral("aliases (*name) are not read")};
        case '[':
        case '{':
            throw Refused{m_line.number, QStringLiteral("flow collections ([…], {…}) other than {} are not read")};
        case '!':
            if (key)
                throw Refused{m_line.number, QStringLiteral("tags on keys are not read")};
            break;
        // For a value, parseInline takes '|' and '>' as block scalars before this is reached, so
        // those two cases apply only to keys.
        case '|':
        case '>':
        case '%':
        case '@':
        case '`':
        case ',':
        case ']':
        case '}':
            throw Refused{m_line.number, QStringLiteral("a value cannot start with %1").arg(QLatin1Char(c))};
        default:
            break;
        }
    }

    Node parseMapping(int indent, int depth)
    {
        // Keys must sit at exactly `indent`: a less indented line, the end or a marker ends the
        // mapping, and a more indented line is refused.
        Node mapping = newNode(Node::Kind::mapping);
        // Key to position in children. For "a: 1\nb: 2\na: 3", the result is a=3 then b=2, with
        // one note, so the first position is kept and the last value wins.
        QHash<QString, std::size_t> index;
        while (true) {
            skipBlank();
            if (m_atEnd || m_line.indent < indent || isMarker("---") || isMarker("..."))
                break;
            if (m_line.indent > indent)
                throw Refused{m_line.number, QStringLiteral("this line is indented more than the keys before it")};
            if (isSequenceEntry())
                throw Refused{m_line.number, QStringLiteral("a list item where a key was expected")};
            // Taken before parseValue, which moves on to later lines.
            const int line = m_line.number;
            std::optional<std::pair<QString, qsizetype>> key = mappingKey();
            if (!key)
                throw Refused{line, QStringLiteral("expected \"key: value\"")};
            // ofKey is true, so "key:" followed by "- item" at the key's own column is the key's
            // list.
            Node value = parseValue(key->second, indent, depth + 1, true);
            value.key = key->first;
            // The node records the line of its key, not the line where its value began.
            value.line = line;
            if (const auto it = index.constFind(key->first); it != index.cend()) {
                note(QStringLiteral("line %1: the key \"%2\" is given again in the same mapping; its last value is used")
                         .arg(line)
                         .arg(key->first));
                mapping.children[*it] = std::move(value);
            } else {
                index.insert(key->first, mapping.children.size());
                mapping.children.push_back(std::move(value));
            }
        }
        return mapping;
    }

    Node parseSequence(int indent, int depth)
    {
        Node sequence = newNode(Node::Kind::sequence);
        while (true) {
            skipBlank();
            if (m_atEnd || m_line.indent < indent || isMarker("---") || isMarker("..."))
                break;
            if (m_line.indent > indent)
                throw Refused{m_line.number, QStringLiteral("this line is indented more than the list items before it")};
            // For example, in "hosts:\n- a\nvars: 1", the list at the key's column ends at "vars".
            if (!isSequenceEntry())
                break; // the next key of the mapping that holds a list at its own indentation
            qsizetype pos = m_line.content + 1;
            while (pos < m_line.end && isBlankChar(at(pos)))
                ++pos;
            // A dash alone, or followed only by a comment, takes its value from the lines below.
            if (pos == m_line.end || at(pos) == '#') {
                sequence.children.push_back(parseValue(pos, indent, depth + 1, false));
                continue;
            }
            // "- value": the rest of the line is a block of its own, at the column where it starts.
            m_line.indent = int(pos - m_line.begin);
            m_line.content = pos;
            sequence.children.push_back(parseNode(depth + 1));
        }
        return sequence;
    }

    // The value after "key:" or "- " at `pos` of the current line; `owner` is the indentation of
    // the key or dash. A value that is not on the line is the block below, more indented (or,
    // for a key, a list at the key's own indentation), or null.
    Node parseValue(qsizetype pos, int owner, int depth, bool ofKey)
    {
        while (pos < m_line.end && isBlankChar(at(pos)))
            ++pos;
        if (pos < m_line.end && at(pos) != '#')
            return parseInline(pos, owner, depth);
        // Created before advance(), so the null carries the key's line.
        Node null = newNode(Node::Kind::null);
        advance();
        return parseBelow(std::move(null), owner, depth, ofKey);
    }

    Node parseBelow(Node empty, int owner, int depth, bool ofKey)
    {
        skipBlank();
        if (m_atEnd || isMarker("---") || isMarker("..."))
            return empty;
        // A value more indented than its key or dash is the nested value; otherwise the null is
        // returned.
        if (m_line.indent > owner)
            return parseNode(depth);
        if (ofKey && m_line.indent == owner && isSequenceEntry())
            return parseSequence(owner, depth);
        return empty;
    }

    // A value that starts at `pos`, not at the end of the line.
    Node parseInline(qsizetype pos, int owner, int depth)
    {
        if (depth > InventoryYaml::kMaxDepth)
            throw Refused{m_line.number, QStringLiteral("nested more than %1 levels deep").arg(InventoryYaml::kMaxDepth)};
        const char first = at(pos);
        // A tag is kept in node.tag as written and is not applied. For example, "port: !!int 80"
        // gives the scalar "80" with the tag "!!int", and a tag alone on its line tags the value
        // below.
        if (first == '!') {
            qsizetype end = pos;
            while (end < m_line.end && !isBlankChar(at(end)))
                ++end;
            const QByteArrayView tag = m_text.sliced(pos, end - pos);
            if (tag.startsWith("!<"))
                throw Refused{m_line.number, QStringLiteral("verbatim tags (!<…>) are not read")};
            while (end < m_line.end && isBlankChar(at(end)))
                ++end;
            Node node;
            if (end == m_line.end || at(end) == '#') {
                node = newNode(Node::Kind::null);
                advance();
                node = parseBelow(std::move(node), owner, depth, true);
            } else {
                if (at(end) == '!')
                    throw Refused{m_line.number, QStringLiteral("a value with two tags is not read")};
                node = parseInline(end, owner, depth);
            }
            node.tag = QString::fromUtf8(tag);
            return node;
        }
        // For example, "key: - a" is refused.
        if (first == '-' && isBlankOrEnd(pos + 1))
            throw Refused{m_line.number, QStringLiteral("a list cannot start on the line of its key")};
        if (first == '?' && isBlankOrEnd(pos + 1))
            throw Refused{m_line.number, QStringLiteral("explicit keys (? key) are not read")};
        if (first == '|' || first == '>')
            return blockScalar(pos, owner);
        Node node;
        // Only an empty flow mapping is read ("{}", with blanks allowed inside), and it becomes a
        // mapping with no children.
        if (first == '{') {
            qsizetype end = pos + 1;
            while (end < m_line.end && isBlankChar(at(end)))
                ++end;
            if (at(end) != '}')
                refuseIndicator(first, false);
            node = newNode(Node::Kind::mapping);
            // Moves past the '}' so that the check for trailing text starts after it.
            pos = end + 1;
        } else if (first == '"' || first == '\'') {
            node = newNode(Node::Kind::scalar);
            node.text = quoted(pos);
        } else {
            // plain records that the text was unquoted. The value runs to the end of the line or
            // to a '#' after a blank.
            refuseIndicator(first, false);
            node = newNode(Node::Kind::scalar);
            node.plain = true;
            qsizetype end = pos;
            for (; end < m_line.end; ++end) {
                const char c = m_text[end];
                // A '#' without a blank before it stays part of the value, as in "a#b".
                if (c == '#' && isBlankChar(m_text[end - 1]))
                    break;
                if (c == ':' && isBlankOrEnd(end + 1))
                    throw Refused{m_line.number, QStringLiteral("a second \"key:\" on one line (a value holding \": \" must be quoted)")};
            }
            // Trimming drops the blanks before a comment or at the end of the line.
            node.text = QString::fromUtf8(m_text.sliced(pos, end - pos).trimmed());
            pos = end;
        }
        while (pos < m_line.end && isBlankChar(at(pos)))
            ++pos;
        // After the value, only a comment may follow, and its '#' must come after a blank: '"a"#x'
        // is refused.
        if (pos < m_line.end && !(at(pos) == '#' && isBlankChar(at(pos - 1))))
            throw Refused{m_line.number, QStringLiteral("text after the value")};
        // Taken before advance(), so a refusal names the value's line and not the continuation
        // line.
        const int line = m_line.number;
        advance();
        skipBlank();
        // A plain value continued on a more indented line, such as "a: b" followed by "  c", is
        // refused rather than joined.
        if (!m_atEnd && m_line.indent > owner && !isMarker("---") && !isMarker("..."))
            throw Refused{line, QStringLiteral("a value that goes on over more than one line is not read")};
        return node;
    }

    bool isBlankOrEnd(qsizetype pos) const { return pos >= m_line.end || isBlankChar(at(pos)); }

    // A single- or double-quoted scalar that starts at `pos` and ends on the same line; `pos`
    // ends after its closing quote.
    QString quoted(qsizetype &pos)
    {
        // In single quotes, a doubled quote stands for one, so 'it''s' gives it's. In double
        // quotes, a backslash starts an escape. The bytes are decoded as UTF-8 once at the end.
        const char quote = at(pos);
        QByteArray text;
        qsizetype i = pos + 1;
        for (; i < m_line.end; ++i) {
            const char c = m_text[i];
            if (c == quote) {
                if (quote == '\'' && i + 1 < m_line.end && m_text[i + 1] == '\'') {
                    text += '\'';
                    ++i;
                    continue;
                }
                pos = i + 1;
                return QString::fromUtf8(text);
            }
            if (c == '\\' && quote == '"') {
                // A backslash at the end of the line would continue the value on the next line,
                // which is not read, so it ends in the refusal below.
                if (++i == m_line.end)
                    break;
                i = escape(i, text);
                continue;
            }
            text += c;
        }
        throw Refused{m_line.number, QStringLiteral("a quoted value that goes on over more than one line is not read")};
    }

    // The escape whose letter is at `i`; the position of its last character.
    qsizetype escape(qsizetype i, QByteArray &text) const
    {
        // Besides the letter escapes, a backslash followed by a literal tab also gives a tab.
        static const QHash<char, const char *> simple{{'a', "\a"},   {'b', "\b"},   {'t', "\t"},
                                                      {'\t', "\t"}, {'n', "\n"},   {'v', "\v"},   {'f', "\f"},
                                                      {'r', "\r"},  {'e', "\x1b"}, {' ', " "},    {'"', "\""},
                                                      {'/', "/"},   {'\\', "\\"},  {'N', "\u0085"}, {'_', "\u00a0"},
                                                      {'L', "\u2028"}, {'P', "\u2029"}};
        const char letter = m_text[i];
        // \0 adds a NUL byte to the value.
        if (letter == '0') {
            text += '\0';
            return i;
        }
        if (const auto it = simple.constFind(letter); it != simple.cend()) {
            text += *it;
            return i;
        }
        const int digits = letter == 'x' ? 2 : letter == 'u' ? 4 : letter == 'U' ? 8 : 0;
        bool ok = digits > 0 && i + digits < m_line.end;
        char32_t code = 0;
        if (ok) {
            const QByteArrayView hex = m_text.sliced(i + 1, digits);
            for (const char c : hex)
                ok = ok && std::isxdigit(static_cast<unsigned char>(c));
            code = ok ? char32_t(hex.toByteArray().toUInt(&ok, 16)) : 0;
        }
        // Surrogates and codes above 0x10FFFF are no Unicode scalar values and cannot be encoded.
        if (!ok || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
            throw Refused{m_line.number, QStringLiteral("an escape that YAML does not know in a double-quoted value")};
        text += QString::fromUcs4(&code, 1).toUtf8();
        return i + digits;
    }

    // A literal (|) or folded (>) block scalar whose header is at `pos`; its lines follow, more
    // indented than `owner`.
    Node blockScalar(qsizetype pos, int owner)
    {
        Node node = newNode(Node::Kind::scalar);
        const bool folded = at(pos) == '>';
        char chomp = 0;
        int explicitIndent = 0;
        qsizetype i = pos + 1;
        // The header holds at most one chomping sign and one indentation digit from 1 to 9, in
        // either order: "|2-" gives chomp '-' and explicit indentation 2.
        for (; i < m_line.end && !isBlankChar(at(i)); ++i) {
            const char c = at(i);
            if ((c == '-' || c == '+') && !chomp)
                chomp = c;
            else if (c >= '1' && c <= '9' && !explicitIndent)
                explicitIndent = c - '0';
            else
                throw Refused{m_line.number, QStringLiteral("a block scalar header that YAML does not know")};
        }
        while (i < m_line.end && isBlankChar(at(i)))
            ++i;
        if (i < m_line.end && at(i) != '#')
            throw Refused{m_line.number, QStringLiteral("text after a block scalar's header")};
        advance();

        // With a digit, the indentation is the owner's column (0 at the root, where owner is -1)
        // plus the digit. Otherwise it is taken from the first non-empty line, which must be
        // indented more than the owner: after "key: |" at column 0, a line "  text" sets it to 2.
        int indent = explicitIndent ? std::max(owner, 0) + explicitIndent : -1;
        std::vector<QByteArrayView> lines;
        while (!m_atEnd) {
            // A line of spaces only counts as empty, whatever its indentation, and never ends the
            // scalar.
            const bool empty = m_line.content == m_line.end;
            if (indent < 0 && !empty) {
                if (m_line.indent <= owner)
                    break;
                indent = m_line.indent;
            }
            if (!empty && m_line.indent < indent)
                break;
            // Text from the indentation column onwards is kept, with any deeper indentation. Lines
            // that are empty or shorter than that column become empty views.
            lines.push_back(empty || m_line.end - m_line.begin <= indent ? QByteArrayView()
                                                                          : m_text.sliced(m_line.begin + indent, m_line.end - m_line.begin - indent));
            advance();
        }
        // Trailing whitespace-only lines are left out of the content, but the '+' chomping below
        // still counts them.
        qsizetype last = qsizetype(lines.size()) - 1;
        while (last >= 0 && lines[std::size_t(last)].trimmed().isEmpty())
            --last;
        QByteArray text;
        if (!folded) {
            for (qsizetype k = 0; k <= last; ++k) {
                if (k > 0)
                    text += '\n';
                text += lines[std::size_t(k)];
            }
        } else {
            // Lines break into spaces; an empty line keeps one break, and more-indented lines
            // keep theirs.
            bool havePrevious = false;
            bool previousMore = false;
            // breaks counts the empty lines since the last line with text.
            int breaks = 0;
            for (qsizetype k = 0; k <= last; ++k) {
                const QByteArrayView line = lines[std::size_t(k)];
                if (line.isEmpty()) {
                    ++breaks;
                    continue;
                }
                const bool more = isBlankChar(line.front());
                // For "a", "b", "", "c", the result is "a b\nc": a and b are joined by a space,
                // and the one empty line before c becomes a single break. A more indented line
                // keeps its break, so "a" followed by "  x" gives "a\n  x".
                if (havePrevious && !previousMore && !more)
                    text += breaks == 0 ? QByteArray(" ") : QByteArray(breaks, '\n');
                else
                    text += QByteArray(breaks + (havePrevious ? 1 : 0), '\n');
                text += line;
                havePrevious = true;
                previousMore = more;
                breaks = 0;
            }
        }
        // The default (clip) and '+' (keep) end non-empty content with one line break; '-' (strip)
        // adds none.
        if (last >= 0 && chomp != '-')
            text += '\n';
        // Keep also adds one break for each trailing empty line: for lines "a", "", "", last is 0
        // and the text becomes "a\n\n\n".
        if (chomp == '+')
            text += QByteArray(qsizetype(lines.size()) - 1 - last, '\n');
        node.text = QString::fromUtf8(text);
        return node;
    }

    void note(const QString &text)
    {
        // Beyond kMaxNotes, notes are only counted, and read() adds one summary line for them.
        if (m_notes.size() < kMaxNotes)
            m_notes.append(text);
        else
            ++m_notesLeftOut;
    }

    static constexpr int kMaxNotes = 50;

    // A view into the caller's bytes, which must outlive the parser; read() holds them for the
    // whole parse.
    QByteArrayView m_text;
    const Cancellation *m_cancel;
    QStringList &m_notes;
    // The current line, which parseSequence may narrow to start after a dash.
    Line m_line;
    qsizetype m_next = 0;
    int m_number = 0;
    bool m_atEnd = false;
    // The count of nodes made so far, checked against kMaxNodes.
    qsizetype m_nodes = 0;
    qsizetype m_notesLeftOut = 0;
};

} // namespace

// A linear search. Duplicate keys are merged while parsing, so a parsed mapping holds at most one
// child per key. Gives nullptr for a node that is not a mapping or for a missing key.
const InventoryYaml::Node *InventoryYaml::Node::value(const QString &key) const
{
    if (kind != Kind::mapping)
        return nullptr;
    for (const Node &child : children) {
        if (child.key == key)
            return &child;
    }
    return nullptr;
}

InventoryYaml::Result InventoryYaml::read(const QByteArray &bytes, const Cancellation *cancel)
{
    Result result;
    const qsizetype invalid = utf8::firstInvalid(bytes);
    if (invalid >= 0) {
        const int line = int(QByteArrayView(bytes).first(invalid).count('\n')) + 1;
        result.error = QStringLiteral("line %1: not UTF-8 text").arg(line);
        return result;
    }
    QByteArrayView text(bytes);
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);
    try {
        Parser parser(text, cancel, result.notes);
        result.document = parser.document();
        // The summary of left-out notes comes after the shown ones; on a refusal it is not added,
        // though the notes gathered so far remain.
        if (parser.notesLeftOut() > 0)
            result.notes.append(QStringLiteral("%1 more notes not shown").arg(parser.notesLeftOut()));
    } catch (const Refused &refused) {
        // The error keeps the "line N: " form also used for invalid UTF-8.
        result.error = QStringLiteral("line %1: %2").arg(refused.line).arg(refused.what);
    } catch (const Cancelled &) {
        result.cancelled = true;
    }
    return result;
}
