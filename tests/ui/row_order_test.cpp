/*
 * Checks the grid's row ordering, text matching and filtering helpers against plain definitions
 * written out in the test. Random tables from fixed seeds are sorted both by sortRows or
 * sortRowsByValue and by a std::stable_sort reference, and the two orders must be equal element
 * for element. Small hand-made tables pin down how edits and ties are handled. Text comparison
 * must follow code point order, the matcher must honour each TextMatch kind with and without case,
 * and filterRows must keep only the rows that pass every bound filter, in the order it was given.
 * Each slot builds its own table, so the slots share no state.
 */
#include "grid_tables.h"
#include "ui/row_order.h"

#include <QTest>

#include <algorithm>
#include <numeric>
#include <random>

namespace {

// The identity order 0..n-1, which every sort here is handed as its input; for example n = 3 gives
// {0, 1, 2}, and n = 0 gives an empty vector.
std::vector<std::uint32_t> allRows(std::size_t n)
{
    std::vector<std::uint32_t> rows(n);
    std::iota(rows.begin(), rows.end(), std::uint32_t{0});
    return rows;
}

// The plain definition: a stable sort comparing whole texts.
std::vector<std::uint32_t> referenceSort(const ColumnText &text, std::size_t n, bool descending)
{
    std::vector<std::uint32_t> rows = allRows(n);
    // The input is the identity order and the sort is stable, so equal texts stay in increasing
    // row number. That is the tie rule the sorts under test must match.
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = compareText(text(a), text(b));
        // Descending flips the comparison, not the finished order: equal texts still compare false
        // both ways, so ties stay in ascending row order even when sorting descending.
        return descending ? c > 0 : c < 0;
    });
    return rows;
}

// Texts built to hit every branch of the multikey sort: prefixes of each other, long shared
// heads, NUL bytes, multi-byte characters and many duplicates.
std::shared_ptr<const ParsedTable> randomTable(std::size_t rows, unsigned seed)
{
    // Static, so the table is built once and shared by every call. The length-taking constructor
    // keeps the embedded NUL, which a plain literal would cut off at.
    static const std::vector<std::string> heads{"", "a", "ab", "/usr/lib/jvm/java-17-openjdk-amd64/bin/java -jar ",
                                                "/usr/lib/jvm/java-17-openjdk-amd64/bin/javac", "é", "\xF0\x9F\x98\x80",
                                                std::string("x\0y", 3), "abcdefgh", "abcdefghi", "ABCDEFGH"};
    // The explicit length of 10 keeps the trailing NUL as the last of the ASCII characters before
    // the rest is appended.
    static const std::string alphabet = std::string("aAbz09 -/\0", 10) + "é\xEF\xBF\xBD";
    // A fixed seed makes each table reproducible, so a failing order repeats on every run.
    std::mt19937 rng(seed);
    ParsedLines lines;
    for (std::size_t r = 0; r < rows; ++r) {
        std::string s = heads[rng() % heads.size()];
        // A quarter of the rows get no tail, so bare head values recur often and produce
        // duplicates. The others get 0 to 19 extra characters.
        const std::size_t tail = rng() % 4 == 0 ? 0 : rng() % 20;
        for (std::size_t i = 0; i < tail; ++i)
            s += alphabet[rng() % alphabet.size()];
        // Column 1 holds the row number as text. filtersCombineAndKeepOrder runs its ends-with
        // check on that column.
        lines.addLine(std::vector<std::string>{s, std::to_string(r)});
    }
    return std::make_shared<const ParsedTable>(std::vector<std::string>{"TEXT", "ID"}, std::move(lines));
}

