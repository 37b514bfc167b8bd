// A grid that takes a newer table of its result keeps what the user set up: the column layout,
// sort, filters and find by column name, and the top row, selection and current cell by the
// rows' key (or by their place without one).

#include "grid_tables.h"
#include "ui/data_grid.h"
#include "ui/data_grid_header.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/grid_status.h"

#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <numeric>

namespace {

// A grid on screen, with the model checked by a tester for as long as it lives.
struct ShownGrid {
    explicit ShownGrid(std::shared_ptr<const ParsedTable> table, QSize size = {700, 400})
        : grid(std::make_unique<DataGrid>(std::move(table))),
          tester(grid->model(), QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        grid->resize(size);
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    }
    DataGrid *operator->() const { return grid.get(); }
    DataGrid &operator*() const { return *grid; }

    std::unique_ptr<DataGrid> grid;
    QAbstractItemModelTester tester;
};

const QStringList kColumns{"ID", "NAME", "SIZE", "CPU", "STATE"};

// The cell of process `id` in a column, by the column's name. `variant` changes the sizes of the
// even ids, so that a sort by size moves them.
std::string cellOf(const QString &column, int id, int variant)
{
    static const char *const words[] = {"alpha", "Beta", "gamma", "delta", "epsilon", "zeta", "eta"};
    if (column == "ID")
        return "id" + std::to_string(id);
    if (column == "NAME")
        return std::string(words[id % 7]) + "-" + std::to_string(id % 11);
    if (column == "SIZE") {
        const int n = (id * 37 + (id % 2 == 0 ? variant * 101 : 0)) % 500;
        return id % 4 == 0 ? std::to_string(n % 9 + 1) + "M" : std::to_string(n) + "K";
    }
    if (column == "CPU")
        return std::to_string(id * 7 % 13) + "." + std::to_string(id % 10);
    if (column == "STATE")
        return id % 3 == 0 ? "sleeping" : "running";
    return "x" + std::to_string(id % 5);
}

std::shared_ptr<const ParsedTable> processes(const QStringList &columns, const std::vector<int> &ids, int variant = 0)
{
    std::vector<std::string> headers;
    for (const QString &column : columns)
        headers.push_back(column.toStdString());
    std::vector<std::vector<std::string>> rows;
    for (const int id : ids) {
        std::vector<std::string> row;
        for (const QString &column : columns)
            row.push_back(cellOf(column, id, variant));
        rows.push_back(std::move(row));
    }
    return makeTable(headers, rows);
}

std::vector<int> idsFrom(int first, int end)
{
    std::vector<int> ids(static_cast<std::size_t>(end - first));
    std::iota(ids.begin(), ids.end(), first);
    return ids;
}

int column(const DataGrid &grid, const QString &name)
{
    for (int c = 0; c < grid.columnCount(); ++c) {
        if (grid.model()->headerData(c, Qt::Horizontal).toString() == name)
            return c;
    }
    return -1;
}

QString nameOf(const DataGrid &grid, int c)
{
    return grid.model()->headerData(c, Qt::Horizontal).toString();
}

QStringList namesOf(const DataGrid &grid, const QList<int> &columns)
{
    QStringList names;
    for (const int c : columns)
        names << nameOf(grid, c);
    return names;
}

QString idAt(const DataGrid &grid, std::size_t viewRow)
{
    const std::string_view id = grid.model()->viewText(viewRow, column(grid, "ID"));
    return QString::fromUtf8(id.data(), qsizetype(id.size()));
}

// The IDs of the shown rows, in view order.
QStringList shownIds(const DataGrid &grid)
{
    QStringList ids;
    for (std::size_t v = 0; v < grid.model()->viewRowCount(); ++v)
        ids << idAt(grid, v);
    return ids;
}

std::size_t topRow(const DataGrid &grid)
{
    return grid.model()->windowStart() + std::size_t(grid.mainView()->verticalScrollBar()->value());
}

// The rows with a selected cell, by ID, sorted; and the names of the selected columns.
QStringList selectedIds(const DataGrid &grid, QSet<QString> *columns = nullptr)
{
    QStringList ids;
    for (const GridSelectionModel::Range &range : grid.selectionModel()->ranges()) {
        for (std::size_t row = range.top; row <= range.bottom; ++row)
            ids << idAt(grid, row);
        for (int c = range.left; columns && c <= range.right; ++c)
            columns->insert(nameOf(grid, c));
    }
    ids.sort();
    ids.removeDuplicates();
    return ids;
}

QString currentId(const DataGrid &grid, QString *columnName = nullptr)
{
    const std::optional<GridSelectionModel::Cell> cell = grid.selectionModel()->currentCell();
    if (!cell)
        return {};
    if (columnName)
        *columnName = nameOf(grid, cell->second);
    return idAt(grid, cell->first);
}

// What the user set up: a frozen, a hidden, a moved and a resized column, a sort, a filter on the
// hidden column, a find, a scrolled position, a selection of two columns and a current cell.
void setUpView(DataGrid &grid, bool valueSort)
{
    grid.freezeColumn(column(grid, "ID"), DataGrid::Freeze::start);
    QVERIFY(grid.setColumnHidden(column(grid, "STATE"), true));
    QHeaderView *header = grid.mainView()->horizontalHeader();
    header->moveSection(header->visualIndex(column(grid, "SIZE")), 0);
    header->resizeSection(column(grid, "NAME"), 151);
    if (valueSort)
        grid.sortByColumn(column(grid, "SIZE"), Qt::AscendingOrder, SortKind::value);
    else
        grid.sortByColumn(column(grid, "NAME"), Qt::DescendingOrder);
    QVERIFY(grid.setFilter(column(grid, "STATE"), {TextMatch::notContains, QStringLiteral("sleep"), false}));
    grid.showFind();
    grid.findField()->setText(QStringLiteral("1"));
    QTRY_VERIFY(!grid.isBusy());
    QCoreApplication::processEvents();
    QVERIFY(grid.model()->viewRowCount() > 60);
    grid.verticalScrollBar()->setValue(30);
    QCOMPARE(topRow(grid), std::size_t(30));
    const DataGridModel *model = grid.model();
    grid.selectionModel()->select(QItemSelection(model->index(32, column(grid, "NAME")), model->index(36, column(grid, "SIZE"))),
                                  QItemSelectionModel::ClearAndSelect);
    grid.selectionModel()->setCurrentIndex(model->index(34, column(grid, "NAME")), QItemSelectionModel::NoUpdate);
}

// The rows a grid made afresh over `table` shows with the same sort, filter and find.
QStringList freshOrder(const std::shared_ptr<const ParsedTable> &table, bool valueSort)
{
    DataGrid fresh(table);
    fresh.setColumnHidden(column(fresh, "STATE"), true);
    if (valueSort)
        fresh.sortByColumn(column(fresh, "SIZE"), Qt::AscendingOrder, SortKind::value);
    else
        fresh.sortByColumn(column(fresh, "NAME"), Qt::DescendingOrder);
    fresh.setFilter(column(fresh, "STATE"), {TextMatch::notContains, QStringLiteral("sleep"), false});
    fresh.findField()->setText(QStringLiteral("1"));
    return shownIds(fresh);
}

} // namespace

