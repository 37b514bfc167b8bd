// The history and favourites screen inside the application shell, over a real history file in
// the test's HOME and real runs.

#include "desktop_test_support.h"

#include "main.h"
#include "ui/command_input.h"
#include "ui/history_favorites_page.h"
#include "ui/home_page.h"
#include "viewmodels/command_view_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {
// Collects the display text of column 0 for each row in row order, so a whole list can be compared
// against an expected order in one check.
QStringList texts(const QListView *list)
{
    QStringList lines;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        lines.append(list->model()->index(row, 0).data().toString());
    return lines;
}

// True when the row's FavoriteRole data is set, which is how a history line shows that it is also
// a favourite.
bool hasStar(const QListView *list, int row)
{
    return list->model()->index(row, 0).data(HistoryFavoritesPage::FavoriteRole).toBool();
}

// A click on a line of the list in sight: on its text, or on its trailing button.
void click(QListView *list, int row, bool onTrailing = false)
{
    // Scrolling first matters because a row far down has a visual rect outside the viewport, and a
    // click there would land on nothing; the check after it catches that, though a failed QVERIFY
    // returns only from this helper while the test is still marked failed.
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    const QRect line = list->visualRect(index);
    QVERIFY(list->viewport()->rect().contains(line.center()));
    // A text click lands 20 pixels in from the line's left edge at its vertical centre; a trailing
    // click lands at the centre of the rect the page itself computes for the button.
    const QPoint at = onTrailing ? HistoryFavoritesPage::trailingRect(line).center() : QPoint(line.left() + 20, line.center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
}

// Reads the file from disk rather than from the view model; a missing or unparsable file gives an
// empty object, so its arrays compare as empty.
QJsonObject storedHistory()
{
    return QJsonDocument::fromJson(readFile(FileUtils::getHistoryFilePath())).object();
}
} // namespace

// Each test builds a fresh window through start, and cleanup tears it down, so no history, run or
// screen carries over between test functions.
class HistoryFavoritesPageTest : public QObject {
    Q_OBJECT

private:
    // The window owns the CommandApp, which is created as its child, so resetting it also destroys
    // the app; m_app must be cleared alongside it.
    std::unique_ptr<QWidget> m_window;
    CommandApp *m_app = nullptr;

    CommandViewModel *model() const { return m_app->viewModel(); }
    // Any earlier history file is removed first; empty content leaves no file at all, which is the
    // empty-history case.
    void start(const QByteArray &historyFile)
    {
        QFile::remove(FileUtils::getHistoryFilePath());
        if (!historyFile.isEmpty())
            QVERIFY(writeFile(FileUtils::getHistoryFilePath(), historyFile));
        m_window = std::make_unique<QWidget>();
        m_app = showAppInWindow(m_window.get(), QSize(1000, 700));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    // Goes through the home page's history button, as a user would; the result is null when the
    // current screen is not the history page, so callers verify it.
    HistoryFavoritesPage *open()
    {
        QTest::mouseClick(child<QToolButton>(m_app->homePage(), QStringLiteral("historyButton")), Qt::LeftButton);
        return qobject_cast<HistoryFavoritesPage *>(m_app->currentScreen());
    }
    // Polls for up to 20 seconds, enough for the echo and cancelled sleep runs used here.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!model()->isRunning(), 20000); }

private slots:
    // Stops the watch and cancels the run, then waits, before the window goes, so no run is still
    // working when the app is destroyed; m_app is null when a test never called start.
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
        QCOMPARE(page->historyList()->model()->rowCount(), 0);
        QCOMPARE(page->favoritesList()->model()->rowCount(), 0);
    }

    void listsHistoryWithStarsAndFavouritesInOrder()
    {
        start(R"({"history":["df -h","ls -la","uptime"],"favorites":["uptime","free -m","df -h"]})");
        // The history is loaded after start returns, so the test waits for it before opening the
        // page.
        QTRY_COMPARE(model()->history().history().size(), 3);
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        QCOMPARE(texts(page->historyList()), (QStringList{"df -h", "ls -la", "uptime"}));
        QCOMPARE(texts(page->favoritesList()), (QStringList{"uptime", "free -m", "df -h"}));
        // Rows 0 and 2 ("df -h", "uptime") are also favourites; "ls -la" is not.
        QVERIFY(hasStar(page->historyList(), 0));
        QVERIFY(!hasStar(page->historyList(), 1));
        QVERIFY(hasStar(page->historyList(), 2));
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
        // This typed text is expected to be replaced by the chosen command, as checked below.
        QTest::keyClicks(field, QStringLiteral("something typed"));

        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->tabs()->setCurrentIndex(tab);
        click(tab == 0 ? page->historyList() : page->favoritesList(), 0);

        // The run has started by the time the main screen is back.
        QCOMPARE(m_app->depth(), 1);
        QCOMPARE(m_app->currentScreen(), m_app->homePage());
        QVERIFY(model()->isRunning());
        QCOMPARE(field->text(), QStringLiteral("echo picked"));
        waitIdle();
        QVERIFY(model()->logText().contains(QStringLiteral("\npicked\n")));
    }

