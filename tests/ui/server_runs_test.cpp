// The main screen during and after a run over several servers, against the test sshd: the grid
// of the servers ended so far with the server list beside it, its Cancel, the status line, and
// choosing a server in the list (the grid filtered to its rows, the log at its output).

#include "await_task.h"
#include "desktop_test_support.h"
#include "sshd_test_server.h"

#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/home_page.h"
#include "ui/log_text_view.h"
#include "ui/server_runs_list.h"
#include "ui/terminal_log.h"
#include "viewmodels/command_view_model.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

namespace {

QStringList columnTexts(const QAbstractItemModel &model, int column)
{
    QStringList texts;
    for (int r = 0; r < model.rowCount(); ++r)
        texts << model.index(r, column).data().toString();
    return texts;
}

QStringList titles(const DataGrid &grid)
{
    QStringList texts;
    for (int c = 0; c < grid.columnCount(); ++c)
        texts << grid.model()->headerData(c, Qt::Horizontal).toString();
    return texts;
}

// Whether the log shows the first line of the server's output at its top, or as near the top
// as the end of the text lets it.
bool showsServerAtTop(const LogTextView &log, const QString &name)
{
    qint64 row = 0;
    while (row < log.rowCount() && !log.rowText(row).startsWith(">> SSH " + name + ": "))
        ++row;
    return row < log.rowCount() && log.topRow() == std::min<qint64>(row, log.verticalScrollBar()->maximum());
}

void clickRow(QTableView *view, int row)
{
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
}

} // namespace

class ServerRunsTest : public QObject {
    Q_OBJECT

private:
    std::optional<SshdTestServer> m_server;

private slots:
    void initTestCase()
    {
        QString reason;
        m_server = SshdTestServer::load(&reason);
        if (!m_server)
            QSKIP(qPrintable(reason));
        qunsetenv("SSH_AUTH_SOCK");
    }

    void serverListBesideTheGrid()
    {
        // A server that accepts and never answers holds the run until Cancel.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int refused = probe.serverPort();
        probe.close();
        const auto named = [&](const char *name, int port) {
            SSHConfig config = m_server->config(port);
            config.name = QString::fromLatin1(name);
            return config;
        };
        SSHConfig key = m_server->keyConfig(m_server->keyPath("id_ed25519"));
        key.name = QStringLiteral("key");

        CommandViewModel model;
        HomePage home(&model);
        home.resize(1200, 800);
        home.show();
        QVERIFY(QTest::qWaitForWindowExposed(&home));
        model.toggleExecuteMode();
        model.setServerSelection({named("pw", 0), key, named("refused", refused), named("silent", silent.serverPort())});
        QCOMPARE(child<QLabel>(&home, QStringLiteral("serverLabel"))->text(), QStringLiteral("4 servers"));
        model.commandText()->setText(QStringLiteral("if [ \"${SSH_CONNECTION##* }\" = %1 ]; then printf 'A C\\n3 4\\n'; "
                                                    "else printf 'A B\\n1 2\\n'; fi")
                                         .arg(m_server->portWithoutPassword));
        CommandTable *table = home.table();
        ServerRunsList *list = table->serverList();
        QVERIFY(list->isHidden());

        QCoro::Task<> run = model.executeCommand();
        QVERIFY(list->isVisible());
        QCOMPARE(table->runningText(), QStringLiteral("Running: ") + model.commandText()->text());
        // The rows of the servers that answered show while the silent one still runs.
        QTRY_VERIFY_WITH_TIMEOUT(table->grid() && table->grid()->model()->totalRowCount() == 2, 20000);
        QVERIFY(model.isRunning());
        QVERIFY(table->runningText().isEmpty());
        // The union of the servers' columns; a column that a later server brings joins the grid's
        // layout at its end (the grid keeps the layout it shows), so B and C come in the order
        // the two servers ended.
        QStringList shownTitles = titles(*table->grid());
        QCOMPARE(shownTitles.mid(0, 2), (QStringList{"Server", "A"}));
        shownTitles.sort();
        QCOMPARE(shownTitles, (QStringList{"A", "B", "C", "Server"}));
        QCOMPARE(columnTexts(*list->model(), ServerRunsModel::State), (QStringList{"✓", "✓", "✗", "running"}));
        QVERIFY(list->cancelButton()->isVisible());
        QTRY_COMPARE(table->grid()->statusLine()->text(), QStringLiteral("3 of 4 servers · 1 failed · 2 rows · 2 shown · 0 selected"));

        QTest::mouseClick(list->cancelButton(), Qt::LeftButton);
        awaitTask(std::move(run));
        QVERIFY(!list->cancelButton()->isVisible());
        QCOMPARE(columnTexts(*list->model(), ServerRunsModel::Name), (QStringList{"pw", "key", "refused", "silent"}));
        QCOMPARE(columnTexts(*list->model(), ServerRunsModel::State), (QStringList{"✓", "✓", "✗", "✗"}));
        QCOMPARE(columnTexts(*list->model(), ServerRunsModel::Rows), (QStringList{"1", "1", "", ""}));
        const QStringList failures = columnTexts(*list->model(), ServerRunsModel::Failure);
        QVERIFY2(failures[2].startsWith("✗ SSH Error: Cannot connect"), qPrintable(failures[2]));
        QCOMPARE(failures[3], QStringLiteral("Cancelled"));
        QVERIFY(columnTexts(*list->model(), ServerRunsModel::Time)[0].endsWith(" s"));
        QVERIFY(table->grid());
        QCOMPARE(table->grid()->statusLine()->text(), QStringLiteral("4 of 4 servers · 2 failed · 2 rows · 2 shown · 0 selected"));

        // Choosing a server: the grid shows its rows, the log its output.
        LogTextView *log = home.log()->textView();
        QSignalSpy logRequests(table, &CommandTable::serverLogRequested);
        clickRow(list->view(), 1);
        QCOMPARE(list->chosenServer(), std::optional<QString>("key"));
        QCOMPARE(table->grid()->model()->viewRowCount(), std::size_t(1));
        QCOMPARE(table->grid()->model()->index(0, 0).data().toString(), QStringLiteral("key"));
        QCOMPARE(logRequests.count(), 1);
        QVERIFY2(showsServerAtTop(*log, "key"), qPrintable(log->rowText(log->topRow())));
        clickRow(list->view(), 0);
        QCOMPARE(table->grid()->model()->index(0, 0).data().toString(), QStringLiteral("pw"));
        QVERIFY2(showsServerAtTop(*log, "pw"), qPrintable(log->rowText(log->topRow())));
        QTest::mouseClick(list->showAllButton(), Qt::LeftButton);
        QCOMPARE(table->grid()->model()->viewRowCount(), std::size_t(2));
        QVERIFY(!list->showAllButton()->isEnabled());

        // One server again: no list, no Server column, the status line as ever.
        model.setServerSelection({named("pw", 0)});
        QCOMPARE(child<QLabel>(&home, QStringLiteral("serverLabel"))->text(), QStringLiteral("pw"));
        awaitTask(model.executeCommand());
        QVERIFY(list->isHidden());
        QCOMPARE(titles(*table->grid()), (QStringList{"A", "B"}));
        QCOMPARE(table->grid()->statusLine()->text(), QStringLiteral("1 row · 1 shown · 0 selected"));
    }
};

QTEST_MAIN(ServerRunsTest)
#include "server_runs_test.moc"
