// The grid's cell menu offers "Plot over time" on cells holding a quantity, and only where the
// screen that keeps a watch's ticks has set a handler.

#include "grid_tables.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"

#include <QAction>
#include <QMenu>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

using Cells = std::vector<DataGrid::TableCell>;

// Columns PID, USER, %CPU, RSS, TIME; rows in table order.
std::shared_ptr<const ParsedTable> processes()
{
    // Table rows 0 to 2 hold PIDs 30, 10 and 20. Row 2 has a dash, a zero size and "n/a" for the
    // time.
    return makeTable({"PID", "USER", "%CPU", "RSS", "TIME"}, {{"30", "root", "0.5", "12M", "0:01"},
                                                              {"10", "www", "7.5", "1.2G", "12:05"},
                                                              {"20", "www", "-", "0", "n/a"}});
}

// Plotted keeps the arguments of the handler's last call, along with how many calls there have
// been.
struct Plotted {
    std::shared_ptr<const ParsedTable> table;
    Cells cells;
    bool addToChart = false;
    int calls = 0;
};

QAction *action(QMenu *menu, const char *name)
{
    // The action is found by object name, and it is null when the menu lacks it.
    return menu->findChild<QAction *>(QLatin1String(name));
}

} // namespace

// Cells is registered so it can serve as a QTest data column.
Q_DECLARE_METATYPE(Cells)

