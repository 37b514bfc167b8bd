// The log panel on a real view model: what it shows before, during and after real runs, the
// copy button, wrapping, and the scroll position across runs. Then its text view on its own: the
// wrapping rules, widths as the aligned reader counts them, the scroll rules, rewrapping on a
// width change, and large texts indexed in parts.

#include "desktop_test_support.h"

#include "services/parser/aligned_reader.h"
#include "ui/log_text_view.h"
#include "ui/terminal_log.h"
#include "viewmodels/command_view_model.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <memory>
#include <random>

namespace {

constexpr int kColumns = 20;

QFont panelFont()
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    return font;
}

// Widens or narrows the view until a row holds `columns` cells.
bool setColumns(LogTextView &view, int columns)
{
    for (int width = 40; width < 4000 && view.columnCount() != columns; ++width)
        view.resize(width, view.height());
    return view.columnCount() == columns;
}

QStringList allRows(const LogTextView &view)
{
    QStringList rows;
    for (qint64 row = 0; row < view.rowCount(); ++row)
        rows << view.rowText(row);
    return rows;
}

QString lines(int count)
{
    QStringList numbers;
    for (int i = 1; i <= count; ++i)
        numbers << QString::number(i);
    return numbers.join(u'\n');
}

} // namespace

class TerminalLogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    CommandViewModel *m_model = nullptr;
    TerminalLog *m_log = nullptr;
    // A bare view of the panel's font, sized by hand, for the rules of the view itself.
    std::unique_ptr<QWidget> m_holder;
    LogTextView *m_view = nullptr;

    void run(const QString &commandLine)
    {
        m_model->commandText()->setText(commandLine);
        m_model->executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20000);
    }
    QScrollBar *scrollBar() const { return m_log->textView()->verticalScrollBar(); }

    bool showView(int columns)
    {
        m_holder = std::make_unique<QWidget>();
        m_holder->resize(2000, 400);
        m_view = new LogTextView(m_holder.get());
        m_view->setFont(panelFont());
        m_view->resize(400, 200);
        m_holder->show();
        return QTest::qWaitForWindowExposed(m_holder.get()) && setColumns(*m_view, columns);
    }

