// The history and favourites screen inside the application shell, over a real history file in
// the test's HOME and real runs.

#include "desktop_test_support.h"

#include "main.h"
#include "ui/command_input.h"
#include "ui/command_tile.h"
#include "ui/history_favorites_page.h"
#include "ui/home_page.h"
#include "viewmodels/command_view_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {
// Command lines in the order the tiles are shown, for comparing with the lists in the history
// file.
QStringList texts(const QList<CommandTile *> &tiles)
{
    QStringList lines;
    for (const CommandTile *tile : tiles)
        lines.append(tile->commandLine());
    return lines;
}

// A history tile carries a child label named favoriteMark when its line is also a favourite; a
// tile without one has no such label.
bool hasStar(const CommandTile *tile)
{
    return tile->findChild<QLabel *>(QStringLiteral("favoriteMark")) != nullptr;
}

// The file is read again on every call, so QTRY_COMPARE can wait for a write that has not happened
// yet.
QJsonObject storedHistory()
{
    return QJsonDocument::fromJson(readFile(FileUtils::getHistoryFilePath())).object();
}
} // namespace

class HistoryFavoritesPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> m_window;
    CommandApp *m_app = nullptr;

    CommandViewModel *model() const { return m_app->viewModel(); }
    // The history file is removed, or written, before CommandApp is created, so each test starts
    // from exactly the file it gives; an empty argument means no file at all.
    void start(const QByteArray &historyFile)
    {
        QFile::remove(FileUtils::getHistoryFilePath());
        if (!historyFile.isEmpty())
            QVERIFY(writeFile(FileUtils::getHistoryFilePath(), historyFile));
        m_window = std::make_unique<QWidget>();
        m_app = new CommandApp(m_window.get());
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_app);
        appMain(m_app);
        m_window->resize(1000, 700);
        m_window->show();
        // The window has to be exposed before any click, otherwise the mouse events would go to a
        // window that is not on screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    HistoryFavoritesPage *open()
    {
        // Opens the screen the way a user does; the cast yields null if another screen came up,
        // which the callers verify.
        QTest::mouseClick(child<QToolButton>(m_app->homePage(), QStringLiteral("historyButton")), Qt::LeftButton);
        return qobject_cast<HistoryFavoritesPage *>(m_app->currentScreen());
    }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000); }

