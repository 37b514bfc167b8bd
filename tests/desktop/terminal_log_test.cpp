// The log panel on a real view model: what it shows before, during and after real runs, the
// copy button, wrapping, and the scroll position across runs.

#include "desktop_test_support.h"

#include "ui/terminal_log.h"
#include "viewmodels/command_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

class TerminalLogTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    CommandViewModel *m_model = nullptr;
    TerminalLog *m_log = nullptr;

    // Sets the command line, runs it and waits up to 20 seconds for the run to end, so the checks
    // that follow see the whole record.
    void run(const QString &commandLine)
    {
        m_model->commandText()->setText(commandLine);
        m_model->executeCommand();
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20000);
    }
    QScrollBar *scrollBar() const { return m_log->textView()->verticalScrollBar(); }

private slots:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        // The model and the log are children of the window, so resetting the window in cleanup
        // destroys both of them.
        m_model = new CommandViewModel(m_window.get());
        m_log = new TerminalLog(m_model, m_window.get());
        auto *layout = new QVBoxLayout(m_window.get());
        // A stretch above the log keeps it at the bottom of the window.
        layout->addStretch(1);
        layout->addWidget(m_log);
        m_window->resize(700, 400);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup() { m_window.reset(); }

    void emptyLogStillCopies()
    {
        QCOMPARE(m_log->textView()->toPlainText(), QString());
        // Something else is put on the clipboard first, so an empty result can only come from the
        // copy.
        QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
        QTest::mouseClick(m_log->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        QCOMPARE(shownNotice(m_log), QStringLiteral("Copied to clipboard"));
    }

    void showsTheRunStartThenTheWholeRecord()
    {
        m_model->commandText()->setText(QStringLiteral("echo one two"));
        m_model->executeCommand();
        // Right after the run is started, only its start line is shown.
        QCOMPARE(m_log->textView()->toPlainText(), QStringLiteral(">> Local: echo one two"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20000);
        QCOMPARE(m_log->textView()->toPlainText(),
                 QStringLiteral(">> Local: echo one two\n>> Original Output\none two\n\n>> Done."));

        QTest::mouseClick(m_log->copyButton(), Qt::LeftButton);
        // What is copied is the model's log text, the same text the view shows.
        QCOMPARE(QGuiApplication::clipboard()->text(), m_model->logText());
    }

    void failureShowsTheError()
    {
        run(QStringLiteral("quorlen-no-such-program-here"));
        const QString text = m_log->textView()->toPlainText();
        // A program that does not exist still gets its start line, followed by the error line.
        QVERIFY2(text.startsWith(QStringLiteral(">> Local: quorlen-no-such-program-here\n✗ Error: ")), qPrintable(text));
    }

    void longLinesWrapInsteadOfScrollingSideways()
    {
        // A line of 600 characters is far wider than the 700-pixel window.
        run(QStringLiteral("echo ") + QString(600, u'x'));
        QCOMPARE(m_log->textView()->horizontalScrollBar()->maximum(), 0);
        // Block 2 is the output line: block 0 holds the start line and block 1 holds the output
        // heading.
        const QTextBlock outputLine = m_log->textView()->document()->findBlockByNumber(2);
        QCOMPARE(outputLine.text(), QString(600, u'x'));
        QVERIFY(outputLine.layout()->lineCount() > 1);
    }

    void textCannotBeSelected()
    {
        run(QStringLiteral("echo select me"));
        QWidget *viewport = m_log->textView()->viewport();
        // A double-click and a drag both try to select text, and neither leaves a selection
        // behind.
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(viewport, QPoint(300, 60));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(300, 60));
        QVERIFY(!m_log->textView()->textCursor().hasSelection());
    }

    void scrollPositionSurvivesNewRuns()
    {
        run(QStringLiteral("seq 1 400"));
        // 400 lines give a scroll range well past 200, so position 150 lies in the middle of the
        // text.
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
        // 60 lines leave a maximum below 150, so the position stops at that maximum, the nearest
        // place it can keep.
        QCOMPARE(scrollBar()->value(), scrollBar()->maximum());
        QVERIFY(scrollBar()->maximum() < 150);
    }
};

QTEST_MAIN(TerminalLogTest)
#include "terminal_log_test.moc"
