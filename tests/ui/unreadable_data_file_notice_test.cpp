// The window tells once that the history file cannot be read, and the program goes on: a run
// still ends, and the file is kept (or, when it is not a regular file, left as it is).

#include "desktop_test_support.h"

#include "main.h"
#include "ui/notice_bar.h"
#include "utils/file_utils.h"
#include "viewmodels/command_view_model.h"
#include "viewmodels/text_model.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include <sys/stat.h>

class UnreadableDataFileNoticeTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row and deletes this directory under the home folder recursively, so
    // that nothing a previous row left there carries over into the next row.
    void init() { QDir(FileUtils::home() + QStringLiteral("/.quorlen_history")).removeRecursively(); }

    void historyFile_data()
    {
        // An empty value selects the FIFO case in historyFile: a named pipe is made in place of
        // writing a file.
        QTest::addColumn<QByteArray>("content"); // empty: a FIFO
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("runEnd");
        // The path is escaped because it is placed inside the regular expressions below, where a
        // literal dot in it would otherwise match any character.
        const QString path = QRegularExpression::escape(FileUtils::getHistoryFilePath());
        // The byte 0xFF cannot occur in UTF-8, so the history cannot be decoded. The notice must
        // name a kept copy whose suffix has the shape of a UTC timestamp, and the run must still
        // end with "Done.".
        QTest::addRow("one bad byte")
            << QByteArray("{\"history\":[\"ls\xFF\"]}")
            << QStringLiteral("^Cannot read %1 \\(not valid UTF-8\\)\\. It is treated as empty; the old file will be "
                              "kept as %1\\.unreadable-\\d{8}T\\d{6}Z when it is next saved\\.$")
                   .arg(path)
            << QStringLiteral("\n>> Done.");
        QTest::addRow("a FIFO")
            << QByteArray()
            << QStringLiteral("^Cannot read %1: it is a FIFO, not a regular file\\. It is treated as empty, and saving "
                              "there fails\\.$")
                   .arg(path)
            << QStringLiteral("\n✗ Error: Cannot write %1: it is a FIFO, not a regular file").arg(FileUtils::getHistoryFilePath());
    }

    void historyFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, notice);
        QFETCH(QString, runEnd);
        const QString path = FileUtils::getHistoryFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (content.isEmpty()) {
            // A named pipe with mode 0600 now stands where the history file is expected, so the
            // reader meets a file that is not a regular file.
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        QWidget window;
        CommandApp *app = showAppInWindow(&window, QSize(900, 600));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The notice bar may appear some time after the window is shown, so the check is polled.
        QTRY_VERIFY(NoticeBar::find(app) && NoticeBar::find(app)->isShowing());
        const QString shown = NoticeBar::find(app)->text();
        QVERIFY2(QRegularExpression(notice).match(shown).hasMatch(), qPrintable(shown));

        CommandViewModel *model = app->viewModel();
        model->commandText()->setText(QStringLiteral("true"));
        model->executeCommand();
        // Running the command makes the program save the history. In the UTF-8 case that save is
        // what keeps the old file and writes a new one. In the FIFO case it is what produces the
        // write error expected in runEnd.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isRunning(), 20000);
        QVERIFY2(model->logText().endsWith(runEnd), qPrintable(model->logText()));
        if (content.isEmpty()) {
            struct stat status;
            // After the failed save the path must still be a FIFO: it was neither replaced nor
            // removed.
            QVERIFY(::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
        } else {
            // The kept path is read from the notice itself, so the test never has to predict the
            // timestamp. \S+ takes the whole path up to the preceding space.
            const QString kept = QRegularExpression(QStringLiteral(R"(\S+\.unreadable-\d{8}T\d{6}Z)")).match(shown).captured();
            QFile keptFile(kept);
            QVERIFY2(keptFile.open(QIODevice::ReadOnly), qPrintable(kept));
            QCOMPARE(keptFile.readAll(), content);
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The unreadable content was treated as empty, so the new file holds only the new
            // command and an empty favorites list.
            QCOMPARE(file.readAll(), QByteArray(R"({"history":["true"],"favorites":[]})"));
        }
    }
};

QTEST_MAIN(UnreadableDataFileNoticeTest)
#include "unreadable_data_file_notice_test.moc"
