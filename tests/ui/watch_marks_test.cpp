// A watch tick's marks in the grid: changed cells tinted, added and removed rows marked in the row
// header, removed rows struck through, all by table row so that they follow sorts and filters;
// "Changes only"; the counts on the status line; the row key in the column menu; and the bar
// that steps through the kept ticks.

#include "grid_tables.h"
#include "services/change_marks.h"
#include "services/table_changes.h"
#include "ui/data_grid.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/theme.h"
#include "ui/tick_bar.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;
// The columns shared by every table below. ID, NAME and CPU are columns 0, 1 and 2, which the
// tests address by number.
const std::vector<std::string> kHeaders{"ID", "NAME", "CPU"};
// Pairs the rows of two ticks by their ID cell.
const RowKey kById{{"ID"}};

// What a grid is given for one tick: the tick's rows with the lost ones after them, and marks.
struct Tick {
    std::shared_ptr<const ParsedTable> table;
    // These marks fit the shown table, which has five rows, not the four rows of after (see
    // marksOfAnotherTableAreNotShown).
    std::shared_ptr<const ChangeMarks> marks;
};

Tick tickOf(const std::shared_ptr<const ParsedTable> &before, const std::shared_ptr<const ParsedTable> &after)
{
    // With the tables below, b comes out changed, c removed and e added.
    const TableChanges changes = TableChanges::compare(*before, *after, kById);
    // The shown table holds after's four rows followed by the lost row c: a, b, d, e, c. That is
    // five rows, which is what the row counts in the tests expect.
    return {ChangeMarks::shownTable(*before, after, changes),
            std::make_shared<const ChangeMarks>(ChangeMarks::of(changes, after->rowCount()))};
}

// a unchanged, b's CPU changed, c removed, d unchanged, e added.
std::shared_ptr<const ParsedTable> beforeTable()
{
    return makeTable(kHeaders, Rows{{"a", "alpha", "1.0"}, {"b", "beta", "2.0"}, {"c", "gamma", "3.0"}, {"d", "delta", "4.0"}});
}

std::shared_ptr<const ParsedTable> afterTable()
{
    return makeTable(kHeaders, Rows{{"a", "alpha", "1.0"}, {"b", "beta", "9.5"}, {"d", "delta", "4.0"}, {"e", "epsilon", "0.5"}});
}

// The tick after that: only d's CPU changed.
std::shared_ptr<const ParsedTable> laterTable()
{
    return makeTable(kHeaders, Rows{{"a", "alpha", "1.0"}, {"b", "beta", "9.5"}, {"d", "delta", "7.0"}, {"e", "epsilon", "0.5"}});
}

// Owns a shown DataGrid and a QAbstractItemModelTester on its model. The tester reports any
// inconsistent model signal as a test failure.
struct ShownGrid {
    explicit ShownGrid(std::shared_ptr<const ParsedTable> table)
        : grid(std::make_unique<DataGrid>(std::move(table))),
          tester(grid->model(), QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        grid->resize(700, 400);
        grid->show();
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    }
    // Lets tests write grid->member for DataGrid calls. grid.grid still reaches the pointer
    // itself, for connect.
    DataGrid *operator->() const { return grid.get(); }

    std::unique_ptr<DataGrid> grid;
    // Declared after grid, so it is built once the grid and its model exist and is destroyed
    // before them.
    QAbstractItemModelTester tester;
};

// The model row showing the row of this ID, or -1.
int rowOf(const DataGridModel *model, const QString &id)
{
    // Scans by model row, in which column 0 holds the ID. The result is therefore a position in
    // the current sort and filter, not a table row.
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 0).data().toString() == id)
            return r;
    }
    return -1;
}

// The IDs from top to bottom as the model currently shows them.
QStringList shownIds(const DataGridModel *model)
{
    QStringList ids;
    for (int r = 0; r < model->rowCount(); ++r)
        ids.append(model->index(r, 0).data().toString());
    return ids;
}

QAction *menuAction(const QMenu *menu, const char *name)
{
    // Finds the action by its object name. It gives null when the menu lacks the action, which the
    // tests use to check that an entry is absent.
    return menu->findChild<QAction *>(QLatin1String(name));
}

// How the grid is arranged before a row's marks are checked.
enum class Order { AsGiven, SortedDescending, Filtered };

} // namespace