    void choosingDuringARunStartsAnotherOne()
    {
        start(R"({"history":["echo again"],"favorites":[]})");
        QTRY_COMPARE(model()->history().history().size(), 1);
        // A 30-second sleep keeps a run going, so choosing a line has to start the new run while
        // the old one is still active.
        model()->commandText()->setText(QStringLiteral("sleep 30"));
        model()->executeCommand();
        QVERIFY(model()->isRunning());

        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->historyList()->setFocus();
        page->historyList()->setCurrentIndex(page->historyList()->model()->index(0, 0));
        QTest::keyClick(page->historyList(), Qt::Key_Return);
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

        // The trailing button on favourite row 0 removes "df -h": the history list keeps both
        // lines, but row 0 loses its star, and the file is polled because it is written after the
        // click.
        click(page->favoritesList(), 0, true);
        QCOMPARE(texts(page->favoritesList()), QStringList{"uptime"});
        QVERIFY(!hasStar(page->historyList(), 0));
        QVERIFY(hasStar(page->historyList(), 1));
        QTRY_COMPARE(storedHistory().value("favorites").toArray(), QJsonArray{"uptime"});
        QCOMPARE(storedHistory().value("history").toArray(), (QJsonArray{"df -h", "uptime"}));

        // The last one: the tab is left empty and the screen stays.
        click(page->favoritesList(), 0, true);
        QCOMPARE(page->favoritesList()->model()->rowCount(), 0);
        QCOMPARE(m_app->currentScreen(), page);
        QCOMPARE(page->tabs()->currentIndex(), 1);
        QTRY_COMPARE(storedHistory().value("favorites").toArray(), QJsonArray{});
        QVERIFY(!model()->isRunning());
    }

    // A long list: the last favourite is reached by scrolling and removed by the keyboard, and
    // the view keeps its place.
    void longFavouritesListByScrollAndKeyboard()
    {
        QStringList favorites;
        // Builds 50,000 JSON strings, "echo 0" to "echo 49999", joined into the favourites array.
        for (int i = 0; i < 50'000; ++i)
            favorites << QStringLiteral("\"echo %1\"").arg(i);
        start("{\"history\":[],\"favorites\":[" + favorites.join(',').toUtf8() + "]}");
        QTRY_COMPARE(model()->history().favorites().size(), 50'000);
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->tabs()->setCurrentIndex(1);
        QListView *list = page->favoritesList();
        QCOMPARE(list->model()->rowCount(), 50'000);

        list->setFocus();
        // End moves to row 49,999, and the positive scroll value shows the view really moved down
        // to it.
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(list->currentIndex().row(), 49'999);
        const int scroll = list->verticalScrollBar()->value();
        QVERIFY(scroll > 0);
        // Delete removes "echo 49999"; the current row moves up to 49,998, the new last row, and
        // focus stays on the list.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->model()->rowCount(), 49'999);
        QCOMPARE(list->model()->index(49'998, 0).data().toString(), QStringLiteral("echo 49998"));
        QVERIFY(!model()->history().isFavorite(QStringLiteral("echo 49999")));
        QCOMPARE(list->currentIndex().row(), 49'998);
        QVERIFY(list->hasFocus());
        QTRY_COMPARE(storedHistory().value("favorites").toArray().size(), 49'999);

        // A click on the text of a line far down chooses it.
        click(list, 40'000);
        QCOMPARE(m_app->depth(), 1);
        QCOMPARE(m_app->homePage()->input()->commandField()->text(), QStringLiteral("echo 40000"));
        waitIdle();
    }

    // The page follows runs made while it is open, even with the Favorites tab showing, and keeps
    // that tab; leaving and opening again starts on History.
    void followsRunsWhileOpenAndOpensOnHistory()
    {
        start({});
        HistoryFavoritesPage *page = open();
        QVERIFY(page);
        page->tabs()->setCurrentIndex(1);
        model()->commandText()->setText(QStringLiteral("echo while open"));
        model()->executeCommand();
        waitIdle();
        QCOMPARE(texts(page->historyList()), QStringList{"echo while open"});
        QCOMPARE(page->tabs()->currentIndex(), 1);

        QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("backButton")), Qt::LeftButton);
        QCOMPARE(m_app->depth(), 1);
        page = open();
        QVERIFY(page);
        QCOMPARE(page->tabs()->currentIndex(), 0);
    }
};

// Widgets are shown and clicked here, so the test needs a full GUI application.
QTEST_MAIN(HistoryFavoritesPageTest)
#include "history_favorites_page_test.moc"