// Cells of every value kind, with many equal values spelled alike and apart ("1K", "1024").
std::shared_ptr<const ParsedTable> randomValueTable(std::size_t rows, unsigned seed)
{
    static const std::vector<std::string> units{"", "K", "Ki", "M", "MiB", "G", "%", " days", "s", "B"};
    static const std::vector<std::string> others{"", "-", "N/A", "10.0.0.1", "10.0.0.10:22", "[::1]:631", "::", "*:*",
                                                 "0:08", "12:34:56", "1-02:03:04", "1,024", "-3.5", "abc", "1.2.3"};
    std::mt19937 rng(seed);
    ParsedLines lines;
    for (std::size_t r = 0; r < rows; ++r) {
        std::string s;
        // One row in three takes a fixed non-number text. The rest get a number from 0 to 1999, a
        // decimal digit in about a quarter of them, and a unit suffix that may be empty.
        if (rng() % 3 == 0)
            s = others[rng() % others.size()];
        else
            s = std::to_string(rng() % 2000) + (rng() % 4 == 0 ? "." + std::to_string(rng() % 10) : "")
                + units[rng() % units.size()];
        lines.addLine(std::vector<std::string>{s, std::to_string(r)});
    }
    return std::make_shared<const ParsedTable>(std::vector<std::string>{"VALUE", "ID"}, std::move(lines));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and feeds each X_data slot's rows
// to the slot X.
class RowOrderTest : public QObject {
    Q_OBJECT
private slots:
    void compareIsCodePointOrder_data()
    {
        QTest::addColumn<QString>("smaller");
        QTest::addColumn<QString>("larger");
        QTest::addRow("numbers compare as text") << "10" << "9";
        QTest::addRow("upper case before lower case") << "B" << "a";
        QTest::addRow("a prefix comes first") << "ab" << "abc";
        QTest::addRow("empty text comes first") << "" << " ";
        QTest::addRow("accented letter after ASCII") << "z" << "é";
        QTest::addRow("code points, not UTF-16 units") << QString(QChar(0xFFFD)) << QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::addRow("two-byte before three-byte") << QString::fromUtf8("\xDF\xBF") << QString::fromUtf8("\xE0\xA0\x80");
    }
    void compareIsCodePointOrder()
    {
        QFETCH(QString, smaller);
        QFETCH(QString, larger);
        // toStdString gives UTF-8, so compareText is handed bytes. The rows check that the result
        // still follows code points.
        const std::string a = smaller.toStdString(), b = larger.toStdString();
        // The exact values -1, 1 and 0 are required, not just the sign.
        QCOMPARE(compareText(a, b), -1);
        QCOMPARE(compareText(b, a), 1);
        QCOMPARE(compareText(a, a), 0);
    }

    void sortMatchesStableReference_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<unsigned>("seed");
        QTest::addRow("small ascending") << 300 << false << 1u;
        QTest::addRow("small descending") << 300 << true << 2u;
        // Large enough for parallel chunks and merges, and for tied runs refined across rounds.
        QTest::addRow("large ascending") << 200000 << false << 3u;
        QTest::addRow("large descending") << 200000 << true << 4u;
    }
    void sortMatchesStableReference()
    {
        QFETCH(int, rows);
        QFETCH(bool, descending);
        QFETCH(unsigned, seed);
        const auto table = randomTable(static_cast<std::size_t>(rows), seed);
        const ColumnEdits none;
        // The sort under test and the reference read the same column view: column 0 with no edits.
        const ColumnText text(*table, 0, none);
        const auto n = static_cast<std::size_t>(rows);
        // Both sides start from allRows(n), so any difference comes from ordering alone, including
        // how ties are placed.
        QCOMPARE(sortRows(allRows(n), text, descending), referenceSort(text, n, descending));
    }

    // The grid's parallel value sort gives the order of the plain stable sort over the keys.
    void valueSortMatchesStableReference_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("descending");
        QTest::addRow("small ascending") << 500 << false;
        QTest::addRow("small descending") << 500 << true;
        QTest::addRow("large ascending") << 200000 << false; // parallel chunks and merges
        QTest::addRow("large descending") << 200000 << true;
    }
    void valueSortMatchesStableReference()
    {
        QFETCH(int, rows);
        QFETCH(bool, descending);
        // A fixed seed of 11 for every row count.
        const auto table = randomValueTable(static_cast<std::size_t>(rows), 11);
        // Row 3 reads as "1E" and row 4 as empty, so edited cells take part in the value sort.
        const ColumnEdits edits{{3, "1E"}, {4, ""}};
        const ColumnText text(*table, 0, edits);
        const auto n = static_cast<std::size_t>(rows);
        const std::vector<std::uint32_t> sorted = sortRowsByValue(allRows(n), text, descending);
        // The reference here is sortByValue rather than referenceSort. The parallel sort must
        // reproduce its order exactly at both sizes.
        QCOMPARE(sorted, sortByValue(allRows(n), text, descending));
    }

    void sortSeesEditsAndKeepsTiesInRowOrder()
    {
        const auto table = makeTable({"N"}, {{"b"}, {"a"}, {"b"}, {"c"}, {"a"}});
        // Effective texts become zz, a, b, a, a for rows 0 to 4. Ascending gives a(1, 3, 4), b(2),
        // zz(0); descending gives zz(0), b(2), a(1, 3, 4), with the ties kept in row order.
        ColumnEdits edits{{3, "a"}, {0, "zz"}};
        const ColumnText text(*table, 0, edits);
        QCOMPARE(sortRows(allRows(5), text, false), (std::vector<std::uint32_t>{1, 3, 4, 2, 0}));
        QCOMPARE(sortRows(allRows(5), text, true), (std::vector<std::uint32_t>{0, 2, 1, 3, 4}));
        // Only the given rows, whatever order they come in.
        QCOMPARE(sortRows({4, 2, 1}, text, false), (std::vector<std::uint32_t>{1, 4, 2}));
    }

    void matcher_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<bool>("expected");
        // The kinds travel as int because the data column is declared as int; they are cast back
        // at 196.
        const auto contains = static_cast<int>(TextMatch::contains);
        const auto equals = static_cast<int>(TextMatch::equals);
        const auto starts = static_cast<int>(TextMatch::startsWith);
        const auto ends = static_cast<int>(TextMatch::endsWith);
        const auto regex = static_cast<int>(TextMatch::regularExpression);
        QTest::addRow("contains ignores case") << contains << "NGINX" << false << "/usr/sbin/nginx -g" << true;
        QTest::addRow("contains with case") << contains << "NGINX" << true << "/usr/sbin/nginx -g" << false;
        QTest::addRow("contains misses") << contains << "apache" << false << "/usr/sbin/nginx" << false;
        QTest::addRow("needle longer than cell") << contains << "nginx2" << false << "nginx" << false;
        QTest::addRow("empty needle contains everything") << contains << "" << false << "" << true;
        QTest::addRow("equals whole text only") << equals << "root" << false << "rooted" << false;
        QTest::addRow("equals ignores case") << equals << "ROOT" << false << "root" << true;
        QTest::addRow("equals empty finds empty cells") << equals << "" << false << "" << true;
        QTest::addRow("equals empty skips filled cells") << equals << "" << false << "x" << false;
        QTest::addRow("starts with") << starts << "/usr" << true << "/usr/bin" << true;
        QTest::addRow("starts with, not inside") << starts << "bin" << true << "/usr/bin" << false;
        QTest::addRow("ends with") << ends << ".SERVICE" << false << "ssh.service" << true;
        QTest::addRow("ends with, with case") << ends << ".SERVICE" << true << "ssh.service" << false;
        QTest::addRow("non-ASCII folds case") << contains << "äPFEL" << false << "Äpfel und Birnen" << true;
        QTest::addRow("non-ASCII with case") << contains << "äpfel" << true << "Äpfel" << false;
        QTest::addRow("Kelvin sign folds to k") << equals << "k" << false << QString(QChar(0x212A)) << true;
        QTest::addRow("multi-byte needle in ASCII-free cell") << starts << "日本" << true << "日本語" << true;
        QTest::addRow("regex searches anywhere") << regex << "d+\\.service$" << false << "sshd.service" << true;
        QTest::addRow("regex anchored") << regex << "^ssh$" << false << "sshd" << false;
        QTest::addRow("regex ignores case") << regex << "^SSH" << false << "sshd" << true;
        QTest::addRow("regex with case") << regex << "^SSH" << true << "sshd" << false;
        QTest::addRow("regex over non-ASCII") << regex << "^.{3}$" << true << "日本語" << true;
    }
    void matcher()
    {
        QFETCH(int, kind);
        QFETCH(QString, needle);
        QFETCH(bool, matchCase);
        QFETCH(QString, cell);
        QFETCH(bool, expected);
        // The matcher is built from kind, needle and case flag. The cell is converted to UTF-8, as
        // the grid holds it.
        TextMatcher matcher({static_cast<TextMatch>(kind), needle, matchCase});
        QCOMPARE(matcher.matches(cell.toStdString()), expected);
    }

    void regexErrorNamesTheFault()
    {
        // The two calls also differ in their boolean argument. Only the pattern with the
        // unbalanced parenthesis is expected to produce a message.
        QVERIFY(regexError(QStringLiteral("(unclosed"), false).size() > 0);
        QVERIFY(regexError(QStringLiteral("[a-z]+"), true).isEmpty());
    }

    void filtersCombineAndKeepOrder()
    {
        // 120000 rows is large enough to push filterRows past small inputs.
        const auto table = randomTable(120000, 7);
        const ColumnEdits none;
        // The first filter needs an "a" in column 0, ignoring case. The second needs column 1, the
        // row number, to end in "7", with case.
        const std::vector<BoundFilter> filters{
            {{TextMatch::contains, QStringLiteral("a"), false}, ColumnText(*table, 0, none)},
            {{TextMatch::endsWith, QStringLiteral("7"), true}, ColumnText(*table, 1, none)},
        };
        std::vector<std::uint32_t> order = allRows(table->rowCount());
        // The reversed order checks that filterRows keeps the order it was given rather than
        // falling back to row order.
        std::reverse(order.begin(), order.end());
        std::vector<std::uint32_t> expected;
        for (std::uint32_t row : order) {
            const std::string_view text = table->cell(row, 0), id = table->cell(row, 1);
            // The expected set only needs to recognise ASCII a and A, since those are the only
            // forms of that letter the random texts can contain.
            const bool hasA = text.find('a') != std::string_view::npos || text.find('A') != std::string_view::npos;
            if (hasA && id.ends_with('7'))
                expected.push_back(row);
        }
        // Guards against the comparison passing with both sides empty.
        QVERIFY(!expected.empty());
        QCOMPARE(filterRows(order, filters), expected);
        // An empty filter list passes every row, in the given order.
        QCOMPARE(filterRows(order, {}), order);
    }
};

// Runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(RowOrderTest)
#include "row_order_test.moc"