// Needed so that Order can be a QTest data column.
Q_DECLARE_METATYPE(Order)

class WatchMarksTest : public QObject {
    Q_OBJECT

private slots:
    void marksFollowTheirRows_data()
    {
        QTest::addColumn<Order>("order");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("mark");       // before the row number in the row header
        QTest::addColumn<QString>("nameTint");   // "", "added" or "changed"
        QTest::addColumn<QString>("cpuTint");
        QTest::addColumn<bool>("struck");
        struct Expected {
            const char *id, *mark, *nameTint, *cpuTint;
            bool struck;
        };
        // b changed only its CPU, so its NAME stays untinted. Every cell of the added e is tinted.
        // The removed c is struck through instead of tinted.
        const Expected rows[] = {{"a", "", "", "", false},
                                 {"b", "~", "", "changed", false},
                                 {"c", "−", "", "", true},
                                 {"d", "", "", "", false},
                                 {"e", "+", "added", "added", false}};
        // Every expected row is paired with every order, except as noted below: 5 × 3 − 1 = 14
        // data rows.
        for (const auto &[order, name] : {std::pair{Order::AsGiven, "as given"},
                                          std::pair{Order::SortedDescending, "sorted by ID descending"},
                                          std::pair{Order::Filtered, "filtered to names without \"alpha\""}}) {
            for (const Expected &e : rows) {
                // The filter hides a, whose name is "alpha", so a has no row to check.
                if (order == Order::Filtered && QLatin1String(e.id) == QLatin1String("a"))
                    continue;
                QTest::addRow("%s, %s", e.id, name) << order << e.id << e.mark << e.nameTint << e.cpuTint << e.struck;
            }
        }
    }

