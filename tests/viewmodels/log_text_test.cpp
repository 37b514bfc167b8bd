// The log text in pieces: the bytes are those of the appends joined, the output stays shared,
// and every piece but the last ends a line, which is what the log view indexes on.

#include "viewmodels/log_text.h"

#include <QTest>

namespace {

// Copies each piece's bytes into a QByteArray, so the tests compare the cut itself and not only
// the joined bytes.
QByteArrayList piecesOf(const LogText &text)
{
    QByteArrayList pieces;
    for (std::size_t i = 0; i < text.pieceCount(); ++i)
        pieces << QByteArray(text.piece(i).data(), qsizetype(text.piece(i).size()));
    return pieces;
}

} // namespace

class LogTextTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs the appends with the pieces expected after them, so a row fails if the bytes
    // are right but are cut in the wrong places.
    void appends_data()
    {
        QTest::addColumn<QByteArrayList>("appends");
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addRow("a run's start is one piece") << QByteArrayList{">> Local: ls"} << QByteArrayList{">> Local: ls"};
        // The line feed that opens the second append finishes the first append's line, so it moves
        // onto ">> Local: ls" and the rest of that append becomes its own piece.
        QTest::addRow("output ending in a line feed stays whole")
            << QByteArrayList{">> Local: ls", "\n>> Original Output\n", "a\nb\n", "\n>> Done."}
            << QByteArrayList{">> Local: ls\n", ">> Original Output\n", "a\nb\n", "\n>> Done."};
        // Here "b" has no line feed. It waits as the last piece until the next append's leading
        // "\n" completes it as "b\n", which leaves ">> Done." as the new last piece.
        QTest::addRow("an unfinished last line joins the next piece's first line")
            << QByteArrayList{">> Local: ls", "\n>> Original Output\n", "a\nb", "\n>> Done."}
            << QByteArrayList{">> Local: ls\n", ">> Original Output\n", "a\n", "b\n", ">> Done."};
        QTest::addRow("output without any line feed")
            << QByteArrayList{"head\n", "one line", "\n>> Done."} << QByteArrayList{"head\n", "one line\n", ">> Done."};
        // Empty appends add no bytes and so add no piece, not even an empty one.
        QTest::addRow("empty appends leave no piece")
            << QByteArrayList{"", "head\n", "", "tail"} << QByteArrayList{"head\n", "tail"};
        QTest::addRow("appends without line feeds make one line")
            << QByteArrayList{"a", "b", "c"} << QByteArrayList{"abc"};
        // Only the last piece may lack a final line feed, even when it holds line feeds of its
        // own.
        QTest::addRow("an error after the start")
            << QByteArrayList{">> Local: false", "\n✗ Error: Process failed: \n  Command: false "}
            << QByteArrayList{">> Local: false\n", "✗ Error: Process failed: \n  Command: false "};
        QTest::addRow("nothing") << QByteArrayList{} << QByteArrayList{};
    }

    void appends()
    {
        QFETCH(QByteArrayList, appends);
        QFETCH(QByteArrayList, pieces);
        LogText text;
        for (const QByteArray &bytes : appends)
            text.append(bytes);
        // Bytes, size, text and equality with a text built in one go must all agree, however the
        // appends were cut.
        QCOMPARE(piecesOf(text), pieces);
        QCOMPARE(text.toUtf8(), appends.join());
        QCOMPARE(text.size(), appends.join().size());
        QCOMPARE(text.toString(), QString::fromUtf8(appends.join()));
        // The same bytes however they were cut.
        QVERIFY(text == LogText(appends.join()));
    }

    // The output is shared, not copied, when it starts a line; only the line that straddles a
    // seam is copied.
    void outputIsShared()
    {
        // The output ends in the unfinished line "2 tail", which is 6 bytes.
        const QByteArray output = QByteArray("PID CMD\n1 init\n").repeated(1000) + "2 tail";
        LogText text(">> Local: ps\n>> Original Output\n");
        text.append(output);
        // The header ends a line, so the output can become piece 1 as it is, pointing at the
        // caller's buffer.
        QCOMPARE(text.piece(1).data(), output.constData());
        text.append(QByteArrayLiteral("\n>> Done."));
        QCOMPARE(text.piece(1).data(), output.constData());
        // Once "\n>> Done." finishes "2 tail", that line is copied into a seam piece. Piece 1
        // still points at the output but now stops 6 bytes short of its end.
        QCOMPARE(qsizetype(text.piece(1).size()), output.size() - 6);
        QVERIFY(text.endsWith("2 tail\n>> Done."));
        // An empty suffix matches any text.
        QVERIFY(text.endsWith(""));
        QVERIFY(!text.endsWith("1 tail\n>> Done."));
        // A suffix longer than the whole text is false.
        QVERIFY(!LogText("short").endsWith("longer than the text"));
    }

    void equality_data()
    {
        QTest::addColumn<QByteArrayList>("a");
        QTest::addColumn<QByteArrayList>("b");
        QTest::addColumn<bool>("equal");
        QTest::addRow("cut differently") << QByteArrayList{"ab\n", "cd"} << QByteArrayList{"a", "b\ncd"} << true;
        // Both texts have 5 bytes, so the comparison must reach the bytes of the last piece to
        // tell them apart.
        QTest::addRow("same size, one byte differs in the last piece")
            << QByteArrayList{"ab\n", "cd"} << QByteArrayList{"ab\ncx"} << false;
        QTest::addRow("different sizes") << QByteArrayList{"ab"} << QByteArrayList{"ab\n"} << false;
        // No appends and one empty append both give a text with no pieces.
        QTest::addRow("both empty") << QByteArrayList{} << QByteArrayList{""} << true;
    }

    void equality()
    {
        QFETCH(QByteArrayList, a);
        QFETCH(QByteArrayList, b);
        QFETCH(bool, equal);
        LogText x, y;
        for (const QByteArray &bytes : a)
            x.append(bytes);
        for (const QByteArray &bytes : b)
            y.append(bytes);
        QCOMPARE(x == y, equal);
        QCOMPARE(y == x, equal);
        // A copy of a text shares its pieces.
        QVERIFY(x.sharesPiecesWith(LogText(x)));
        // Texts built apart share nothing, even when they are equal. Only the both-empty row,
        // where neither text has a piece, expects true.
        QCOMPARE(x.sharesPiecesWith(y), a.isEmpty() && b.join().isEmpty());
    }

    // A leading byte-order mark is text like any other, as the output was.
    void keepsALeadingByteOrderMark()
    {
        const QByteArray bytes("\xef\xbb\xbfhi\n");
        // The round trip through QString must keep the three leading bytes.
        QCOMPARE(LogText(bytes).toString().toUtf8(), bytes);
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(LogTextTest)
#include "log_text_test.moc"
