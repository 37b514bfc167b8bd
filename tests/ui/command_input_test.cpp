// The input bar on a real view model: runs of real child processes, the favourite star, watch
// mode and the interval dialog.

#include "desktop_test_support.h"

#include "ui/command_input.h"
#include "ui/icons.h"
#include "ui/interval_dialog.h"
#include "viewmodels/command_view_model.h"

#include "await_task.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>
#include <memory>

// Each test gets a new window holding a real view model and the input bar in a layout; runs start
// real child processes.
class CommandInputTest : public QObject {
    Q_OBJECT

private:
    // Owns the window, which is the Qt parent of both the model and the input, so resetting it
    // deletes both.
    std::unique_ptr<QWidget> m_window;
    CommandViewModel *m_model = nullptr;
    CommandInput *m_input = nullptr;

    QLineEdit *field() const { return m_input->commandField(); }
    // Looks up the input's push buttons by object name through child from the support header.
    QPushButton *button(const char *name) const { return child<QPushButton>(m_input, QString::fromLatin1(name)); }
    QAction *star() const { return child<QAction>(m_input, QStringLiteral("favoriteAction")); }
    // Selects everything first so the typed text replaces the field instead of being appended.
    void type(const QString &text)
    {
        field()->selectAll();
        QTest::keyClicks(field(), text);
    }
    // Clicks Watch and returns the dialog now shown; the QPointer turns null if the dialog is
    // deleted, which later checks accept as closed.
    QPointer<IntervalDialog> openIntervalDialog()
    {
        QTest::mouseClick(button("watchButton"), Qt::LeftButton);
        return visibleDialog();
    }
    // Returns the first visible IntervalDialog under the window, or null when none is shown.
    QPointer<IntervalDialog> visibleDialog() const
    {
        for (IntervalDialog *dialog : m_window->findChildren<IntervalDialog *>()) {
            if (dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // Waits up to 20 s for the current run to end.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20000); }

private slots:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        // Parented to the window so both are destroyed when cleanup resets it.
        m_model = new CommandViewModel(m_window.get());
        m_input = new CommandInput(m_model, m_window.get());
        auto *layout = new QVBoxLayout(m_window.get());
        layout->addWidget(m_input);
        m_window->resize(900, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Stops watch mode and any run, waiting for idle before deleting the window, so no process
    // outlives the model.
    void cleanup()
    {
        m_model->stopWatch();
        m_model->cancelRun();
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isRunning(), 20000);
        m_window.reset();
    }

    void runDisablesRunButtonButEnterStillRuns()
    {
        // "sleep 30" keeps the first run going while the rest of the test acts.
        type(QStringLiteral("sleep 30"));
        QTest::mouseClick(button("runButton"), Qt::LeftButton);
        QVERIFY(m_model->isRunning());
        QVERIFY(!button("runButton")->isEnabled());
        QVERIFY(field()->isEnabled());

        type(QStringLiteral("echo second"));
        // Return still starts a new run while one is going, and the model's current command
        // becomes the new line.
        QTest::keyClick(field(), Qt::Key_Return);
        QCOMPARE(m_model->currentCommand().value_or(QString()), QStringLiteral("echo second"));
        // The second run's own output line follows its header, and the log ends with ">> Done.".
        QTRY_VERIFY_WITH_TIMEOUT(m_model->logText().contains(QStringLiteral(">> Done.")), 20000);
        QVERIFY(m_model->logText().contains(QStringLiteral("\nsecond")));

        // Cancels the remaining run so the Run button can come back.
        m_model->cancelRun();
        waitIdle();
        QVERIFY(button("runButton")->isEnabled());
    }

    void runButtonRunsTheTrimmedLine()
    {
        type(QStringLiteral("  echo hello  "));
        QTest::mouseClick(button("runButton"), Qt::LeftButton);
        // Right after the click the log holds only the header with the trimmed line; the output
        // comes later.
        QCOMPARE(m_model->logText(), QStringLiteral(">> Local: echo hello"));
        waitIdle();
        QCOMPARE(m_model->logText(), QStringLiteral(">> Local: echo hello\n>> Original Output\nhello\n\n>> Done."));
        // Only the run is trimmed: the field keeps the spaces as typed.
        QCOMPARE(field()->text(), QStringLiteral("  echo hello  "));
    }

    void blankLineRunsNothing()
    {
        // Space, tab and space trim to nothing, so Run, Return and the star below all do nothing.
        type(QStringLiteral(" \t "));
        QSignalSpy spy(m_model, &CommandViewModel::changed);
        QTest::mouseClick(button("runButton"), Qt::LeftButton);
        QTest::keyClick(field(), Qt::Key_Return);
        star()->trigger();
        // No changed signal at all means the model did not react to any of the three.
        QCOMPARE(spy.count(), 0);
        QVERIFY(!m_model->isRunning());
        QVERIFY(m_model->history().favorites().isEmpty());
        QCOMPARE(star()->icon().name(), QStringLiteral("star_border"));
    }

    void starTogglesTheFavouriteAndFollowsTheText()
    {
        type(QStringLiteral("df -h"));
        QCOMPARE(star()->icon().name(), QStringLiteral("star_border"));
        star()->trigger();
        QCOMPARE(m_model->history().favorites(), QStringList{QStringLiteral("df -h")});
        QCOMPARE(star()->icon().name(), QStringLiteral("star"));

        // The star shows the state of what is typed, so a press never does the opposite of
        // what it shows.
        QTest::keyClicks(field(), QStringLiteral(" /"));
        // " /" makes the text "df -h /", which is not a favourite; two backspaces restore "df -h"
        // and the filled star.
        QCOMPARE(star()->icon().name(), QStringLiteral("star_border"));
        QTest::keyClick(field(), Qt::Key_Backspace);
        QTest::keyClick(field(), Qt::Key_Backspace);
        QCOMPARE(star()->icon().name(), QStringLiteral("star"));

        star()->trigger();
        QVERIFY(m_model->history().favorites().isEmpty());
        QCOMPARE(star()->icon().name(), QStringLiteral("star_border"));
    }

    // The star is the control after the field in the tab order, Space presses it, and its name
    // says what a press does; a click on it leaves the typing in the field.
    void starIsReachedWithTabAndPressedWithSpace()
    {
        type(QStringLiteral("uptime"));
        QTest::keyClick(field(), Qt::Key_Tab);
        auto *starButton = child<QToolButton>(m_input, QStringLiteral("favoriteButton"));
        QVERIFY(starButton->hasFocus());
        QCOMPARE(starButton->accessibleName(), QStringLiteral("Add to Favorites"));
        QTest::keyClick(starButton, Qt::Key_Space);
        QCOMPARE(m_model->history().favorites(), QStringList{QStringLiteral("uptime")});
        QCOMPARE(star()->icon().name(), QStringLiteral("star"));
        QCOMPARE(starButton->accessibleName(), QStringLiteral("Remove from Favorites"));
        // Tab from the star moves on to the Run button.
        QTest::keyClick(starButton, Qt::Key_Tab);
        QVERIFY(button("runButton")->hasFocus());

        field()->setFocus();
        // A mouse click on the star toggles it and leaves the keyboard focus in the field.
        QTest::mouseClick(starButton, Qt::LeftButton);
        QVERIFY(m_model->history().favorites().isEmpty());
        QVERIFY(field()->hasFocus());
        // The star sits inside the field, clear of the text.
        QVERIFY(field()->rect().contains(starButton->geometry()));
        // The field's right text margin is at least the star's width, so typed text never runs
        // under it.
        QVERIFY(field()->textMargins().right() >= starButton->width());
    }

    // "Enter Command" labels the field at all times: inside it while it is empty, on its top
    // border once it holds text.
    void theFieldStaysLabelled()
    {
        auto *label = child<QLabel>(m_input, QStringLiteral("commandLabel"));
        QCOMPARE(field()->placeholderText(), QStringLiteral("Enter Command"));
        QCOMPARE(label->text(), QStringLiteral("Enter Command"));
        // The border label stays hidden while the field is empty, where the placeholder shows the
        // same words.
        QVERIFY(!label->isVisible());
        type(QStringLiteral("uptime"));
        QVERIFY(label->isVisible());
        // The label's rectangle in input coordinates must lie inside the input and meet the
        // field's top one-pixel row, which puts it on the top border.
        const QRect shown(label->mapTo(m_input, QPoint(0, 0)), label->size());
        QVERIFY(m_input->rect().contains(shown));
        QVERIFY(shown.intersects(QRect(field()->mapTo(m_input, QPoint(0, 0)), QSize(field()->width(), 1))));
        // The label follows the model's text as well, not only typing.
        m_model->commandText()->setText(QString());
        QVERIFY(!label->isVisible());
        m_model->commandText()->setText(QStringLiteral("df -h"));
        QVERIFY(label->isVisible());
    }

    // A pasted line is never cut: 1.2 MB is far beyond the line edit's default maximum.
    void pastedLineIsKeptWhole()
    {
        // 120,000 repeats of ten digits plus "echo " give 1,200,005 characters.
        const QString line = QStringLiteral("echo ") + QStringLiteral("0123456789").repeated(120'000);
        QApplication::clipboard()->setText(line);
        field()->setFocus();
        QTest::keySequence(field(), QKeySequence::Paste);
        // Both the field and the model's text must hold the whole line.
        QCOMPARE(field()->text().size(), line.size());
        QCOMPARE(m_model->commandText()->text(), line);
    }

    // A line runs as typed up to the system's argument limits; beyond them the run fails at
    // once with the system's own error, like any other start failure.
    void longLinesRunOrFailWithTheSystemError_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("runs");
        // These two rows differ only in the length of one argument: 100,000 characters must run
        // and 300,000 must fail.
        QTest::addRow("100,000 characters in one argument") << QString(100'000, u'a') << true;
        QTest::addRow("300,000 characters in one argument") << QString(300'000, u'b') << false;
        // 600,000 copies of " c" make 1,200,000 characters; mid(1) drops the leading space,
        // leaving 600,000 one-letter arguments.
        QTest::addRow("1.2 MB of short arguments") << QStringLiteral(" c").repeated(600'000).mid(1) << false;
    }

    void longLinesRunOrFailWithTheSystemError()
    {
        QFETCH(QString, arguments);
        QFETCH(bool, runs);
        // The text is set through the model and then Return is pressed, which avoids typing a
        // megabyte of key clicks.
        m_model->commandText()->setText(QStringLiteral("echo ") + arguments);
        QTest::keyClick(field(), Qt::Key_Return);
        waitIdle();
        const QString log = m_model->logText();
        if (runs) {
            // On success the echoed output is exactly the arguments, between the output header and
            // ">> Done.".
            QVERIFY(log.endsWith("\n>> Original Output\n" + arguments + "\n\n>> Done."));
        } else {
            const QString failure = "\n✗ Error: Process failed: ";
            QVERIFY2(log.contains(failure), qPrintable(log.left(200)));
            // Takes the text after the error marker up to the next line break, so only the
            // system's message is compared.
            const QString message = log.mid(log.indexOf(failure) + failure.size()).section(u'\n', 0, 0);
            QCOMPARE(message, QStringLiteral("Argument list too long"));
        }
    }

    void textSetFromTheModelReplacesTheField()
    {
        type(QStringLiteral("typed"));
        m_model->commandText()->setText(QStringLiteral("ls -la"));
        // Text set in the model replaces what was typed, and the next keystroke edits the model's
        // text.
        QCOMPARE(field()->text(), QStringLiteral("ls -la"));
        QTest::keyClicks(field(), QStringLiteral("h"));
        QCOMPARE(m_model->commandText()->text(), QStringLiteral("ls -lah"));
    }

    void watchThenStop()
    {
        // A blank line: watch mode still starts, its ticks run nothing.
        QPointer<IntervalDialog> dialog = openIntervalDialog();
        QVERIFY(dialog);
        // The dialog opens at the default interval of 5.
        QCOMPARE(dialog->field()->text(), QStringLiteral("5"));
        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("okButton")), Qt::LeftButton);
        QTRY_VERIFY(m_model->isWatching());
        QCOMPARE(button("watchButton")->text(), QStringLiteral("Stop"));
        QCOMPARE(button("watchButton")->icon().name(), QStringLiteral("stop"));
        // While watching, the button turns into a danger-styled Stop with the stop icon.
        QCOMPARE(button("watchButton")->property("variant").toString(), QStringLiteral("danger"));
        QVERIFY(!m_model->isRunning());

        // The same button stops watching at once and returns to Watch with the schedule icon.
        QTest::mouseClick(button("watchButton"), Qt::LeftButton);
        QVERIFY(!m_model->isWatching());
        QCOMPARE(button("watchButton")->text(), QStringLiteral("Watch"));
        QCOMPARE(button("watchButton")->icon().name(), QStringLiteral("schedule"));
    }

    void stopLetsTheRunningCommandFinish()
    {
        type(QStringLiteral("echo tick"));
        QPointer<IntervalDialog> dialog = openIntervalDialog();
        QVERIFY(dialog);
        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("okButton")), Qt::LeftButton);
        QTRY_VERIFY(m_model->isWatching());
        // Watch mode runs the command at once when it starts.
        QVERIFY(m_model->isRunning());
        QTest::mouseClick(button("watchButton"), Qt::LeftButton);
        QVERIFY(!m_model->isWatching());
        // Stopping does not cancel the run in progress: it finishes with its output and ">>
        // Done.".
        waitIdle();
        QVERIFY(m_model->logText().endsWith(QStringLiteral(">> Done.")));
        QVERIFY(m_model->logText().contains(QStringLiteral("tick")));
    }

    void intervalDialogAccepts_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addRow("plus sign") << QStringLiteral("+3");
        QTest::addRow("hexadecimal") << QStringLiteral("0x1E");
        QTest::addRow("spaces around, kept as typed") << QStringLiteral(" 10 ");
        // 9223372036854 times 1,000,000 microseconds is 9,223,372,036,854,000,000, which still
        // fits below the signed 64-bit maximum of 9,223,372,036,854,775,807.
        QTest::addRow("largest whole number of microseconds") << QStringLiteral("9223372036854");
    }

    void intervalDialogAccepts()
    {
        QFETCH(QString, entry);
        QPointer<IntervalDialog> dialog = openIntervalDialog();
        QVERIFY(dialog);
        // Selecting first makes the typed entry replace the default "5".
        dialog->field()->selectAll();
        QTest::keyClicks(dialog->field(), entry);
        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("okButton")), Qt::LeftButton);
        // The dialog counts as closed when it is either deleted, which nulls the QPointer, or
        // hidden.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        QTRY_VERIFY(m_model->isWatching());
        // The model keeps the entry exactly as typed, spaces and prefix included.
        QCOMPARE(m_model->intervalText()->text(), entry);

