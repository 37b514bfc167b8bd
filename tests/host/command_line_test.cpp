// quorlen's own options answer in the terminal: no display is opened and the data folder's lock
// is not taken. The program runs without any display, so a window would make it fail.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected"); // the whole output, or its beginning for the usage
        QTest::addColumn<bool>("whole");
        const QString version = QStringLiteral("quorlen " QUORLEN_VERSION "\n");
        QTest::addRow("--version") << QStringList{QStringLiteral("--version")} << version << true;
        QTest::addRow("--help") << QStringList{QStringLiteral("--help")} << QStringLiteral("usage: quorlen ") << false;
        QTest::addRow("-h") << QStringList{QStringLiteral("-h")} << QStringLiteral("usage: quorlen ") << false;
        QTest::addRow("after a Qt option")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--version")} << version
            << true;
    }

    void answersWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QFETCH(bool, whole);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUORLEN_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(60000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        if (whole)
            QCOMPARE(out, expected);
        else
            QVERIFY2(out.startsWith(expected), qPrintable(out));
        QCOMPARE(program.readAllStandardError(), QByteArray());
        // The data folder holds the lock; it is made only by a program that opens its window.
        QVERIFY(!QDir(home.path()).exists(QStringLiteral(".quorlen_history")));
    }

    // The same program without an information option does need a display: the check above would
    // notice a window.
    void opensTheWindowOtherwise()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(QUORLEN_PROGRAM), {QStringLiteral("-platform"), QStringLiteral("xcb")});
        QVERIFY(program.waitForFinished(60000));
        QVERIFY(program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