    void marksFollowTheirRows()
    {
        QFETCH(Order, order);
        QFETCH(QString, id);
        QFETCH(QString, mark);
        QFETCH(QString, nameTint);
        QFETCH(QString, cpuTint);
        QFETCH(bool, struck);

        const Tick tick = tickOf(beforeTable(), afterTable());
        ShownGrid grid(tick.table);
        // The marks go on after construction and fit the tick's table, the one the grid was built
        // with.
        grid->setChangeMarks(tick.marks);
        if (order == Order::SortedDescending)
            grid->sortByColumn(0, Qt::DescendingOrder);
        if (order == Order::Filtered)
            QVERIFY(grid->setFilter(1, ColumnFilter{TextMatch::notContains, QStringLiteral("alpha"), false}));
        const DataGridModel *model = grid->model();
        // Filtering drops only a, leaving four rows.
        QCOMPARE(model->rowCount(), order == Order::Filtered ? 4 : 5);
        if (order == Order::SortedDescending)
            QCOMPARE(shownIds(model), (QStringList{"e", "d", "c", "b", "a"}));

        const int row = rowOf(model, id);
        QVERIFY(row >= 0);
        // The header number is the 1-based position in the current view. For example, sorted
        // descending, e is model row 0, so its header reads "+ 1".
        const QString number = QString::number(row + 1);
        // Trimmed because the header text may carry padding. A marked header is the mark, one
        // space and the number.
        QCOMPARE(model->headerData(row, Qt::Vertical).toString().trimmed(), mark.isEmpty() ? number : mark + ' ' + number);
        // Only a marked row has a tooltip in its header.
        QCOMPARE(model->headerData(row, Qt::Vertical, Qt::ToolTipRole).isValid(), !mark.isEmpty());

        // Maps an expected tint name to the theme colour the model should give. "" maps to an
        // invalid QVariant, the model's answer for an untinted cell.
        const auto tintOf = [](const QString &kind) -> QVariant {
            if (kind == QLatin1String("changed"))
                return Theme::current().changedCell;
            if (kind == QLatin1String("added"))
                return Theme::current().addedRow;
            return {};
        };
        QCOMPARE(model->index(row, 1).data(Qt::BackgroundRole), tintOf(nameTint));
        QCOMPARE(model->index(row, 2).data(Qt::BackgroundRole), tintOf(cpuTint));
        // The strike-out and the removed-text colour cover every column of the removed row, and
        // never any column of the other rows.
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex cell = model->index(row, column);
            QCOMPARE(cell.data(Qt::FontRole).value<QFont>().strikeOut(), struck);
            QCOMPARE(cell.data(Qt::ForegroundRole), struck ? QVariant(Theme::current().removedText) : QVariant());
        }
    }

    // The marks arrive with their table in one go: while a large table's order is computed the
    // old table shows without them, and no layout change shows either with the other's marks.
    void setTableAppliesMarksWithTheTable_data()
    {
        QTest::addColumn<bool>("onWorkers");
        QTest::addRow("at once") << false;
        QTest::addRow("order computed on workers") << true;
    }

    void setTableAppliesMarksWithTheTable()
    {
        QFETCH(bool, onWorkers);
        const std::shared_ptr<const ParsedTable> before = beforeTable();
        const Tick tick = tickOf(before, afterTable());
        ShownGrid grid(before);
        DataGridModel *model = grid->model();
        if (onWorkers)
            model->setBackgroundRows(1);
        // Sorting by CPU first means the new table must be put in order when it arrives.
        grid->sortByColumn(2, Qt::AscendingOrder);
        // Waits out this first sort, so that the busy state checked later belongs to setTable.
        QTRY_VERIFY(!grid->isBusy());

        bool mismatch = false;
        // At every layout change and every table replacement, the marks must be the tick's marks
        // exactly when the table is the tick's table. A single moment with one but not the other
        // sets mismatch, and it stays set.
        const auto check = [&] {
            const bool newTable = model->table() == tick.table;
            mismatch = mismatch || (model->changeMarks() == tick.marks) != newTable;
        };
        connect(model, &QAbstractItemModel::layoutChanged, this, check);
        connect(model, &DataGridModel::tableReplaced, this, check);
        grid->setTable(tick.table, kById, tick.marks);
        if (onWorkers) {
            QVERIFY(grid->isBusy());
            // While the order is computed, the old table still shows without marks, yet
            // latestTable already reports the new one.
            QCOMPARE(grid->table(), before);
            QVERIFY(!grid->changeMarks());
            QCOMPARE(grid->latestTable(), tick.table);
        }
        QTRY_VERIFY(!grid->isBusy());
        QVERIFY(!mismatch);
        QCOMPARE(grid->changeMarks(), tick.marks);
        // Sorted by CPU as before: e 0.5, a 1.0, c 3.0, d 4.0, b 9.5.
        QCOMPARE(shownIds(model), (QStringList{"e", "a", "c", "d", "b"}));
        // The header numbers follow the sorted positions: the added e is first, so "+ 1", and the
        // removed c is third, so "− 3".
        QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("+ 1"));
        QCOMPARE(model->headerData(2, Qt::Vertical).toString(), QStringLiteral("− 3"));
        QVERIFY(grid->statusLine()->text().endsWith(QStringLiteral(" · 1 added · 1 removed · 1 changed")));

        // The next tick without marks (Show changes turned off) clears them with it.
        grid->setTable(afterTable(), kById);
        QTRY_VERIFY(!grid->isBusy());
        QVERIFY(!grid->changeMarks());
        // Row 0 is still e, which was added in the last tick, but its tint and its "+" have gone.
        QVERIFY(!model->index(0, 0).data(Qt::BackgroundRole).isValid());
        QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
    }

    // Marks made for another table (another number of rows) are not shown on this one.
    void marksOfAnotherTableAreNotShown()
    {
        const Tick tick = tickOf(beforeTable(), afterTable());
        ShownGrid grid(afterTable());
        // afterTable has four rows, with no lost c, so the grid drops marks that fit five rows and
        // reports none.
        grid->setChangeMarks(tick.marks);
        QVERIFY(!grid->changeMarks());
        // The box only appears while marks are shown.
        QVERIFY(!grid->changesOnlyBox()->isVisible());
    }

    void markTintsKeepTheTextReadable_data()
    {
        QTest::addColumn<QColor>("seed");
        QTest::addColumn<bool>("dark");
        for (const bool dark : {false, true}) {
            const char *scheme = dark ? "dark" : "light";
            // The application's own seed plus strongly coloured red, green and yellow seeds, each
            // in both the light and the dark scheme.
            QTest::addRow("%s, the application's seed", scheme) << Theme::seed() << dark;
            QTest::addRow("%s, a red seed", scheme) << QColor(0xC6, 0x28, 0x28) << dark;
            QTest::addRow("%s, a green seed", scheme) << QColor(0x2E, 0x7D, 0x32) << dark;
            QTest::addRow("%s, a yellow seed", scheme) << QColor(0xFF, 0xEB, 0x3B) << dark;
        }
    }

    void markTintsKeepTheTextReadable()
    {
        QFETCH(QColor, seed);
        QFETCH(bool, dark);
        const ColorScheme scheme = ColorScheme::fromSeed(seed, dark);
        const QColor text = scheme.palette().color(QPalette::Text);
        const QColor base = scheme.palette().color(QPalette::Base);
        // Text over each tint, and removed text over the plain base, must reach a contrast ratio
        // of at least 3.0. On failure the message names the offending colour.
        QVERIFY2(contrastRatio(text, scheme.changedCell) >= 3.0, qPrintable(scheme.changedCell.name()));
        QVERIFY2(contrastRatio(text, scheme.addedRow) >= 3.0, qPrintable(scheme.addedRow.name()));
        QVERIFY2(contrastRatio(scheme.removedText, base) >= 3.0, qPrintable(scheme.removedText.name()));
        // The tints stand apart from the plain rows and from each other.
        QVERIFY(scheme.changedCell != base && scheme.addedRow != base && scheme.changedCell != scheme.addedRow);
    }

    void changesOnlyHidesUnchangedRows()
    {
        const std::shared_ptr<const ParsedTable> after = afterTable();
        const Tick tick = tickOf(beforeTable(), after);
        ShownGrid grid(tick.table);
        QCheckBox *box = grid->changesOnlyBox();
        QCOMPARE(box->text(), QStringLiteral("Changes only"));
        // The box exists before there are marks but stays hidden.
        QVERIFY(!box->isVisible());
        grid->setChangeMarks(tick.marks);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isChecked());
        const DataGridModel *model = grid->model();
        QCOMPARE(model->rowCount(), 5);

        box->click();
        // Only the marked rows remain, in the shown table's order: after's rows first, then the
        // lost c. The status line still counts all five rows but shows three.
        QCOMPARE(shownIds(model), (QStringList{"b", "e", "c"}));
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("5 rows · 3 shown · 0 selected · 1 added · 1 removed · 1 changed"));
        // Together with a filter and a sort.
        QVERIFY(grid->setFilter(1, ColumnFilter{TextMatch::notContains, QStringLiteral("beta"), false}));
        QCOMPARE(shownIds(model), (QStringList{"e", "c"}));
        grid->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(shownIds(model), (QStringList{"c", "e"}));
        grid->resetFilter(1);
        QCOMPARE(shownIds(model), (QStringList{"b", "c", "e"}));

        // The next tick's unchanged rows are hidden as it arrives.
        const Tick next = tickOf(after, laterTable());
        grid->setTable(next.table, kById, next.marks);
        QTRY_VERIFY(!grid->isBusy());
        QCOMPARE(shownIds(model), (QStringList{"d"}));

        box->click();
        // Unchecking shows all four rows, still in the ascending ID order set above.
        QCOMPARE(shownIds(model), (QStringList{"a", "b", "d", "e"}));
        box->click();
        QCOMPARE(shownIds(model), (QStringList{"d"}));
        // No marks: nothing to hide, and the box goes.
        grid->setChangeMarks(nullptr);
        // The box is still checked, yet all four rows show: hiding needs marks.
        QCOMPARE(model->rowCount(), 4);
        QVERIFY(!box->isVisible());
    }

    void statusLineCountsTheMarks()
    {
        const Tick tick = tickOf(beforeTable(), afterTable());
        ShownGrid grid(tick.table);
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("5 rows · 5 shown · 0 selected"));
        grid->setChangeMarks(tick.marks);
        // The marks append their counts to the three base parts of the status line.
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("5 rows · 5 shown · 0 selected · 1 added · 1 removed · 1 changed"));
        // The view model's own words take the place of the counts.
        const QString status = QStringLiteral("1 added · 1 removed · 1 changed · 2 rows paired by order");
        grid->setChangeStatus(status);
        // The given text replaces the counts, and the base parts stay in front of it.
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("5 rows · 5 shown · 0 selected · ") + status);
        grid->setChangeMarks(nullptr);
        // Dropping the marks also drops that text.
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("5 rows · 5 shown · 0 selected"));
    }

    void columnMenuChoosesTheRowKey_data()
    {
        QTest::addColumn<QStringList>("key");
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QStringList>("requested");
        // Each row gives: the current key columns, the column whose menu is opened, whether "Use
        // as row key" starts checked, and the columns the click should ask for. Asking for an
        // empty list means the default key.
        QTest::addRow("the key column leaves it, back to the default") << QStringList{"ID"} << 0 << true << QStringList{};
        QTest::addRow("another column joins it") << QStringList{"ID"} << 1 << false << QStringList{"ID", "NAME"};
        QTest::addRow("one of two key columns leaves it") << QStringList{"ID", "NAME"} << 0 << true << QStringList{"NAME"};
        // An empty column list with the flag set is the position key; clicking CPU then asks for
        // CPU alone.
        QTest::addRow("a position key takes a first column") << QStringList{} << 2 << false << QStringList{"CPU"};
    }

    void columnMenuChoosesTheRowKey()
    {
        QFETCH(QStringList, key);
        QFETCH(int, column);
        QFETCH(bool, checked);
        QFETCH(QStringList, requested);
        ShownGrid grid(afterTable());
        QList<QStringList> asked;
        // Records each request. The test looks only at what is asked for, not at any change of the
        // key.
        connect(grid.grid.get(), &DataGrid::rowKeyColumnsRequested, this, [&asked](const QStringList &c) { asked.append(c); });

        // Not offered without a watch comparing ticks.
        std::unique_ptr<QMenu> plain(grid->createColumnMenu(column));
        QVERIFY(!menuAction(plain.get(), "useAsRowKey"));
        QVERIFY(!menuAction(plain.get(), "defaultRowKey"));

        // The second member is set exactly when no key columns are given, as in the position-key
        // row.
        RowKey rowKey{{}, key.isEmpty()};
        for (const QString &c : key)
            rowKey.columns.push_back(c.toStdString());
        grid->setRowKeyChoice(rowKey);
        std::unique_ptr<QMenu> menu(grid->createColumnMenu(column));
        QAction *use = menuAction(menu.get(), "useAsRowKey");
        QVERIFY(use);
        QCOMPARE(use->text(), QStringLiteral("Use as row key"));
        QVERIFY(use->isCheckable());
        QCOMPARE(use->isChecked(), checked);
        use->trigger();
        QCOMPARE(asked, QList<QStringList>{requested});

        QAction *reset = menuAction(menu.get(), "defaultRowKey");
        QCOMPARE(reset->text(), QStringLiteral("Default row key"));
        reset->trigger();
        // "Default row key" makes a second request, with an empty list.
        QCOMPARE(asked.size(), 2);
        QVERIFY(asked.back().isEmpty());
    }

    void tickBarShowsTheTick_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<std::optional<std::size_t>>("shown");
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("live");
        // shown is a 0-based index, and nullopt means the live tick. The place label is 1-based:
        // index 4 of 37 reads "tick 5 of 37". Back is disabled at index 0, while forward and Live
        // are disabled when the bar is live.
        QTest::addRow("live") << 37 << std::optional<std::size_t>() << "tick 37 of 37" << true << false << false;
        QTest::addRow("back in the middle") << 37 << std::optional<std::size_t>(4) << "tick 5 of 37" << true << true << true;
        QTest::addRow("the oldest kept") << 37 << std::optional<std::size_t>(0) << "tick 1 of 37" << false << true << true;
        QTest::addRow("two ticks, live") << 2 << std::optional<std::size_t>() << "tick 2 of 2" << true << false << false;
    }

    void tickBarShowsTheTick()
    {
        QFETCH(int, count);
        QFETCH(std::optional<std::size_t>, shown);
        QFETCH(QString, place);
        QFETCH(bool, back);
        QFETCH(bool, forward);
        QFETCH(bool, live);
        TickBar bar;
        const QDateTime time(QDate(2026, 3, 14), QTime(14, 3, 27));
        bar.setTicks(static_cast<std::size_t>(count), shown, time);
        // The time label shows the given time as hours, minutes and seconds.
        QCOMPARE(bar.timeLabel()->text(), QStringLiteral("14:03:27"));
        QCOMPARE(bar.placeLabel()->text(), place);
        QCOMPARE(bar.backButton()->isEnabled(), back);
        QCOMPARE(bar.forwardButton()->isEnabled(), forward);
        QCOMPARE(bar.liveButton()->text(), QStringLiteral("Live"));
        QCOMPARE(bar.liveButton()->isEnabled(), live);
        // The slider runs from 0 to count − 1. Live puts it at the top, for example 36 when count
        // is 37.
        QCOMPARE(bar.slider()->maximum(), count - 1);
        QCOMPARE(bar.slider()->value(), static_cast<int>(shown.value_or(static_cast<std::size_t>(count - 1))));
    }

    void tickBarAsksForTicks()
    {
        TickBar bar;
        std::vector<std::optional<std::size_t>> ticks;
        std::vector<int> steps;
        connect(&bar, &TickBar::tickRequested, this, [&ticks](std::optional<std::size_t> index) { ticks.push_back(index); });
        connect(&bar, &TickBar::stepRequested, this, [&steps](int delta) { steps.push_back(delta); });
        bar.setTicks(10, 3, QDateTime::currentDateTime());
        QVERIFY(ticks.empty()); // showing a tick asks for none

        // Moving to 6 asks for tick 6. Moving to 9, the newest of 10, asks for nullopt, meaning
        // live. After the bar is set back to 6, the Live button asks for nullopt again.
        bar.slider()->setValue(6);
        bar.slider()->setValue(9); // the newest is the live one
        bar.setTicks(10, 6, QDateTime::currentDateTime());
        bar.liveButton()->click();
        QCOMPARE(ticks, (std::vector<std::optional<std::size_t>>{6, std::nullopt, std::nullopt}));
        bar.backButton()->click();
        bar.forwardButton()->click();
        // Back and forward ask for relative steps of −1 and +1, not for tick indices.
        QCOMPARE(steps, (std::vector<int>{-1, 1}));
    }

    // Alt+Left and Alt+Right step from anywhere in the window: the command line keeps its text
    // and cursor, and the grid its current cell.
    void altArrowsStepAcrossTheWindow_data()
    {
        QTest::addColumn<bool>("inField");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("delta");
        QTest::addRow("Alt+Left in the command line") << true << Qt::Key_Left << -1;
        QTest::addRow("Alt+Right in the command line") << true << Qt::Key_Right << 1;
        QTest::addRow("Alt+Left in the grid") << false << Qt::Key_Left << -1;
        QTest::addRow("Alt+Right in the grid") << false << Qt::Key_Right << 1;
    }

    void altArrowsStepAcrossTheWindow()
    {
        QFETCH(bool, inField);
        QFETCH(Qt::Key, key);
        QFETCH(int, delta);
        QWidget window;
        auto *field = new QLineEdit(QStringLiteral("ps aux"), &window);
        auto *bar = new TickBar(&window);
        auto *grid = new DataGrid(afterTable(), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(bar);
        layout->addWidget(grid);
        // Index 2 of 5 is neither the oldest nor the live tick, so both steps are possible.
        bar->setTicks(5, 2, QDateTime::currentDateTime());
        window.resize(700, 400);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        std::vector<int> steps;
        connect(bar, &TickBar::stepRequested, this, [&steps](int d) { steps.push_back(d); });

        QWidget *target = field;
        if (inField) {
            field->setFocus();
            // Moving the cursor to 2 means a plain arrow would move it away; if it stays at 2, the
            // keystroke was taken as a step.
            field->setCursorPosition(2);
        } else {
            grid->mainView()->setFocus();
            // Likewise, a plain arrow would move the current cell away from (1, 1).
            grid->mainView()->setCurrentIndex(grid->model()->index(1, 1));
            target = grid->mainView();
        }
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, key, Qt::AltModifier);
        // One Alt+arrow gives exactly one step, in the direction of the arrow.
        QCOMPARE(steps, std::vector<int>{delta});
        if (inField) {
            QCOMPARE(field->cursorPosition(), 2);
            QCOMPARE(field->text(), QStringLiteral("ps aux"));
        } else {
            QCOMPARE(grid->mainView()->currentIndex(), grid->model()->index(1, 1));
        }
    }
};

QTEST_MAIN(WatchMarksTest)
#include "watch_marks_test.moc"