        // The next dialog starts from the accepted entry, exactly as typed.
        m_model->stopWatch();
        QPointer<IntervalDialog> next = openIntervalDialog();
        QVERIFY(next);
        QCOMPARE(next->field()->text(), entry);
        next->reject();
    }

    void intervalDialogRefuses_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addRow("zero") << QStringLiteral("0");
        QTest::addRow("negative") << QStringLiteral("-5");
        QTest::addRow("fraction") << QStringLiteral("2.5");
        QTest::addRow("unit suffix") << QStringLiteral("5s");
        QTest::addRow("letters") << QStringLiteral("abc");
        QTest::addRow("empty") << QString();
        QTest::addRow("prefix without digits") << QStringLiteral("0x");
        // 9223372036855 times 1,000,000 is 9,223,372,036,855,000,000, which exceeds the signed
        // 64-bit maximum, so it is refused.
        QTest::addRow("microseconds overflow 64 bits") << QStringLiteral("9223372036855");
        QTest::addRow("beyond 64 bits") << QStringLiteral("18446744073709551616");
    }

    void intervalDialogRefuses()
    {
        QFETCH(QString, entry);
        QPointer<IntervalDialog> dialog = openIntervalDialog();
        QVERIFY(dialog);
        dialog->field()->selectAll();
        // Delete clears the selected text, so the "empty" row really leaves the field empty;
        // typing an empty string adds nothing.
        QTest::keyClick(dialog->field(), Qt::Key_Delete);
        QTest::keyClicks(dialog->field(), entry);
        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("okButton")), Qt::LeftButton);
        // A refused entry shows this notice and keeps the dialog open with the entry unchanged,
        // while the model keeps its interval of 5 and does not watch.
        QCOMPARE(shownNotice(m_input), QStringLiteral("Please enter a valid number > 0"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->field()->text(), entry);
        QCOMPARE(m_model->intervalText()->text(), QStringLiteral("5"));
        QVERIFY(!m_model->isWatching());
        dialog->reject();
        QTRY_VERIFY(!visibleDialog());
    }

    void intervalDialogCancelAndEnterChangeNothing()
    {
        QPointer<IntervalDialog> dialog = openIntervalDialog();
        QVERIFY(dialog);
        dialog->field()->selectAll();
        QTest::keyClicks(dialog->field(), QStringLiteral("42"));
        // Enter in the field does not confirm.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QVERIFY(!m_model->isWatching());

        QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("cancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!visibleDialog());
        // Cancel drops the typed 42; the model's interval stays 5.
        QCOMPARE(m_model->intervalText()->text(), QStringLiteral("5"));
        QVERIFY(!m_model->isWatching());

        // Esc dismisses it the same way.
        dialog = openIntervalDialog();
        QVERIFY(dialog);
        // Whatever is typed before Esc is discarded the same way.
        QTest::keyClicks(dialog->field(), QStringLiteral("7"));
        QTest::keyClick(dialog->field(), Qt::Key_Escape);
        QTRY_VERIFY(!visibleDialog());
        QCOMPARE(m_model->intervalText()->text(), QStringLiteral("5"));
        QVERIFY(!m_model->isWatching());
    }

    void intervalParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("value");
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        const std::optional<qint64> none;
        // The parser accepts ASCII decimal digits or a 0x/0X hexadecimal prefix, with one optional
        // sign and surrounding whitespace; anything else gives no value.
        QTest::addRow("plain") << QStringLiteral("7") << std::optional<qint64>(7);
        QTest::addRow("leading zeros") << QStringLiteral("007") << std::optional<qint64>(7);
        QTest::addRow("plus") << QStringLiteral("+3") << std::optional<qint64>(3);
        // parse itself returns negative values; the dialog refuses "-5" separately because it
        // demands a value greater than 0.
        QTest::addRow("minus") << QStringLiteral("-5") << std::optional<qint64>(-5);
        QTest::addRow("hex lower prefix") << QStringLiteral("0x1E") << std::optional<qint64>(30);
        QTest::addRow("hex upper prefix, lower digits") << QStringLiteral("0X1e") << std::optional<qint64>(30);
        QTest::addRow("negative hex") << QStringLiteral("-0x10") << std::optional<qint64>(-16);
        QTest::addRow("tabs and line breaks around") << QStringLiteral("\t7\n") << std::optional<qint64>(7);
        // Both ends of qint64 parse exactly, and one past the largest, in decimal or hexadecimal,
        // gives no value.
        QTest::addRow("largest") << QStringLiteral("9223372036854775807") << std::optional<qint64>(max);
        QTest::addRow("smallest") << QStringLiteral("-9223372036854775808") << std::optional<qint64>(min);
        QTest::addRow("largest hex") << QStringLiteral("0x7FFFFFFFFFFFFFFF") << std::optional<qint64>(max);
        QTest::addRow("one past largest") << QStringLiteral("9223372036854775808") << none;
        QTest::addRow("one past largest hex") << QStringLiteral("0x8000000000000000") << none;
        QTest::addRow("two signs") << QStringLiteral("+-3") << none;
        QTest::addRow("space inside") << QStringLiteral("1 0") << none;
        QTest::addRow("sign alone") << QStringLiteral("+") << none;
        QTest::addRow("hex digit without prefix") << QStringLiteral("1f") << none;
        QTest::addRow("bad hex digit") << QStringLiteral("0x1g") << none;
        QTest::addRow("exponent") << QStringLiteral("1e3") << none;
        // Only ASCII digits count, so an Arabic-Indic or full-width digit gives no value.
        QTest::addRow("non-ASCII digit") << QStringLiteral("\u0663") << none;
        QTest::addRow("full-width digit") << QStringLiteral("\uFF15") << none;
    }

    void intervalParsing()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, value);
        // Calls the dialog's static parser directly, without opening a dialog.
        QCOMPARE(IntervalDialog::parse(text), value);
    }

    // "Show changes" beside Watch asks the view model and shows what it holds, whichever side
    // changed it.
    void showChangesFollowsTheViewModel()
    {
        auto *box = child<QCheckBox>(m_input, QStringLiteral("showChanges"));
        QCOMPARE(box->text(), QStringLiteral("Show changes"));
        QVERIFY(!box->isChecked());
        // The box must sit to the right of the Watch button.
        QCOMPARE(box->x() > button("watchButton")->x(), true);

        // Clicks 4 px from the box's left edge at half its height, so the click lands inside the
        // box.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
        // QTRY waits until the model reports the change, then the box is checked.
        QTRY_VERIFY(m_model->showChanges());
        QVERIFY(box->isChecked());

        // Awaits the model's setter and expects an empty optional back; the box then unchecks to
        // follow the model.
        QCOMPARE(awaitTask(m_model->setShowChanges(false)), std::optional<QString>());
        QVERIFY(!box->isChecked());
    }
};

// Generates main() for the test application and runs every private slot as a test.
QTEST_MAIN(CommandInputTest)
#include "command_input_test.moc"