private slots:
    // Any watch or run is stopped and waited out before the window and the app inside it are
    // destroyed, so nothing of a run outlives the test.
    void cleanup()
    {
        if (m_app) {
            model()->stopWatch();
            model()->cancelRun();
            waitIdle();
        }
        m_window.reset();
        m_app = nullptr;
    }

    void emptyHistoryLeavesBothTabsEmpty()
    {
        start({});
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        QCOMPARE(page->tabs()->currentIndex(), 0);
        QCOMPARE(page->tabs()->tabText(0), QStringLiteral("History"));
        QCOMPARE(page->tabs()->tabText(1), QStringLiteral("Favorites"));
        QVERIFY(page->historyTiles().isEmpty());
        QVERIFY(page->favoriteTiles().isEmpty());
    }

    void listsHistoryWithStarsAndFavouritesInOrder()
    {
        start(R"({"history":["df -h","ls -la","uptime"],"favorites":["uptime","free -m","df -h"]})");
        // The history is waited for rather than read at once, so loading it can finish before the
        // page is opened.
        QTRY_COMPARE(model()->history().history().size(), 3);
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        QCOMPARE(texts(page->historyTiles()), (QStringList{"df -h", "ls -la", "uptime"}));
        QCOMPARE(texts(page->favoriteTiles()), (QStringList{"uptime", "free -m", "df -h"}));
        const QList<CommandTile *> history = page->historyTiles();
        // df -h and uptime are also favourites and carry a star; ls -la is not one and has none.
        QVERIFY(hasStar(history[0]));
        QVERIFY(!hasStar(history[1]));
        QVERIFY(hasStar(history[2]));
        for (const CommandTile *tile : page->favoriteTiles())
            QVERIFY(tile->findChild<QToolButton *>(QStringLiteral("deleteButton")));
    }

    void choosingALineRunsItAndReturns_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addRow("from History") << 0;
        QTest::addRow("from Favorites") << 1;
    }

    void choosingALineRunsItAndReturns()
    {
        QFETCH(int, tab);
        start(R"({"history":["echo picked"],"favorites":["echo picked"]})");
        QTRY_COMPARE(model()->history().history().size(), 1);
        QLineEdit *field = m_app->homePage()->input()->commandField();
        // The typed text is there only to be replaced: once a line is chosen, the field holds that
        // line instead.
        QTest::keyClicks(field, QStringLiteral("something typed"));

        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->tabs()->setCurrentIndex(tab);
        CommandTile *tile = (tab == 0 ? page->historyTiles() : page->favoriteTiles()).value(0);
        QVERIFY(tile);
        // The tile is clicked 20 pixels from its left edge, halfway down its height.
        QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, tile->height() / 2));

        // The run has started by the time the main screen is back.
        QCOMPARE(m_app->depth(), 1);
        QCOMPARE(m_app->currentScreen(), m_app->homePage());
        QVERIFY(model()->isRunning());
        QCOMPARE(field->text(), QStringLiteral("echo picked"));
        waitIdle();
        // The echoed word shows up on its own line inside the log.
        QVERIFY(model()->logText().contains(QStringLiteral("\npicked\n")));
    }

    void choosingDuringARunStartsAnotherOne()
    {
        start(R"({"history":["echo again"],"favorites":[]})");
        QTRY_COMPARE(model()->history().history().size(), 1);
        // A 30-second run is started first; the 20-second wait for Done further down can pass only
        // if choosing the line replaced that run with echo again.
        model()->commandText()->setText(QStringLiteral("sleep 30"));
        model()->executeCommand();
        QVERIFY(model()->isRunning());

        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        QTest::keyClick(page->historyTiles().value(0), Qt::Key_Return);
        QCOMPARE(m_app->depth(), 1);
        QCOMPARE(model()->currentCommand().value_or(QString()), QStringLiteral("echo again"));
        QTRY_VERIFY_WITH_TIMEOUT(model()->logText().endsWith(QStringLiteral(">> Done.")), 20000);
    }

    void removingFavouritesUpdatesBothTabsAndTheFile()
    {
        start(R"({"history":["df -h","uptime"],"favorites":["df -h","uptime"]})");
        QTRY_COMPARE(model()->history().history().size(), 2);
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->tabs()->setCurrentIndex(1);

        QTest::mouseClick(page->favoriteTiles().value(0)->findChild<QToolButton *>(QStringLiteral("deleteButton")),
                          Qt::LeftButton);
        // Removing df -h from the favourites also takes the star off its history tile, while
        // uptime keeps its star.
        QCOMPARE(texts(page->favoriteTiles()), QStringList{"uptime"});
        QVERIFY(!hasStar(page->historyTiles().value(0)));
        QVERIFY(hasStar(page->historyTiles().value(1)));
        // The favourites list in the file is waited for, and the history list in the file stays as
        // it was.
        QTRY_COMPARE(storedHistory().value("favorites").toArray(), QJsonArray{"uptime"});
        QCOMPARE(storedHistory().value("history").toArray(), (QJsonArray{"df -h", "uptime"}));

        // The last one: the tab is left empty and the screen stays.
        QTest::mouseClick(page->favoriteTiles().value(0)->findChild<QToolButton *>(QStringLiteral("deleteButton")),
                          Qt::LeftButton);
        QVERIFY(page->favoriteTiles().isEmpty());
        QCOMPARE(m_app->currentScreen(), page);
        // The screen stays on the Favorites tab even though that tab is now empty.
        QCOMPARE(page->tabs()->currentIndex(), 1);
        QTRY_COMPARE(storedHistory().value("favorites").toArray(), QJsonArray{});
        // Removing favourites starts no run.
        QVERIFY(!model()->isRunning());
    }

    void followsRunsWhileOpenAndOpensOnHistory()
    {
        start({});
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->tabs()->setCurrentIndex(1);
        model()->commandText()->setText(QStringLiteral("echo while open"));
        model()->executeCommand();
        waitIdle();
        // A run made while the screen is open is added to the History tab, and the Favorites tab
        // stays the selected one.
        QCOMPARE(texts(page->historyTiles()), QStringList{"echo while open"});
        QCOMPARE(page->tabs()->currentIndex(), 1);

        QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(m_app->depth(), 1);
        page = open();
        QVERIFY(page);
        // When the screen is opened again it starts on History, whichever tab was selected when it
        // was closed.
        QCOMPARE(page->tabs()->currentIndex(), 0);
    }
};

QTEST_MAIN(HistoryFavoritesPageTest)
#include "history_favorites_page_test.moc"