private slots:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_model = new CommandViewModel(m_window.get());
        m_log = new TerminalLog(m_model, m_window.get());
        auto *layout = new QVBoxLayout(m_window.get());
        layout->addStretch(1);
        layout->addWidget(m_log);
        m_window->resize(700, 400);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup()
    {
        m_holder.reset();
        m_view = nullptr;
        m_window.reset();
    }

    void emptyLogStillCopies()
    {
        QCOMPARE(m_log->textView()->toPlainText(), QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(m_log->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(shownNotice(m_log), QStringLiteral("Copied to clipboard"));
    }

    void showsTheRunStartThenTheWholeRecord()
    {
        m_model->commandText()->setText(QStringLiteral("echo one two"));
        m_model->executeCommand();
        QCOMPARE(m_log->textView()->toPlainText(), QStringLiteral(">> Local: echo one two"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20000);
        QCOMPARE(m_log->textView()->toPlainText(),
                 QStringLiteral(">> Local: echo one two\n>> Original Output\none two\n\n>> Done."));

        QTest::mouseClick(m_log->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), m_model->logText());
    }

    void failureShowsTheError()
    {
        run(QStringLiteral("quorlen-no-such-program-here"));
        const QString text = m_log->textView()->toPlainText();
        QVERIFY2(text.startsWith(QStringLiteral(">> Local: quorlen-no-such-program-here\n✗ Error: ")), qPrintable(text));
    }

    void longLinesWrapInsteadOfScrollingSideways()
    {
        run(QStringLiteral("echo ") + QString(600, u'x'));
        LogTextView *view = m_log->textView();
        QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
        // Five lines: the run's start, ">> Original Output", the output, an empty line, ">> Done.".
        const int columns = view->columnCount();
        QVERIFY(columns > 40 && columns < 600);
        // The command line's word of x starts a row of its own, then it and the output break anywhere.
        const qint64 xRows = (600 + columns - 1) / columns;
        QCOMPARE(view->rowCount(), 4 + 2 * xRows);
        QCOMPARE(view->rowText(0), QStringLiteral(">> Local: echo "));
        QCOMPARE(view->rowText(1), QString(columns, u'x'));
        QCOMPARE(view->rowText(1 + xRows), QStringLiteral(">> Original Output"));
        QCOMPARE(view->rowText(2 + xRows), QString(columns, u'x'));
        // The rows fit the panel: the last cell of a row is inside the viewport.
        QVERIFY(4 + columns * QFontMetricsF(view->font()).horizontalAdvance(u'x') <= view->viewport()->width());
    }

    void largeLogsConvertToTheSameUtf8_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addRow("characters beyond the basic plane, so parts meet inside pairs") << QStringLiteral("😀𝄞");
        QTest::addRow("one, two and three bytes, tabs and lines") << QStringLiteral("ps aux\tж中\n");
        QTest::addRow("an unpaired surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b\n");
    }

    // A log of millions of characters given as a text shows as its UTF-8 form; the larger ones
    // are laid out off the UI thread.
    void largeLogsConvertToTheSameUtf8()
    {
        QFETCH(QString, piece);
        const QString text = piece.repeated(3'000'001 / piece.size());
        m_log->showText(text);
        QTRY_VERIFY_WITH_TIMEOUT(!m_log->isPreparing(), 20000);
        QCOMPARE(m_log->textView()->utf8(), text.toUtf8());

        // A short text that comes while a large one is prepared stays.
        m_log->showText(text + u'x');
        m_log->showText(QStringLiteral("short"));
        QVERIFY(!m_log->isPreparing());
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(m_log->textView()->utf8(), QByteArray("short"));
    }

    void textCannotBeSelected()
    {
        run(QStringLiteral("echo select me"));
        LogTextView *view = m_log->textView();
        QCOMPARE(view->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(view->viewport()->cursor().shape(), Qt::ArrowCursor);
        const QImage before = view->viewport()->grab().toImage();
        QWidget *viewport = view->viewport();
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(viewport, QPoint(300, 60));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(300, 60));
        // Nothing is highlighted: the panel looks as it did.
        QCOMPARE(view->viewport()->grab().toImage(), before);
    }

    void scrollPositionSurvivesNewRuns()
    {
        run(QStringLiteral("seq 1 400"));
        QVERIFY(scrollBar()->maximum() > 200);
        scrollBar()->setValue(150);

        // The next run starts with one line and ends with more output: the view comes back to
        // where the user left it rather than to the top or the end.
        run(QStringLiteral("seq 1 500"));
        QCOMPARE(scrollBar()->value(), 150);

        // The keys scroll it too, for the keyboard alone.
        m_log->textView()->setFocus();
        QTest::keyClick(m_log->textView(), Qt::Key_PageDown);
        QVERIFY(scrollBar()->value() > 150);
        scrollBar()->setValue(150);

        // A shorter text moves it back only as far as it must.
        run(QStringLiteral("seq 1 60"));
        QCOMPARE(scrollBar()->value(), scrollBar()->maximum());
        QVERIFY(scrollBar()->maximum() < 150);
    }

    void keysAndWheelScroll()
    {
        run(QStringLiteral("seq 1 300"));
        LogTextView *view = m_log->textView();
        const int page = scrollBar()->pageStep();
        QVERIFY(page > 1);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(scrollBar()->value(), 1);
        QTest::keyClick(view, Qt::Key_PageDown);
        QCOMPARE(scrollBar()->value(), 1 + page);
        QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(scrollBar()->value(), page);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(scrollBar()->value(), scrollBar()->maximum());
        QCOMPARE(view->rowText(scrollBar()->maximum() + page - 1), QStringLiteral(">> Done."));
        QTest::keyClick(view, Qt::Key_PageUp);
        QCOMPARE(scrollBar()->value(), scrollBar()->maximum() - page);
        QTest::keyClick(view, Qt::Key_Home);
        QCOMPARE(scrollBar()->value(), 0);

        const QPoint at = view->viewport()->rect().center();
        QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        QVERIFY(scrollBar()->value() > 0);
    }

    void wrapping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        const QString x20(kColumns, u'x');
        QTest::addRow("a line wider than the panel wraps into rows")
            << QString(61, u'x') << QStringList{x20, x20, x20, QStringLiteral("x")};
        QTest::addRow("a row breaks before the word that does not fit")
            << QStringLiteral("alpha beta gamma delta epsilon")
            << QStringList{QStringLiteral("alpha beta gamma "), QStringLiteral("delta epsilon")};
        QTest::addRow("a word longer than a row starts a row and breaks anywhere")
            << QStringLiteral("ab ") + QString(45, u'y')
            << QStringList{QStringLiteral("ab "), QString(20, u'y'), QString(20, u'y'), QString(5, u'y')};
        QTest::addRow("white space hangs past the row's end")
            << x20 + QStringLiteral("    b") << QStringList{x20 + QStringLiteral("    "), QStringLiteral("b")};
        QTest::addRow("tabs stop every eight cells")
            << QStringLiteral("\tx\ty\tz") << QStringList{QStringLiteral("\tx\ty\t"), QStringLiteral("z")};
        QTest::addRow("tab stops count from the row's start")
            << QString(18, u'a') + QStringLiteral(" bcd\t") + QString(13, u'e')
            << QStringList{QString(18, u'a') + u' ', QStringLiteral("bcd\t"), QString(13, u'e')};
        QTest::addRow("wide characters take two cells and break between them")
            << QString(25, u'中') << QStringList{QString(10, u'中'), QString(10, u'中'), QString(5, u'中')};
        QTest::addRow("multi-byte narrow characters take one cell")
            << QString(21, u'é') << QStringList{QString(20, u'é'), QStringLiteral("é")};
        QTest::addRow("a combining mark stays with its letter")
            << QStringLiteral("e\u0301").repeated(21)
            << QStringList{QStringLiteral("e\u0301").repeated(20), QStringLiteral("e\u0301")};
        QTest::addRow("characters beyond the basic plane")
            << QStringLiteral("ab 😀😀😀😀😀😀😀😀😀😀😀")
            << QStringList{QStringLiteral("ab 😀😀😀😀😀😀😀😀"), QStringLiteral("😀😀😀")};
        QTest::addRow("each line has its own rows; an empty line has one")
            << QStringLiteral("one\n\n") + QString(21, u'z') + u'\n'
            << QStringList{QStringLiteral("one"), QString(), QString(20, u'z'), QStringLiteral("z"), QString()};
        QTest::addRow("carriage returns and control characters take no cell")
            << x20 + QStringLiteral("\r\n") + QString(20, u'w') + QStringLiteral("\x01\x7f")
            << QStringList{x20 + u'\r', QString(20, u'w') + QStringLiteral("\x01\x7f")};
        QTest::addRow("the empty text is one empty row") << QString() << QStringList{QString()};
    }

    void wrapping()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, rows);
        QVERIFY(showView(kColumns));
        m_view->setText(text.toUtf8());
        QCOMPARE(allRows(*m_view), rows);
        QCOMPARE(m_view->toPlainText(), text);
        // Whatever the characters, painting them takes no more than the rows they are in.
        QVERIFY(!m_view->viewport()->grab().isNull());
    }

    void widthsAgreeWithTheAlignedReader_data()
    {
        QTest::addColumn<QByteArray>("header");   // words apart by spaces and tabs only
        QTest::addColumn<QList<int>>("starts");  // the cell where each word starts
        QTest::addColumn<QList<int>>("columns"); // where the reader's columns begin: 0, then where each word ends
        QTest::addRow("CJK ideographs") << QByteArray("名前  SIZE") << QList<int>{0, 6} << QList<int>{0, 4};
        QTest::addRow("Hangul syllables") << QByteArray("한국  SIZE") << QList<int>{0, 6} << QList<int>{0, 4};
        QTest::addRow("fullwidth forms") << QByteArray("ＡＢ！  SIZE") << QList<int>{0, 8} << QList<int>{0, 6};
        QTest::addRow("halfwidth Katakana") << QByteArray("ｱｲ  SIZE") << QList<int>{0, 4} << QList<int>{0, 2};
        QTest::addRow("emoji") << QByteArray("😀😀  SIZE") << QList<int>{0, 6} << QList<int>{0, 4};
        QTest::addRow("a pictograph shown as text by default")
            << QByteArray("\U0001F5A5x  SIZE") << QList<int>{0, 4} << QList<int>{0, 2};
        QTest::addRow("combining accents")
            << QByteArray("e\u0301te\u0301  SIZE") << QList<int>{0, 5} << QList<int>{0, 3};
        QTest::addRow("a combining mark that East Asian Width calls wide")
            << QByteArray("か\u3099  SIZE") << QList<int>{0, 4} << QList<int>{0, 2};
        QTest::addRow("zero-width space and joiner")
            << QByteArray("a\u200bb\u200dc  SIZE") << QList<int>{0, 5} << QList<int>{0, 3};
        QTest::addRow("Hangul jamo that join into one syllable")
            << QByteArray("\u1100\u1161\u11a8  SIZE") << QList<int>{0, 4} << QList<int>{0, 2};
        QTest::addRow("soft hyphen") << QByteArray("co\u00adop  SIZE") << QList<int>{0, 7} << QList<int>{0, 5};
        QTest::addRow("tabs")
            << QByteArray("a\tb  SIZE\tEND") << QList<int>{0, 8, 11, 16} << QList<int>{0, 1, 9, 15};
        QTest::addRow("a tab after wide characters")
            << QByteArray("名前\tSIZE") << QList<int>{0, 8} << QList<int>{0, 4};
        QTest::addRow("bad bytes are one cell each")
            << QByteArray("a\xff\xfe" "b  SIZE") << QList<int>{0, 6} << QList<int>{0, 4};
        QTest::addRow("a cut sequence") << QByteArray("a\xe4\xb8" "b  SIZE") << QList<int>{0, 6} << QList<int>{0, 4};
        QTest::addRow("a surrogate in UTF-8")
            << QByteArray("a\xed\xa0\x80" "b  SIZE") << QList<int>{0, 7} << QList<int>{0, 5};
        QTest::addRow("an overlong form")
            << QByteArray("a\xe0\x80\x80" "b  SIZE") << QList<int>{0, 7} << QList<int>{0, 5};
    }

    // The panel and the aligned reader measure with one table: the reader's columns begin in the
    // cells where the panel ends the header's words.
    void widthsAgreeWithTheAlignedReader()
    {
        QFETCH(QByteArray, header);
        QFETCH(QList<int>, starts);
        QFETCH(QList<int>, columns);
        const auto blank = [&](qsizetype i) { return header[i] == ' ' || header[i] == '\t'; };
        QList<qsizetype> wordStarts, wordEnds; // byte offsets in the header
        for (qsizetype i = 0; i < header.size(); ++i) {
            if (!blank(i) && (i == 0 || blank(i - 1)))
                wordStarts << i;
            if (blank(i) && i > 0 && !blank(i - 1))
                wordEnds << i;
        }
        QCOMPARE(wordStarts.size(), starts.size());

        QByteArray data; // a value under each header word
        for (const int start : starts)
            data += QByteArray(start - data.size(), ' ') + 'v';
        const QByteArray output = header + '\n' + data + '\n' + data + '\n';
        const AlignedReader::Layout layout = AlignedReader::layout(std::string_view(output.data(), output.size()));
        QCOMPARE(QList<int>(layout.columnStart.begin(), layout.columnStart.end()), columns);

        QVERIFY(showView(60));
        m_view->setText(header);
        QCOMPARE(m_view->rowCount(), 1);
        for (qsizetype k = 0; k < wordStarts.size(); ++k)
            QCOMPARE(m_view->cellOf(0, wordStarts[k]), starts[k]);
        for (qsizetype k = 0; k < wordEnds.size(); ++k)
            QCOMPARE(m_view->cellOf(0, wordEnds[k]), columns[k + 1]);
    }

    void scrollRules_data()
    {
        QTest::addColumn<QList<int>>("lineCounts"); // the texts shown one after another
        QTest::addColumn<int>("chosenTop");         // where the user scrolls in the first one
        QTest::addColumn<QList<int>>("tops");       // the top row after each later text; -1: the last page
        QTest::addRow("a longer text keeps the place") << QList<int>{100, 200} << 50 << QList<int>{50};
        QTest::addRow("a shorter text moves back only as far as it must")
            << QList<int>{100, 30} << 50 << QList<int>{-1};
        QTest::addRow("a text that fits shows from the top") << QList<int>{100, 3} << 50 << QList<int>{0};
        QTest::addRow("the place comes back after a short text")
            << QList<int>{100, 1, 80, 120} << 50 << QList<int>{0, 50, 50};
        QTest::addRow("never scrolls to the end by itself") << QList<int>{100, 300} << 0 << QList<int>{0};
    }

    void scrollRules()
    {
        QFETCH(QList<int>, lineCounts);
        QFETCH(int, chosenTop);
        QFETCH(QList<int>, tops);
        QVERIFY(showView(kColumns));
        QScrollBar *bar = m_view->verticalScrollBar();
        m_view->setText(lines(lineCounts[0]).toUtf8());
        bar->setValue(chosenTop);
        QCOMPARE(bar->value(), chosenTop);
        for (qsizetype i = 1; i < lineCounts.size(); ++i) {
            m_view->setText(lines(lineCounts[i]).toUtf8());
            QCOMPARE(bar->maximum(), std::max(0, lineCounts[i] - bar->pageStep()));
            QCOMPARE(bar->value(), tops[i - 1] < 0 ? bar->maximum() : tops[i - 1]);
            QCOMPARE(m_view->rowText(bar->value()), QString::number(bar->value() + 1));
        }
    }

    void widthChangeRewrapsAndKeepsTheTopLine()
    {
        QVERIFY(showView(kColumns));
        QStringList text;
        for (int i = 0; i < 40; ++i)
            text << QStringLiteral("L%1:").arg(i, 2, 10, QLatin1Char('0')) + QString(45, u'x'); // 49 cells: 3 rows
        m_view->setText(text.join(u'\n').toUtf8());
        QCOMPARE(m_view->rowCount(), 120);
        m_view->verticalScrollBar()->setValue(20 * 3 + 1); // the second row of line 20
        QVERIFY(setColumns(*m_view, 50));
        QCOMPARE(m_view->rowCount(), 40);
        QCOMPARE(m_view->verticalScrollBar()->value(), 20);
        QVERIFY(setColumns(*m_view, kColumns));
        QCOMPARE(m_view->rowCount(), 120);
        QCOMPARE(m_view->rowText(m_view->verticalScrollBar()->value()), QStringLiteral("L20:") + QString(16, u'x'));
    }

    void largeTextsIndexInPartsAsAWhole_data()
    {
        QTest::addColumn<bool>("finalLineFeed");
        QTest::addColumn<bool>("wrapsOnlyAtTheEnd");
        QTest::addRow("ending in a line feed") << true << false;
        QTest::addRow("ending inside a line") << false << false;
        // Parts whose lines all take one row, then a part where wrapping starts late.
        QTest::addRow("one wrapped line at the end") << true << true;
    }

    // A text of several megabytes is indexed in parts on several threads: the rows are those of
    // its lines wrapped one by one, also where the parts meet.
    void largeTextsIndexInPartsAsAWhole()
    {
        QFETCH(bool, finalLineFeed);
        QFETCH(bool, wrapsOnlyAtTheEnd);
        QVERIFY(showView(kColumns));
        const QStringList kinds{QString(), QStringLiteral("root 1 0.0 /sbin/init"), QString(75, u'q'),
                                QStringLiteral("ps\taux --sort\t-rss"), QStringLiteral("日本語のテキストと words mixed in"),
                                QStringLiteral("a b c d e f g h i j k l m n o p q r s t u v w x y z")};
        std::vector<QStringList> kindRows;
        for (const QString &kind : kinds) {
            m_view->setText(kind.toUtf8());
            kindRows.push_back(allRows(*m_view));
        }
        std::mt19937 random(7);
        QByteArray text;
        QStringList expected;
        while (text.size() < 3 * 1024 * 1024) {
            if (wrapsOnlyAtTheEnd) { // short lines that differ, so a line taken for its neighbour shows
                const QString line = QStringLiteral("line %1").arg(expected.size());
                text += line.toUtf8() + '\n';
                expected += line;
                continue;
            }
            const std::size_t kind = random() % kinds.size();
            text += kinds[qsizetype(kind)].toUtf8();
            text += '\n';
            expected += kindRows[kind];
        }
        if (wrapsOnlyAtTheEnd) {
            QVERIFY(kindRows[2].size() > 1);
            text += kinds[2].toUtf8() + "\nlast\n";
            expected += kindRows[2];
            expected += QStringLiteral("last");
        }
        if (finalLineFeed) {
            expected << QString(); // the empty line after the last line feed
        } else {
            text += "tail";
            expected << QStringLiteral("tail");
        }
        m_view->setText(text);
        QCOMPARE(m_view->rowCount(), expected.size());
        QCOMPARE(allRows(*m_view), expected);
    }

    // A line of thousands of rows is read from the nearest kept row start, not from its beginning:
    // every row must still be the one a walk from the line's start gives.
    void aLineOfManyRowsReadsTheSameFromAnyRow()
    {
        QVERIFY(showView(kColumns));
        std::mt19937 random(11);
        QString line;
        while (line.size() < 200'000) {
            line += QString(int(random() % 30) + 1, QChar(u'a' + char16_t(random() % 26)));
            line += random() % 5 == 0 ? u'\t' : u' ';
        }
        m_view->setText(line.toUtf8());
        const QStringList rows = allRows(*m_view);
        QVERIFY(rows.size() > 2000);
        QCOMPARE(rows.join(QString()), line);
        for (const QString &row : rows)
            QVERIFY2(row.trimmed().size() <= kColumns, qPrintable(row));
        // The same rows when the line comes after other lines, so that its first row is not row 0.
        m_view->setText(("x\n" + line).toUtf8());
        QCOMPARE(m_view->rowText(1 + 1000), rows[1000]);
        QCOMPARE(m_view->rowText(rows.size()), rows.last());
    }

    // A large text is laid out off the UI thread when it comes and after a width change: until
    // then the view shows what it showed, then the rows are those of a view that had the text at
    // that width all along, and the scroll rules hold.
    void largeTextsAreLaidOutInTheBackground()
    {
        QVERIFY(showView(kColumns));
        QStringList text;
        for (int i = 0; text.size() < 90'000; ++i)
            text << QStringLiteral("%1 root 0.0 0.1 /usr/lib/systemd/systemd-journald --flag=%2").arg(i).arg(i * 7);
        const QByteArray bytes = text.join(u'\n').toUtf8();
        QVERIFY(bytes.size() > LogTextView::kBackgroundBytes);
        const auto settled = [&](QSize size) {
            auto view = std::make_unique<LogTextView>(m_holder.get());
            view->setFont(panelFont());
            view->show();
            view->resize(size);
            QSignalSpy laidOut(view.get(), &LogTextView::laidOut);
            view->setText(bytes);
            return laidOut.wait(20000) ? std::move(view) : nullptr;
        };
        const auto sameRows = [](const LogTextView &a, const LogTextView &b) {
            if (a.columnCount() != b.columnCount() || a.rowCount() != b.rowCount())
                return false;
            for (const qint64 row : {qint64(0), a.rowCount() / 3, a.rowCount() - 1})
                if (a.rowText(row) != b.rowText(row))
                    return false;
            return true;
        };

        m_view->setText(lines(100).toUtf8());
        m_view->verticalScrollBar()->setValue(50);
        QSignalSpy laidOut(m_view, &LogTextView::laidOut);
        m_view->setText(bytes);
        QVERIFY(m_view->isLayingOut());
        // On the program's own pool: Qt's painting waits for free threads of the global one.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QCOMPARE(m_view->toPlainText(), lines(100));
        QCOMPARE(m_view->rowCount(), 100);
        m_view->resize(m_view->width() + 300, m_view->height()); // while it is laid out
        QVERIFY(laidOut.wait(20000));
        QVERIFY(!m_view->isLayingOut());
        QCOMPARE(m_view->utf8(), bytes);
        QCOMPARE(m_view->verticalScrollBar()->value(), 50);
        const auto wide = settled(m_view->size());
        QVERIFY(wide && sameRows(*m_view, *wide));

        // The first row of a line at the top, then a narrower view.
        int top = int(m_view->rowCount() / 2);
        while (!m_view->rowText(top).contains(QStringLiteral(" root ")))
            --top;
        m_view->verticalScrollBar()->setValue(top);
        const QString topLine = m_view->rowText(top).section(u' ', 0, 0);
        const qint64 wideRows = m_view->rowCount();
        laidOut.clear();
        m_view->resize(m_view->width() - 300, m_view->height());
        QVERIFY(m_view->isLayingOut());
        QCOMPARE(m_view->rowCount(), wideRows);
        QVERIFY(!m_view->viewport()->grab().isNull()); // the old rows paint meanwhile
        QVERIFY(laidOut.wait(20000));
        const auto narrow = settled(m_view->size());
        QVERIFY(narrow && sameRows(*m_view, *narrow));
        QVERIFY(m_view->rowCount() > wideRows);
        // The line that was at the top is at the top.
        QCOMPARE(m_view->rowText(m_view->verticalScrollBar()->value()).section(u' ', 0, 0), topLine);

        // A small text replaces a large one still being laid out.
        m_view->setText(bytes + "\nmore");
        QVERIFY(m_view->isLayingOut());
        m_view->setText("small");
        QVERIFY(!m_view->isLayingOut());
        QVERIFY(!laidOut.wait(500));
        QCOMPARE(m_view->toPlainText(), QStringLiteral("small"));
    }

    void textInPiecesShowsAsOneArray_data()
    {
        QTest::addColumn<QByteArrayList>("appends"); // as a run makes its log text
        const QByteArray start(">> Local: cat f");
        const QByteArray output("\n>> Original Output\n");
        const QByteArray done("\n>> Done.");
        QTest::addRow("output ending in a line feed")
            << QByteArrayList{start, output, "one\n" + QByteArray(45, 'x') + "\n", done};
        QTest::addRow("a wrapped line across the seam to the last line")
            << QByteArrayList{start, output, "one\n" + QByteArray(30, 'y'), done};
        QTest::addRow("a long first line across the seam to the output")
            << QByteArrayList{">> Local: " + QByteArray(30, 'c'), output, "z\tz\n", done};
        QTest::addRow("wide characters and tabs")
            << QByteArrayList{start, output, QStringLiteral("日本語のテキスト\t").repeated(4).toUtf8() + "\n", done};
        QTest::addRow("empty output") << QByteArrayList{start, output, "", done};
        QTest::addRow("an error") << QByteArrayList{start, "\n✗ Error: Process failed: boom\n  Command: cat f"};
    }

    // The log text comes in pieces that share the run's output: the rows, the text and the
    // painting are those of the same bytes in one array.
    void textInPiecesShowsAsOneArray()
    {
        QFETCH(QByteArrayList, appends);
        QVERIFY(showView(kColumns));
        LogText pieces;
        for (const QByteArray &bytes : appends)
            pieces.append(bytes);
        QVERIFY(pieces.pieceCount() > 1);
        m_view->setText(appends.join());
        const QStringList whole = allRows(*m_view);
        m_view->setText(pieces);
        QCOMPARE(allRows(*m_view), whole);
        QCOMPARE(m_view->utf8(), appends.join());
        QVERIFY(!m_view->viewport()->grab().isNull());
    }

    // A large log in pieces is indexed in parts of each piece on several threads, off the UI
    // thread: the same rows as the one array, and the place the user scrolled to stays.
    void largeTextInPiecesShowsAsOneArray()
    {
        QVERIFY(showView(kColumns));
        QByteArray output;
        for (int i = 0; output.size() < 6 * 1024 * 1024; ++i)
            output += QByteArray::number(i) + " root 0.0 0.1 /usr/lib/systemd/systemd-journald --flag\n";
        output += "a last line without its line feed";
        LogText pieces(">> Local: cat ps.txt\n>> Original Output\n");
        pieces.append(output);
        pieces.append(QByteArrayLiteral("\n>> Done."));
        QVERIFY(pieces.size() > LogTextView::kBackgroundBytes);
        QSignalSpy laidOut(m_view, &LogTextView::laidOut);
        m_view->setText(pieces.toUtf8());
        QVERIFY(laidOut.wait(20000));
        const QStringList whole = allRows(*m_view);
        m_view->verticalScrollBar()->setValue(int(whole.size() / 2));
        m_view->setText(pieces);
        QVERIFY(m_view->isLayingOut());
        QVERIFY(laidOut.wait(20000));
        QCOMPARE(m_view->text().piece(1).data(), output.constData()); // shown, not copied
        QCOMPARE(m_view->rowCount(), whole.size());
        QCOMPARE(allRows(*m_view), whole);
        QCOMPARE(m_view->verticalScrollBar()->value(), int(whole.size() / 2));
        QCOMPARE(whole.constLast(), QStringLiteral(">> Done."));
    }

    // Bytes that are not UTF-8 never reach the panel, but the view must not read past them.
    void anyBytesPaintWithoutHarm()
    {
        // Random characters reach every script; the font machinery warns about each one it lacks.
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
            if (previous && !message.contains(QLatin1String("OpenType support missing")))
                previous(type, context, message);
        });
        const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
        QVERIFY(showView(kColumns));
        std::mt19937 random(3);
        QByteArray bytes(64 * 1024, '\0');
        for (char &b : bytes)
            b = char(random() % 256);
        bytes += "\xe4\xb8"; // a sequence cut short at the very end
        m_view->setText(bytes);
        QVERIFY(m_view->rowCount() > 0);
        for (int top = 0; top <= m_view->verticalScrollBar()->maximum(); top += 97) {
            m_view->verticalScrollBar()->setValue(top);
            QVERIFY(!m_view->viewport()->grab().isNull());
        }
        QVERIFY(!m_view->rowText(m_view->rowCount() - 1).isNull());
    }
};

QTEST_MAIN(TerminalLogTest)
#include "terminal_log_test.moc"