class DataGridPlotTest : public QObject {
    Q_OBJECT

private slots:
    void plotOverTimeOnQuantities_data()
    {
        QTest::addColumn<bool>("handler");
        QTest::addColumn<bool>("chartOpen");
        QTest::addColumn<QList<int>>("selection"); // top, left, bottom, right (view rows); empty: none
        QTest::addColumn<int>("row");              // view row of the menu
        QTest::addColumn<int>("column");
        QTest::addColumn<Cells>("expected");       // none: no "Plot over time"

        const QList<int> none;
        // Each expected cell is {table row, column}. Row 0 column 2 is %CPU 0.5, a number.
        QTest::addRow("a number") << true << false << none << 0 << 2 << Cells{{0, 2}};
        QTest::addRow("a size") << true << false << none << 1 << 3 << Cells{{1, 3}};
        QTest::addRow("a duration") << true << false << none << 1 << 4 << Cells{{1, 4}};
        QTest::addRow("a text cell") << true << false << none << 0 << 1 << Cells{};
        // %CPU "-" on row 2 is not a quantity, so no plot is offered.
        QTest::addRow("a dash") << true << false << none << 2 << 2 << Cells{};
        QTest::addRow("no handler") << false << false << none << 0 << 2 << Cells{};
        QTest::addRow("with a chart open") << true << true << none << 1 << 2 << Cells{{1, 2}};
        // The selection covers rows 0 to 2 and columns 1 to 4. USER is text, and row 2's "-" and
        // "n/a" are not quantities. What is left, row by row, is three cells of row 0, three of
        // row 1 and only RSS "0" of row 2.
        QTest::addRow("the selected quantities, row by row")
            << true << false << QList<int>{0, 1, 2, 4} << 1 << 3 << Cells{{0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
        // The menu is on the text cell USER, but it lies inside the selection, so the selection's
        // quantities are given: %CPU of rows 0 and 1.
        QTest::addRow("a text cell in a selection with quantities")
            << true << false << QList<int>{0, 1, 1, 2} << 0 << 1 << Cells{{0, 2}, {1, 2}};
        // The selected cell is (0,2), and the menu opens on (2,3) outside it, so only that cell is
        // plotted.
        QTest::addRow("outside the selection, the cell alone")
            << true << false << QList<int>{0, 2, 0, 2} << 2 << 3 << Cells{{2, 3}};
    }
    void plotOverTimeOnQuantities()
    {
        QFETCH(bool, handler);
        QFETCH(bool, chartOpen);
        QFETCH(QList<int>, selection);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(Cells, expected);

        DataGrid grid(processes());
        Plotted plotted;
        if (handler) {
            // The handler pairs a callback, which takes the table, the cells and whether to add to
            // an open chart, with a query for whether a chart is open.
            grid.setPlotHandler({[&plotted](const std::shared_ptr<const ParsedTable> &table, const Cells &cells,
                                            bool addToChart) {
                                     // The whole record is replaced on each call, with the count
                                     // carried forward.
                                     plotted = {table, cells, addToChart, plotted.calls + 1};
                                 },
                                 [chartOpen] { return chartOpen; }});
        }
        if (!selection.isEmpty()) {
            auto *model = grid.model();
            grid.selectionModel()->select(
                QItemSelection(model->index(selection[0], selection[1]), model->index(selection[2], selection[3])),
                QItemSelectionModel::Select);
        }
        std::unique_ptr<QMenu> menu(grid.createCellMenu(GridSelectionModel::Cell{std::size_t(row), column}));
        QAction *plot = action(menu.get(), "plotOverTime");
        QAction *add = action(menu.get(), "addToChart");
        if (expected.empty()) {
            QVERIFY(!plot);
            QVERIFY(!add);
            return;
        }
        QVERIFY(plot);
        QCOMPARE(plot->text(), "Plot over time");
        // "Add to chart" appears only when the query reports an open chart.
        QCOMPARE(add != nullptr, chartOpen);
        plot->trigger();
        QCOMPARE(plotted.calls, 1);
        QCOMPARE(plotted.table, grid.table());
        QCOMPARE(plotted.cells, expected);
        QVERIFY(!plotted.addToChart);
        if (add) {
            QCOMPARE(add->text(), "Add to chart");
            add->trigger();
            QCOMPARE(plotted.calls, 2);
            QCOMPARE(plotted.cells, expected);
            QVERIFY(plotted.addToChart);
        }
    }

    // Cells are rows of the table, whatever the order in sight.
    void cellsAreTableRowsInASortedGrid()
    {
        DataGrid grid(processes());
        Plotted plotted;
        grid.setPlotHandler({[&plotted](const std::shared_ptr<const ParsedTable> &, const Cells &cells, bool) {
                                 plotted.cells = cells;
                             },
                             {}});
        // After sorting by PID value, view row 0 is PID 10, which is table row 1, so view cell
        // (0,3) plots table cell {1,3}.
        grid.sortByColumn(0, Qt::AscendingOrder, SortKind::value); // PID 10, 20, 30
        std::unique_ptr<QMenu> menu(grid.createCellMenu(GridSelectionModel::Cell{0, 3}));
        action(menu.get(), "plotOverTime")->trigger();
        QTRY_COMPARE(plotted.cells, (Cells{{1, 3}}));
        // No chart open without a way to know: no "Add to chart".
        QVERIFY(!action(menu.get(), "addToChart"));
    }

    // A large selection is read only as far as the cells one chart takes.
    void aLargeSelectionGivesAtMostTheCellsOfOneChart()
    {
        std::vector<std::vector<std::string>> rows;
        // N counts rows from 0, T is always the text "x", and V is r % 7.
        for (int r = 0; r < 100'000; ++r)
            rows.push_back({std::to_string(r), "x", std::to_string(r % 7)});
        DataGrid grid(makeTable({"N", "T", "V"}, rows));
        grid.setPlotHandler({[](const std::shared_ptr<const ParsedTable> &, const Cells &, bool) {}, {}});
        grid.mainView()->selectAll();
        // With everything selected, the cells run from the top, row by row, and stop at
        // kMaxPlotCells. Row 0 gives N and V, columns 0 and 2, and skips T.
        const Cells cells = grid.plotCells(5, 2);
        QCOMPARE(cells.size(), DataGrid::kMaxPlotCells);
        QCOMPARE(cells.front(), (DataGrid::TableCell{0, 0}));
        QCOMPARE(cells[1], (DataGrid::TableCell{0, 2}));
    }
};

QTEST_MAIN(DataGridPlotTest)
#include "data_grid_plot_test.moc"