class DataGridSetTableTest : public QObject {
    Q_OBJECT
private slots:
    // Everything the user set up holds after the new table, whatever changed in it, whether the
    // order is computed at once or on workers.
    void viewIsKept_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valueSort");
        QTest::addColumn<bool>("onWorkers");
        for (const char *change : {"rows appended", "rows removed, the top and current ones too", "values changed",
                                   "column added", "column lost", "columns in another order"}) {
            for (const bool valueSort : {false, true}) {
                for (const bool onWorkers : {false, true}) {
                    QTest::addRow("%s, %s, %s", change, valueSort ? "value sort" : "text sort",
                                  onWorkers ? "on workers" : "at once")
                        << QString::fromLatin1(change) << valueSort << onWorkers;
                }
            }
        }
    }
    void viewIsKept()
    {
        QFETCH(QString, change);
        QFETCH(bool, valueSort);
        QFETCH(bool, onWorkers);
        const auto first = processes(kColumns, idsFrom(0, 200));
        ShownGrid grid(first);
        setUpView(*grid, valueSort);
        if (QTest::currentTestFailed())
            return;
        const QStringList before = shownIds(*grid);
        const std::size_t sight = std::size_t(grid->mainView()->verticalScrollBar()->pageStep());
        const QStringList inSight = before.mid(30, qsizetype(sight));
        const QStringList selected = selectedIds(*grid);
        const QString current = currentId(*grid);
        QCOMPARE(selected.size(), 5);

        QStringList columns = kColumns;
        std::vector<int> ids = idsFrom(0, 200);
        int variant = 0;
        if (change.startsWith("rows appended")) {
            ids = idsFrom(0, 260);
        } else if (change.startsWith("rows removed")) {
            const auto gone = [&](int id) {
                const QString text = QStringLiteral("id%1").arg(id);
                return id % 5 == 2 || text == inSight.front() || text == current;
            };
            ids.erase(std::remove_if(ids.begin(), ids.end(), gone), ids.end());
        } else if (change == "values changed") {
            variant = 1;
        } else if (change == "column added") {
            columns.insert(2, QStringLiteral("EXTRA"));
        } else if (change == "column lost") {
            columns.removeOne(QStringLiteral("CPU"));
        } else {
            columns = QStringList{"STATE", "CPU", "ID", "SIZE", "NAME"};
        }
        const auto next = processes(columns, ids, variant);

        if (onWorkers)
            grid->model()->setBackgroundRows(0);
        grid->setTable(next, RowKey{{"ID"}});
        QCOMPARE(grid->latestTable(), next);
        if (onWorkers) {
            // The old table shows, and answers, until the new order arrives.
            QVERIFY(grid->isBusy());
            QVERIFY(grid->busyBar()->isVisible());
            QCOMPARE(grid->table(), first);
            QCOMPARE(shownIds(*grid), before);
            QTRY_VERIFY(!grid->isBusy());
        }
        QCOMPARE(grid->table(), next);

        // The rows: those a new grid with the same sort, filter and find shows, in its order.
        const QStringList after = shownIds(*grid);
        QCOMPARE(after, freshOrder(next, valueSort));
        QCOMPARE(nameOf(*grid, grid->model()->sortColumn()), valueSort ? QStringLiteral("SIZE") : QStringLiteral("NAME"));
        QCOMPARE(grid->model()->sortOrder(), valueSort ? Qt::AscendingOrder : Qt::DescendingOrder);
        QCOMPARE(grid->model()->sortKind(), valueSort ? SortKind::value : SortKind::text);
        auto *header = static_cast<DataGridHeader *>(grid->mainView()->horizontalHeader());
        QVERIFY(!header->sortArrow(grid->model()->sortColumn()).isEmpty());
        QCOMPARE(grid->model()->filter(column(*grid, "STATE")),
                 std::optional<ColumnFilter>({TextMatch::notContains, QStringLiteral("sleep"), false}));
        QCOMPARE(grid->findField()->text(), QStringLiteral("1"));
        QVERIFY(grid->findField()->isVisible());

        // The columns, by name: frozen, hidden, moved and resized as before; a new one at the end.
        QStringList layout{"ID", "SIZE", "NAME", "CPU"};
        if (change == "column lost")
            layout.removeOne(QStringLiteral("CPU"));
        if (change == "column added")
            layout << QStringLiteral("EXTRA");
        QCOMPARE(namesOf(*grid, grid->visibleColumns()), layout);
        QCOMPARE(grid->frozen(column(*grid, "ID")), DataGrid::Freeze::start);
        QVERIFY(grid->isColumnHidden(column(*grid, "STATE")));
        QCOMPARE(grid->columnWidth(column(*grid, "NAME")), 151);
        if (change == "column added") {
            ShownGrid fresh(next);
            QCOMPARE(grid->columnWidth(column(*grid, "EXTRA")), fresh->columnWidth(column(*fresh, "EXTRA")));
            QCOMPARE(grid->viewOf(column(*grid, "EXTRA")), grid->mainView());
        }

        // The top row stays at the top; when it is gone, the first row in sight that is not keeps
        // its place on screen.
        std::size_t top = 0;
        for (qsizetype k = 0; k < inSight.size(); ++k) {
            const qsizetype at = after.indexOf(inSight[k]);
            if (at >= 0) {
                top = std::size_t(std::max<qsizetype>(at - k, 0));
                break;
            }
        }
        QCoreApplication::processEvents();
        QCOMPARE(topRow(*grid), std::min(top, std::size_t(grid->verticalScrollBar()->maximum())));
        if (change.startsWith("rows removed"))
            QVERIFY(!after.contains(inSight.front()));
        else
            QCOMPARE(idAt(*grid, topRow(*grid)), inSight.front());

        // The selected rows that still show, in the same columns; the current cell.
        QStringList kept;
        for (const QString &id : selected) {
            if (after.contains(id))
                kept << id;
        }
        QSet<QString> selectedColumns;
        QCOMPARE(selectedIds(*grid, &selectedColumns), kept);
        QCOMPARE(selectedColumns, (QSet<QString>{"NAME", "SIZE"}));
        QString currentColumn;
        if (after.contains(current)) {
            QCOMPARE(currentId(*grid, &currentColumn), current);
            QCOMPARE(currentColumn, QStringLiteral("NAME"));
        } else {
            QVERIFY(!grid->selectionModel()->currentCell());
        }
        QCOMPARE(grid->statusLine()->text(),
                 gridStatusText(next->rowCount(), std::size_t(after.size()), std::size_t(kept.size())));
    }

    // Without a key the view keeps its places: the same top view row, the same selected
    // view rows and current cell, as far as the new rows reach.
    void withoutIdentityPlacesAreKept_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<int>("current");
        QTest::addRow("more rows") << 300 << "42-46" << 44;
        QTest::addRow("fewer rows, the selection cut") << 45 << "42-44" << 44;
        QTest::addRow("fewer rows than the top") << 20 << "" << -1;
    }
    void withoutIdentityPlacesAreKept()
    {
        QFETCH(int, rows);
        QFETCH(QString, selected);
        QFETCH(int, current);
        ShownGrid grid(processes(kColumns, idsFrom(0, 200)));
        grid->sortByColumn(column(*grid, "SIZE"), Qt::DescendingOrder, SortKind::value);
        QCoreApplication::processEvents();
        grid->verticalScrollBar()->setValue(40);
        const DataGridModel *model = grid->model();
        grid->selectionModel()->select(QItemSelection(model->index(42, 1), model->index(46, 2)), QItemSelectionModel::ClearAndSelect);
        grid->selectionModel()->setCurrentIndex(model->index(44, 1), QItemSelectionModel::NoUpdate);

        // Other rows altogether: no id of the old table is in the new one.
        grid->setTable(processes(kColumns, idsFrom(1000, 1000 + rows)));
        QCoreApplication::processEvents();
        QCOMPARE(topRow(*grid), std::min(std::size_t(40), std::size_t(grid->verticalScrollBar()->maximum())));
        std::vector<GridSelectionModel::Range> expected;
        if (!selected.isEmpty()) {
            const QStringList bounds = selected.split(u'-');
            expected.push_back({bounds[0].toULongLong(), bounds[1].toULongLong(), 1, 2});
        }
        QCOMPARE(grid->selectionModel()->ranges(), expected);
        if (current < 0)
            QVERIFY(!grid->selectionModel()->currentCell());
        else
            QCOMPARE(grid->selectionModel()->currentCell(), std::optional(GridSelectionModel::Cell{std::size_t(current), 1}));
        QCOMPARE(model->sortKind(), SortKind::value);
    }

    // Rows with equal keys pair up in table order, and a key is its cells, not their joined text.
    void equalKeysPairUpInOrder_data()
    {
        QTest::addColumn<QStringList>("before");   // "A B" rows
        QTest::addColumn<int>("chosen");           // the table row selected before
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("expected");         // the table row selected after; -1 none
        QTest::addRow("third of three equal rows") << QStringList{"a x", "a x", "b x", "a x"} << 3
                                                   << QStringList{"b x", "a x", "c x", "a x", "a x"} << 4;
        QTest::addRow("first of two") << QStringList{"a x", "a x"} << 0 << QStringList{"z z", "a x", "a x"} << 1;
        QTest::addRow("one fewer of them") << QStringList{"a x", "a x"} << 1 << QStringList{"a x"} << -1;
        QTest::addRow("cells, not their text") << QStringList{"ab c"} << 0 << QStringList{"a bc", "ab c"} << 1;
    }
    void equalKeysPairUpInOrder()
    {
        QFETCH(QStringList, before);
        QFETCH(int, chosen);
        QFETCH(QStringList, after);
        QFETCH(int, expected);
        const auto table = [](const QStringList &rows) {
            std::vector<std::vector<std::string>> cells;
            for (const QString &row : rows) {
                const QStringList two = row.split(u' ');
                cells.push_back({two[0].toStdString(), two[1].toStdString()});
            }
            return makeTable({"A", "B"}, cells);
        };
        ShownGrid grid(table(before));
        grid->selectionModel()->select(grid->model()->index(chosen, 0), QItemSelectionModel::ClearAndSelect);
        grid->setTable(table(after), RowKey{{"A", "B"}});
        QList<std::uint32_t> rows;
        for (const GridSelectionModel::Range &range : grid->selectionModel()->ranges())
            rows << grid->model()->viewSource(range.top);
        QCOMPARE(rows, expected < 0 ? QList<std::uint32_t>() : QList<std::uint32_t>{std::uint32_t(expected)});
    }

    // A key column that the new table lacks would match no row: the places are kept.
    void missingKeyColumnKeepsPlaces()
    {
        ShownGrid grid(processes(kColumns, idsFrom(0, 50)));
        grid->selectionModel()->select(grid->model()->index(7, 1), QItemSelectionModel::ClearAndSelect);
        grid->setTable(processes({"NAME", "SIZE"}, idsFrom(10, 60)), RowKey{{"ID"}});
        QCOMPARE(grid->selectionModel()->ranges(), (std::vector<GridSelectionModel::Range>{{7, 7, 0, 0}}));
        QCOMPARE(namesOf(*grid, grid->visibleColumns()), QStringList({"NAME", "SIZE"}));
    }

    // On a table larger than the views' window, the top row, the window and a selection beyond
    // the window follow their rows into the new table.
    void windowKeepsItsRows()
    {
        ShownGrid grid(processes({"ID", "SIZE"}, idsFrom(0, 10'000)));
        DataGridModel *model = grid->model();
        model->setWindowRows(1000);
        QCoreApplication::processEvents();
        grid->sortByColumn(1, Qt::DescendingOrder, SortKind::value);
        grid->selectionModel()->select(QItemSelection(model->index(10, 0), model->index(19, 1)), QItemSelectionModel::ClearAndSelect);
        const QStringList selected = selectedIds(*grid);
        grid->verticalScrollBar()->setValue(6000);
        QVERIFY(model->windowStart() > 19);
        const QString topId = idAt(*grid, topRow(*grid));

        // Rows come in before and among the old ones: the old rows move down the order.
        std::vector<int> ids = idsFrom(0, 10'000);
        for (int id = 20'000; id < 21'000; ++id)
            ids.insert(ids.begin() + (id - 20'000) * 3, id);
        grid->setTable(processes({"ID", "SIZE"}, ids, 1), RowKey{{"ID"}});
        QCoreApplication::processEvents();
        QCOMPARE(idAt(*grid, topRow(*grid)), topId);
        QVERIFY(topRow(*grid) >= model->windowStart());
        QVERIFY(topRow(*grid) < model->windowStart() + std::size_t(model->rowCount()));
        QCOMPARE(selectedIds(*grid), selected);
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("11,000 rows · 11,000 shown · 10 selected"));
        QCOMPARE(grid->verticalScrollBar()->maximum() + grid->mainView()->verticalScrollBar()->pageStep(), 11'000);
    }

    // While the new order is computed, the old table takes keys; a sort asked for meanwhile and a
    // still newer table both reach the result, which arrives in one layout change.
    void newerRequestsSupersede()
    {
        ShownGrid grid(processes(kColumns, idsFrom(0, 300)));
        DataGridModel *model = grid->model();
        model->setBackgroundRows(0);
        DataGridView *view = grid->mainView();
        view->setFocus();
        view->setCurrentIndex(model->index(0, 1));
        grid->setTable(processes(kColumns, idsFrom(0, 310)), RowKey{{"ID"}});
        QVERIFY(grid->isBusy());
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(currentId(*grid), QStringLiteral("id1"));
        grid->sortByColumn(column(*grid, "SIZE"), Qt::AscendingOrder, SortKind::value);
        const auto last = processes(kColumns, idsFrom(0, 320), 1);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy replaced(model, &DataGridModel::tableReplaced);
        grid->setTable(last, RowKey{{"ID"}});
        QTRY_VERIFY(!grid->isBusy());
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(layouts.count(), 1);
        QCOMPARE(grid->table(), last);
        QCOMPARE(model->rowCount(), 320);
        QCOMPARE(nameOf(*grid, model->sortColumn()), QStringLiteral("SIZE"));
        QCOMPARE(model->sortKind(), SortKind::value);
        DataGrid fresh(last);
        fresh.sortByColumn(column(fresh, "SIZE"), Qt::AscendingOrder, SortKind::value);
        QCOMPARE(shownIds(*grid), shownIds(fresh));
        QCOMPARE(currentId(*grid), QStringLiteral("id1"));
    }

    // Edits belong to the table they were made on: the new table shows its own texts.
    void editsGoWithTheOldTable()
    {
        ShownGrid grid(processes(kColumns, idsFrom(0, 5)));
        QVERIFY(grid->model()->setData(grid->model()->index(2, 1), QStringLiteral("edited")));
        grid->setTable(processes(kColumns, idsFrom(0, 6)), RowKey{{"ID"}});
        QCOMPARE(grid->model()->index(2, 1).data().toString(), QString::fromStdString(cellOf("NAME", 2, 0)));
    }
};

QTEST_MAIN(DataGridSetTableTest)
#include "data_grid_set_table_test.moc"
