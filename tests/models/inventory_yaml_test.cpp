// The strict reader of inventory YAML: what it reads, what it refuses (with the line), and
// hostile text that must neither crash it nor make it take long.

#include "models/inventory_yaml.h"
#include "utils/cancellation.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

// {key:value,...}, [item,...], ~ for null, plain scalars bare, others in double quotes (with
// line breaks as \n); a tag before its value.
QString shown(const InventoryYaml::Node &node)
{
    using Kind = InventoryYaml::Node::Kind;
    // A tagged node starts with its tag and a space, so a vault value shows as `!vault "…"`; an
    // untagged one starts empty.
    QString text = node.tag.isEmpty() ? QString() : node.tag + u' ';
    switch (node.kind) {
    case Kind::null:
        return text + u'~';
    case Kind::scalar: {
        QString value = node.text;
        // Line breaks become the two characters backslash and n, so each expected string fits on
        // one line: a literal block "one\n  two\n" shows as `one\\n  two\\n`.
        value.replace(u'\n', QLatin1String("\\n"));
        // Only plain scalars go bare, so a quoted `''` shows as `""` and a quoted `'2222'` would
        // differ from a plain 2222.
        return text + (node.plain ? value : u'"' + value + u'"');
    }
    case Kind::mapping:
    case Kind::sequence: {
        QStringList parts;
        // Mapping children carry their own key, so each shows as key:value; sequence children show
        // their value alone, and recursion handles any depth.
        for (const InventoryYaml::Node &child : node.children)
            parts.append(node.kind == Kind::mapping ? child.key + u':' + shown(child) : shown(child));
        // An empty mapping gives `{}`, as the row with `vars: {}` expects.
        return text + (node.kind == Kind::mapping ? u'{' : u'[') + parts.join(u',') + (node.kind == Kind::mapping ? u'}' : u']');
    }
    }
    // Reached only for a kind outside the four listed, giving the tag alone.
    return text;
}

// The document as shown(), or "error: " and the reason.
QString readBack(const QByteArray &text)
{
    const InventoryYaml::Result result = InventoryYaml::read(text);
    // The "error: " prefix lets reads() tell a refusal apart from any document text.
    return result.document ? shown(*result.document) : QStringLiteral("error: ") + result.error;
}

// Builds `levels` lines, each one space deeper than the last and each a key with no value:
// nested(3) is "k:\n k:\n  k:\n", three mappings deep with a null at the bottom.
QByteArray nested(int levels)
{
    QByteArray text;
    for (int i = 0; i < levels; ++i)
        text += QByteArray(i, ' ') + "k:\n";
    return text;
}

} // namespace

class InventoryYamlTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs input bytes with their expected shown() form; an empty expected string means
    // only "read without error" is checked.
    void reads_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        // The range key `web[01:02].example.com` stays one plain key, and the comment after it is
        // dropped.
        QTest::addRow("an inventory") << QByteArray("all:\n"
                                                    "  hosts:\n"
                                                    "    mail.example.com:\n"
                                                    "  children:\n"
                                                    "    web:\n"
                                                    "      hosts:\n"
                                                    "        web[01:02].example.com:   # a range\n"
                                                    "          ansible_port: 2222\n"
                                                    "      vars: {}\n")
                                      << "{all:{hosts:{mail.example.com:~},children:{web:{hosts:{web[01:02].example.com:"
                                         "{ansible_port:2222}},vars:{}}}}}";
        // Empty input, and input with only comments and `---`, both give a null document.
        QTest::addRow("empty file") << QByteArray("") << "~";
        QTest::addRow("comments and a document start only") << QByteArray("# none\n---\n# still none\n") << "~";
        QTest::addRow("document start and end") << QByteArray("--- # start\na: 1\n...\n# after\n") << "{a:1}";
        // shown() prints a plain `~` the same as a null, so only c's emptiness and d's quotes
        // differ visibly here.
        QTest::addRow("null spellings stay text, empty is null") << QByteArray("a: ~\nb: null\nc:\nd: ''\n")
                                                                 << "{a:~,b:null,c:~,d:\"\"}";
        // In single quotes a doubled quote is one quote and `#` starts no comment; the
        // double-quoted escapes decode to tab, é, A, a quote and a backslash. "\xc3\xa9" "A" is
        // split so the hex escape does not swallow the A.
        QTest::addRow("quoted scalars") << QByteArray("a: 'it''s # no comment'\nb: \"x\\ty\\u00e9\\x41\\\"\\\\\"\n'c d': \"k: v\"\n")
                                        << QString::fromUtf8("{a:\"it's # no comment\",b:\"x\ty\xc3\xa9" "A\"\\\",c d:\"k: v\"}");
        // A colon not followed by a space, or a `#` not preceded by one, stays in the value;
        // spaces before a real comment are dropped.
        QTest::addRow("plain scalars with colons, hashes and spaces")
            << QByteArray("url: http://example.com:8080/x#y\nargs: -o ProxyCommand=nc   # comment\n")
            << "{url:http://example.com:8080/x#y,args:-o ProxyCommand=nc}";
        // `- b: 1` opens a mapping that `c: 2` continues at b's column; a bare `-` with a deeper
        // list, and `- - e`, both give a nested list.
        QTest::addRow("a block list and a compact mapping in it")
            << QByteArray("list:\n  - a\n  - b: 1\n    c: 2\n  -\n    - d\n  - - e\n") << "{list:[a,{b:1,c:2},[d],[e]]}";
        // A list may sit at its key's own indentation, and b afterwards returns to the outer
        // mapping.
        QTest::addRow("a list at its key's indentation") << QByteArray("a:\n- 1\n- 2\nb: 3\n") << "{a:[1,2],b:3}";
        // `|` keeps one final break and indentation beyond the first line; `|-` drops the final
        // break; `|+` keeps the trailing blank line too, giving "y\n\n".
        QTest::addRow("literal block, kept and stripped")
            << QByteArray("a: |\n  one\n    two\n\nb: |-\n  x\nc: |+\n  y\n\nd: 1\n") << "{a:\"one\\n  two\\n\",b:\"x\",c:\"y\\n\\n\",d:1}";
        // Folding joins lines with a space and turns a blank line into a break; `>2` fixes the
        // indentation at 2, so the third space of "   more" is content.
        QTest::addRow("folded block") << QByteArray("a: >\n  one\n  two\n\n  three\nb: >2\n   more\n  x\n")
                                      << "{a:\"one two\\nthree\\n\",b:\" more\\nx\\n\"}";
        // Tags stay on the node, and the vault body reads as a literal block.
        QTest::addRow("a vault value") << QByteArray("pw: !vault |\n  $ANSIBLE_VAULT;1.1;AES256\n  6162\nuser: !unsafe '{{x}}'\n")
                                       << "{pw:!vault \"$ANSIBLE_VAULT;1.1;AES256\\n6162\\n\",user:!unsafe \"{{x}}\"}";
        // The repeated key keeps its first position but takes the last value.
        QTest::addRow("a key given twice: the last value, in the first place") << QByteArray("a: 1\nb: 2\na: 3\n")
                                                                               << "{a:3,b:2}";
        QTest::addRow("byte order mark") << QByteArray("\xef\xbb\xbf" "a: 1\n") << "{a:1}";
        // Carriage returns are dropped, including inside the literal block.
        QTest::addRow("CRLF line ends") << QByteArray("a:\r\n  b: 'x'\r\n  c: |\r\n    y\r\n") << "{a:{b:\"x\",c:\"y\\n\"}}";
        // shown() does not escape tabs, so the tab appears raw in the expected text.
        QTest::addRow("a tab inside a value") << QByteArray("a: x\ty\n") << "{a:x\ty}";
        QTest::addRow("no final line break") << QByteArray("a: 1") << "{a:1}";
        // Only "no error" is checked; the shown form of 64 levels is not spelled out.
        QTest::addRow("64 levels deep") << nested(64) << QString();
    }

    void reads()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const QString read = readBack(text);
        // An empty expected string only rules out a refusal.
        if (expected.isEmpty())
            QVERIFY2(!read.startsWith(QLatin1String("error: ")), qPrintable(read));
        else
            QCOMPARE(read, expected);
    }

    // What it does not read is refused as a whole, naming the line and the reason.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Errors are prefixes matched with startsWith in refuses(), so some rows give only the
        // start of the message.
        QTest::addColumn<QString>("error");
        QTest::addRow("anchor") << QByteArray("a: &x 1\nb: 2\n") << "line 1: anchors (&name) are not read";
        QTest::addRow("alias") << QByteArray("a: 1\nb: *x\n") << "line 2: aliases (*name) are not read";
        QTest::addRow("merge key") << QByteArray("a:\n  <<: {}\n") << "line 2: merge keys (<<) are not read";
        QTest::addRow("flow sequence") << QByteArray("a: [1, 2]\n") << "line 1: flow collections ([…], {…}) other than {} are not read";
        QTest::addRow("flow mapping with content") << QByteArray("a:\n  b: {c: 1}\n")
                                                   << "line 2: flow collections ([…], {…}) other than {} are not read";
        // An INI section header `[web]` reads as a flow sequence.
        QTest::addRow("an INI file") << QByteArray("[web]\nweb1\n") << "line 1: flow collections ([…], {…}) other than {} are not read";
        // Bare host names read as one plain value running over two lines.
        QTest::addRow("host lines without colons") << QByteArray("web1\nweb2\n")
                                                   << "line 1: a value that goes on over more than one line is not read";
        QTest::addRow("a plain value continued") << QByteArray("a: one\n  two\n")
                                                 << "line 1: a value that goes on over more than one line is not read";
        QTest::addRow("a quoted value continued") << QByteArray("a: \"one\n  two\"\n")
                                                  << "line 1: a quoted value that goes on over more than one line is not read";
        QTest::addRow("second document") << QByteArray("a: 1\n---\nb: 2\n") << "line 2: a second document is not read";
        QTest::addRow("a document after the end") << QByteArray("a: 1\n...\nb: 2\n") << "line 3: this line is not part";
        QTest::addRow("directive") << QByteArray("%YAML 1.2\n---\na: 1\n") << "line 1: directives (%…) are not read";
        QTest::addRow("explicit key") << QByteArray("? a\n: 1\n") << "line 1: explicit keys (? key) are not read";
        QTest::addRow("tab in the indentation") << QByteArray("a:\n\tb: 1\n")
                                                << "line 2: a tab in the indentation (YAML indents with spaces)";
        QTest::addRow("tab after spaces") << QByteArray("a:\n  b: 1\n  \tc: 2\n")
                                          << "line 3: a tab in the indentation (YAML indents with spaces)";
        // `c: 2`, deeper than b's value, is taken as a continuation of that value, so the line
        // given is 2.
        QTest::addRow("indented too far") << QByteArray("a:\n  b: 1\n    c: 2\n") << "line 2: a value that goes on over more";
        QTest::addRow("key and value on two levels") << QByteArray("a: b: c\n") << "line 1: a second \"key:\" on one line";
        QTest::addRow("list item among keys") << QByteArray("a: 1\n- b\n") << "line 2: a list item where a key was expected";
        QTest::addRow("list on the key's line") << QByteArray("a: - b\n") << "line 1: a list cannot start on the line of its key";
        QTest::addRow("text after a quoted value") << QByteArray("a: 'x' y\n") << "line 1: text after the value";
        QTest::addRow("unknown escape") << QByteArray("a: \"\\q\"\n") << "line 1: an escape that YAML does not know";
        QTest::addRow("surrogate escape") << QByteArray("a: \"\\ud800\"\n") << "line 1: an escape that YAML does not know";
        QTest::addRow("invalid UTF-8") << QByteArray("a: 1\nb: \xff\n") << "line 2: not UTF-8 text";
        // The explicit length 6 keeps the NUL bytes, where the char-pointer constructor would stop
        // at the first one.
        QTest::addRow("UTF-16") << QByteArray("\xff\xfe" "a\0:\0", 6) << "line 1: not UTF-8 text";
        QTest::addRow("65 levels deep") << nested(65) << "line 65: nested more than 64 levels deep";
        QTest::addRow("a line of dashes") << QByteArray(400, '-').replace("--", "- ") << "line 1: nested more than 64 levels deep";
        QTest::addRow("reserved indicator") << QByteArray("a: @x\n") << "line 1: a value cannot start with @";
    }

    void refuses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        const InventoryYaml::Result result = InventoryYaml::read(text);
        QVERIFY2(!result.document, qPrintable(shown(*result.document)));
        // A prefix match, so the message may go on after the expected part.
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
    }

    void keysGivenTwiceAreNoted()
    {
        const InventoryYaml::Result result = InventoryYaml::read("a: 1\nb:\n  c: 1\n  c: 2\n");
        QCOMPARE(result.notes, QStringList{"line 4: the key \"c\" is given again in the same mapping; its last value is used"});
    }

    // A million values and more is refused, not held; a long flat file of fewer reads in
    // moments (a guard against work that grows faster than the text).
    void sizeIsBounded_data()
    {
        QTest::addColumn<qsizetype>("values");
        QTest::addColumn<bool>("read");
        QTest::addRow("below the bound") << qsizetype(200000) << true;
        // kMaxNodes host keys, plus the outer hosts entry, pass the bound.
        QTest::addRow("past the bound") << InventoryYaml::kMaxNodes << false;
    }

    void sizeIsBounded()
    {
        QFETCH(qsizetype, values);
        QFETCH(bool, read);
        QByteArray text = "hosts:\n";
        // Each line "  h<i>:\n" is at most 12 bytes for a seven-digit i (2+1+7+2), so one
        // reservation covers the whole text.
        text.reserve(values * 12);
        for (qsizetype i = 0; i < values; ++i)
            text += "  h" + QByteArray::number(i) + ":\n";
        QElapsedTimer timer;
        timer.start();
        const InventoryYaml::Result result = InventoryYaml::read(text);
        QCOMPARE(bool(result.document), read);
        if (read)
            QCOMPARE(qsizetype(result.document->children.front().children.size()), values);
        else
            QVERIFY2(result.error.contains(QLatin1String("more than 1000000 values")), qPrintable(result.error));
        // Timing covers only the read, for both rows.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    }

    void cancelStopsTheReading()
    {
        Cancellation cancel;
        // Cancelled before the read starts, the read must report cancellation and give no
        // document.
        cancel.cancel();
        const InventoryYaml::Result result = InventoryYaml::read("a:\n  b: 1\n", &cancel);
        QVERIFY(result.cancelled);
        QVERIFY(!result.document);
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(InventoryYamlTest)
#include "inventory_yaml_test.moc"
