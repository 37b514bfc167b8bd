// The result table on the real view model: local runs of printf and sleep as child processes.

#include "await_task.h"
#include "models/ssh_config.h"
#include "ui/command_table.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/plot_window.h"
#include "ui/tick_bar.h"
#include "viewmodels/command_view_model.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// printf turns \040 into a space: the command line itself may hold no spaces in its argument.
const QString kTwoColumns = QStringLiteral("printf NAME\\040SIZE\\nb\\0409\\na\\04010\\nc\\040100\\n");

QStringList columnTexts(const DataGrid &grid, int column)
{
    QStringList texts;
    for (int r = 0; r < grid.model()->rowCount(); ++r)
        texts << grid.model()->index(r, column).data().toString();
    return texts;
}

QStringList titles(const DataGrid &grid)
{
    QStringList texts;
    for (int c = 0; c < grid.columnCount(); ++c)
        texts << grid.model()->headerData(c, Qt::Horizontal).toString();
    return texts;
}

void run(CommandViewModel &model, const QString &commandLine)
{
    model.commandText()->setText(commandLine);
    awaitTask(model.executeCommand());
}

} // namespace

class CommandTableTest : public QObject {
    Q_OBJECT
private slots:
    // Without "Show changes" the screen is as it was: no tick bar, no row key in the column
    // menu, no marks; with it, the column menu offers the row key.
    void showChangesOffersTheRowKey()
    {
        // The model is declared before the table, so the table, which holds a pointer to it, is
        // destroyed first.
        CommandViewModel model;
        CommandTable table(&model);
        table.resize(600, 400);
        table.show();
        // kTwoColumns prints a NAME SIZE header and three rows, b 9, a 10 and c 100, so the grid
        // gets two columns.
        run(model, kTwoColumns);
        QVERIFY(table.grid());
        QVERIFY(!table.tickBar()->isVisible());
        QVERIFY(!table.grid()->changeMarks());
        // The menu is owned by the unique_ptr, and each reset deletes the previous menu before the
        // next one is checked.
        std::unique_ptr<QMenu> menu(table.grid()->createColumnMenu(0));
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("useAsRowKey")));

        // The switch is awaited, and the test expects an empty std::optional<QString> back from
        // it.
        QCOMPARE(awaitTask(model.setShowChanges(true)), std::optional<QString>());
        // A fresh column menu is built after each switch, so each check sees the menu as it is
        // now.
        menu.reset(table.grid()->createColumnMenu(0));
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("useAsRowKey")));
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("defaultRowKey")));

        // Turning the switch back off must remove the row-key entry again.
        QCOMPARE(awaitTask(model.setShowChanges(false)), std::optional<QString>());
        menu.reset(table.grid()->createColumnMenu(0));
        QVERIFY(!menu->findChild<QAction *>(QStringLiteral("useAsRowKey")));
    }

    void emptyBeforeTheFirstRun()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        // Before any run there is no grid at all, only the centred emptyText label.
        QVERIFY(table.isShowingEmptyText());
        QVERIFY(!table.grid());
        auto *text = table.findChild<QLabel *>(QStringLiteral("emptyText"));
        QCOMPARE(text->text(), QStringLiteral("No output yet. Run a command."));
        QVERIFY(text->isVisible());
        QVERIFY(text->alignment() & Qt::AlignCenter);
    }

    void runningLineThenGrid()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        // Spaces are padded around the command; the running line shows it without them, so the
        // shown text is trimmed at both ends.
        model.commandText()->setText(QStringLiteral("  ") + kTwoColumns + QStringLiteral(" "));
        // The task is kept instead of awaited, so the running line and cancel button can be
        // checked while the run is still going.
        QCoro::Task<> running = model.executeCommand();
        QCOMPARE(table.runningText(), QStringLiteral("Running: ") + kTwoColumns);
        QVERIFY(table.findChild<QLabel *>(QStringLiteral("runningLine"))->isVisible());
        QVERIFY(table.findChild<QPushButton *>(QStringLiteral("cancelRun"))->isVisible());
        QVERIFY(!table.grid());
        awaitTask(std::move(running));

        QVERIFY(table.runningText().isEmpty());
        QVERIFY(table.grid() && table.grid()->isVisible());
        QCOMPARE(titles(*table.grid()), QStringList({"NAME", "SIZE"}));
        // With no sort set, the rows keep output order: column 1 is SIZE, so it reads 9, 10, 100.
        QCOMPARE(columnTexts(*table.grid(), 1), QStringList({"9", "10", "100"}));
        // The grid shows exactly the rows the model holds.
        QCOMPARE(table.grid()->table(), model.rows());
    }

    void cancelStopsTheRun()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        // sleep 30 is still running when the cancel button is clicked.
        model.commandText()->setText(QStringLiteral("sleep 30"));
        QCoro::Task<> running = model.executeCommand();
        QVERIFY(model.isRunning());
        table.findChild<QPushButton *>(QStringLiteral("cancelRun"))->click();
        awaitTask(std::move(running));
        QVERIFY(!model.isRunning());
        // A cancelled run ends on the empty text, not on a grid.
        QVERIFY(table.isShowingEmptyText());
    }

    // Each command yields no data rows: a header with nothing under it, no output, a non-zero exit
    // or a program that is not there.
    void noRowsShowsTheEmptyText_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addRow("header line only") << QStringLiteral("printf NAME\\040SIZE\\n");
        QTest::addRow("no output") << QStringLiteral("true");
        QTest::addRow("failing command") << QStringLiteral("false");
        QTest::addRow("program not found") << QStringLiteral("no-such-program-quorlen");
    }
    void noRowsShowsTheEmptyText()
    {
        QFETCH(QString, commandLine);
        CommandViewModel model;
        CommandTable table(&model);
        // A first run with rows makes a grid, so the test shows that the later empty run removes
        // it.
        run(model, kTwoColumns);
        QVERIFY(table.grid());
        run(model, commandLine);
        QVERIFY(!table.grid());
        QVERIFY(table.isShowingEmptyText());
    }

    // Under the empty-state text a second line says why the last run gave no rows; before the
    // first run there is none.
    void emptyTextSaysWhy_data()
    {
        QTest::addColumn<QString>("commandLine");
        QTest::addColumn<QString>("reason");
        QTest::addRow("header line only") << QStringLiteral("printf NAME\\040SIZE\\n")
                                          << QStringLiteral("The output has no table: try Aligned.");
        QTest::addRow("no output") << QStringLiteral("true") << QStringLiteral("The command printed nothing.");
        // This printf prints only three newlines, which counts the same as printing nothing.
        QTest::addRow("blank lines only") << QStringLiteral("printf \\n\\n\\n")
                                          << QStringLiteral("The command printed nothing.");
        QTest::addRow("failing command") << QStringLiteral("false") << QStringLiteral("The run failed: see the log below.");
        QTest::addRow("program not found") << QStringLiteral("no-such-program-quorlen")
                                           << QStringLiteral("The run failed: see the log below.");
        QTest::addRow("cancelled") << QStringLiteral("sleep 30") << QStringLiteral("The run was cancelled.");
    }
    void emptyTextSaysWhy()
    {
        QFETCH(QString, commandLine);
        QFETCH(QString, reason);
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        auto *text = table.findChild<QLabel *>(QStringLiteral("emptyText"));
        auto *line = table.findChild<QLabel *>(QStringLiteral("emptyReason"));
        QVERIFY(text && line);
        QVERIFY(!line->isVisible());

        model.commandText()->setText(commandLine);
        QCoro::Task<> running = model.executeCommand();
        // Only the sleep row needs cancelling; the other commands end by themselves.
        if (commandLine.startsWith(QStringLiteral("sleep")))
            table.findChild<QPushButton *>(QStringLiteral("cancelRun"))->click();
        awaitTask(std::move(running));
        QVERIFY(table.isShowingEmptyText());
        QCOMPARE(text->text(), QStringLiteral("No output yet. Run a command."));
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), reason);
        // The reason label sits below the main text: its top is at or under the text's bottom
        // edge.
        QVERIFY(line->geometry().top() >= text->geometry().bottom());
        QVERIFY(line->alignment() & Qt::AlignCenter);
    }

    // The hint names the other way of reading the output, and follows the switch.
    void noTableHintFollowsTheColumnMode()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        // echo prints a single line, which in the starting mode reads as no table, so the hint
        // suggests Aligned.
        run(model, QStringLiteral("echo PID USER"));
        QCOMPARE(table.emptyReason(), QStringLiteral("The output has no table: try Aligned."));
        // The switch is expected to give back an empty result. The new reading still has no rows,
        // and the hint now names Standard.
        QVERIFY(!awaitTask(model.setColumnMode(ColumnModes::Mode::aligned)));
        QVERIFY(table.isShowingEmptyText());
        QCOMPARE(table.findChild<QLabel *>(QStringLiteral("emptyReason"))->text(),
                 QStringLiteral("The output has no table: try Standard."));
    }

    void repeatedTitleGivesOneColumn()
    {
        CommandViewModel model;
        CommandTable table(&model);
        // The header is B A B over 1 2 3; the repeated title B keeps one column, so the titles are
        // B, A.
        run(model, QStringLiteral("printf B\\040A\\040B\\n1\\0402\\0403\\n"));
        QVERIFY(table.grid());
        QCOMPARE(titles(*table.grid()), QStringList({"B", "A"}));
    }

    void gridSurvivesOtherChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addRow("favourite toggled") << "favorite";
        QTest::addRow("run mode switched") << "mode";
        QTest::addRow("server selected") << "server";
        QTest::addRow("command field edited") << "text";
    }
    void gridSurvivesOtherChanges()
    {
        QFETCH(QString, change);
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        run(model, kTwoColumns);
        // The QPointer turns null if the grid is deleted, so it tells a kept grid from a replaced
        // one.
        QPointer<DataGrid> grid = table.grid();
        QVERIFY(grid);
        // Sorting ascending by SIZE gives 9, 10, 100. The filter for values starting with "1" then
        // leaves 10 and 100, the rows of a and c. The edit renames view row 0, which is a, to
        // "edited".
        grid->sortByColumn(1, Qt::AscendingOrder);
        QVERIFY(grid->setFilter(1, {TextMatch::startsWith, QStringLiteral("1"), false}));
        QVERIFY(grid->model()->setData(grid->model()->index(0, 0), QStringLiteral("edited")));
        grid->freezeColumn(1, DataGrid::Freeze::start);

        if (change == "favorite")
            model.toggleFavorite();
        else if (change == "mode")
            model.toggleExecuteMode();
        else if (change == "server")
            model.setSSHConfig(SSHConfig{QStringLiteral("web01"), QStringLiteral("127.0.0.1"), QStringLiteral("me"), {}, 22});
        else
            model.commandText()->setText(QStringLiteral("ls"));

        // Each of the four changes must leave the very same grid object, with its sort, filter,
        // edit and frozen column intact.
        QCOMPARE(table.grid(), grid.data());
        QCOMPARE(grid->model()->sortColumn(), 1);
        QCOMPARE(columnTexts(*grid, 1), QStringList({"10", "100"}));
        QCOMPARE(columnTexts(*grid, 0), QStringList({"edited", "c"}));
        QCOMPARE(grid->frozen(1), DataGrid::Freeze::start);
    }

    void eachRunBringsANewGrid()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        run(model, kTwoColumns);
        QPointer<DataGrid> first = table.grid();
        // The first grid gets a sort, a column frozen at the end and an edit, none of which may
        // carry over to the next run.
        first->sortByColumn(1, Qt::DescendingOrder);
        first->freezeColumn(1, DataGrid::Freeze::end);
        QVERIFY(first->model()->setData(first->model()->index(0, 0), QStringLiteral("edited")));

        run(model, kTwoColumns);
        // The second run deletes the first grid. The new grid is unsorted (sort column -1),
        // unfrozen, and shows the unedited texts b, a, c in output order.
        QVERIFY2(!first, "the old grid is gone with its rows");
        DataGrid *second = table.grid();
        QVERIFY(second);
        QCOMPARE(second->model()->sortColumn(), -1);
        QCOMPARE(second->frozen(1), DataGrid::Freeze::none);
        QCOMPARE(columnTexts(*second, 0), QStringList({"b", "a", "c"}));
    }

    // Reading the output the other way is a new result too: a new grid, not the old one's view.
    void rereadBringsANewGrid()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        run(model, kTwoColumns);
        QPointer<DataGrid> first = table.grid();
        first->sortByColumn(1, Qt::DescendingOrder);
        // The result is copied before the mode switch, so the test can show that the switch
        // produced a different one.
        const CommandViewModel::RowsResult before = model.rowsResult();

        awaitTask(model.setColumnMode(ColumnModes::Mode::aligned));
        QVERIFY(!(model.rowsResult() == before));
        QVERIFY2(!first, "the grid of the first reading is gone");
        QVERIFY(table.grid());
        QCOMPARE(table.grid()->table(), model.rows());
        QCOMPARE(table.grid()->model()->sortColumn(), -1);
    }

    void watchTicksShowNewGrids()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        model.commandText()->setText(kTwoColumns);
        // startWatch runs the command again every second; QTRY_VERIFY waits for the first tick's
        // grid.
        model.startWatch(1s);
        QCOMPARE(table.runningText(), QStringLiteral("Running: ") + kTwoColumns);
        QTRY_VERIFY(table.grid());
        QPointer<DataGrid> first = table.grid();
        first->sortByColumn(0, Qt::AscendingOrder);
        // The timeout of 10000 ms leaves room for the next tick, which must delete the first grid.
        QTRY_VERIFY_WITH_TIMEOUT(!first, 10000);
        QTRY_VERIFY(table.grid());
        // The grid of the later tick starts unsorted, whatever was sorted on the one before.
        QCOMPARE(table.grid()->model()->sortColumn(), -1);
        // The watch is stopped before the model and table are destroyed.
        model.stopWatch();
    }

    // Comparing the ticks ("Show changes"), one grid shows them all and keeps its view, and it
    // stays on show while the next tick runs.
    void watchComparingTicksKeepsItsGrid()
    {
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        // Show changes is turned on before the first tick, so every tick is compared; watchTick
        // runs a single tick.
        QCOMPARE(awaitTask(model.setShowChanges(true)), std::nullopt);
        model.commandText()->setText(kTwoColumns);
        awaitTask(model.watchTick());
        QPointer<DataGrid> first = table.grid();
        QVERIFY(first);
        first->sortByColumn(1, Qt::DescendingOrder);
        const QStringList sorted = columnTexts(*first, 0);

        // During the second tick the model is running, but the old grid stays visible and no
        // running line is shown.
        QCoro::Task<> tick = model.watchTick();
        QVERIFY(model.isRunning());
        QVERIFY(first && first->isVisible());
        QCOMPARE(table.runningText(), QString());
        awaitTask(std::move(tick));
        // After the tick, the same grid holds the new rows and keeps its sort on column 1 and its
        // row order.
        QCOMPARE(table.grid(), first.data());
        QCOMPARE(table.grid()->table(), model.rows());
        QCOMPARE(first->model()->sortColumn(), 1);
        QCOMPARE(columnTexts(*first, 0), sorted);
    }

    // "Plot over time" on a cell of a watch comparing its ticks: a chart of that row's value over
    // the kept ticks, which takes each new tick as it comes; a watch that does not compare offers
    // no chart.
    void plotOverTimeFollowsTheTicks()
    {
        // The temporary directory holds the file that cat reads; write truncates and rewrites it
        // before each tick.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("out.txt"));
        const auto write = [&path](const char *text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        };
        CommandViewModel model;
        CommandTable table(&model);
        table.show();
        model.commandText()->setText(QStringLiteral("cat ") + path);
        // First output: PID 1 has RSS 10M, PID 2 has 20M.
        write("PID RSS\n1 10M\n2 20M\n");
        awaitTask(model.watchTick());
        // plotAction finds the view row whose column 0 equals the PID. It builds the cell menu on
        // that row's RSS cell, column 1, and returns the action titled "Plot over time", or null.
        const auto plotAction = [&](int pid) -> QAction * {
            DataGrid *grid = table.grid();
            const int row = static_cast<int>(columnTexts(*grid, 0).indexOf(QString::number(pid)));
            auto *menu = grid->createCellMenu(GridSelectionModel::Cell{std::size_t(row), 1}, &table);
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Plot over time"))
                    return action;
            }
            return nullptr;
        };
        // The watch does not compare its ticks yet, so no chart is offered.
        QVERIFY(!plotAction(1));

        QCOMPARE(awaitTask(model.setShowChanges(true)), std::nullopt);
        // The tick after the switch reads 10M for PID 1. The file is then rewritten with PID 1
        // second and 15M, so plotAction has to look the row up by PID.
        awaitTask(model.watchTick());
        write("PID RSS\n2 20M\n1 15M\n");
        awaitTask(model.watchTick());
        QAction *plot = plotAction(1);
        QVERIFY(plot);
        plot->trigger();
        PlotWindow *chart = nullptr;
        // The chart appears as a child of the table, possibly later, hence QTRY_VERIFY. One chosen
        // cell gives one series.
        QTRY_VERIFY((chart = table.findChild<PlotWindow *>()) && chart->isVisible());
        QCOMPARE(chart->seriesCount(), std::size_t(1));
        // values flattens the y of every point in every drawn line of series 0.
        const auto values = [chart] {
            QList<double> ys;
            for (const QList<QPointF> &line : chart->drawnLines(0)) {
                for (const QPointF &point : line)
                    ys.append(point.y());
            }
            return ys;
        };
        // Megabytes read as bytes, drawn in the axis's unit: the proportions are what count.
        QList<double> seen = values();
        QCOMPARE(seen.size(), 2); // the ticks kept since Show changes went on
        // 15M over 10M gives 1.5, whatever unit the axis draws in.
        QCOMPARE(seen[1] / seen[0], 1.5);

        write("PID RSS\n1 30M\n2 20M\n");
        awaitTask(model.watchTick());
        // The open chart takes the third tick, 30M, without being triggered again: 30 over 10 is
        // 3.0.
        QTRY_COMPARE(values().size(), 3);
        seen = values();
        QCOMPARE(seen[2] / seen[0], 3.0);
    }
};

// QTEST_MAIN makes the main function, and the moc include is needed because a Q_OBJECT class is
// defined in this .cpp.
QTEST_MAIN(CommandTableTest)
#include "command_table_test.moc"
