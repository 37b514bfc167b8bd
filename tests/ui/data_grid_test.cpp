/*
 * Tests for the data grid widget and its model. The tests cover text and value sorting, frozen
 * start and end panes, column hiding and choosing, column filters and the find field, filter
 * dialogs, copying, export, the status line, ordering on background workers, step-wise revealing
 * of large tables, and the row window of very large tables. Most tests build a table whose last
 * column, ID, holds each row's table index. Reading that column back through the model (ids)
 * checks the order and the filtering without depending on cell texts. ShownGrid puts a grid on
 * screen with a model tester attached. applySteps drives the same script of sorts, filters and
 * edits on two models, and readBack parses exported bytes with readers that do not share code with
 * the exporter.
 */
#include "grid_tables.h"
#include "ui/column_chooser_dialog.h"
#include "ui/column_filter_dialog.h"
#include "ui/data_grid.h"
#include "ui/data_grid_header.h"
#include "ui/data_grid_model.h"
#include "ui/data_grid_view.h"
#include "ui/grid_export.h"
#include "ui/grid_status.h"
#include "ui/notice_bar.h"
#include "utils/work_pool.h"

#include "await_task.h"
#include "output_buffer.h"
#include "table_writers.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <limits>
#include <memory>

namespace {

// A grid on screen, with the model checked by a tester for as long as it lives.
struct ShownGrid {
    // grid is declared before tester, so the grid exists when the tester is attached to its model.
    // Members are destroyed in reverse order, so the tester goes before the grid it watches. A
    // QVERIFY failure inside this constructor only returns from the constructor. The failure is
    // still recorded, and the test carries on with a grid that may not be exposed.
    explicit ShownGrid(std::shared_ptr<const ParsedTable> table, QSize size = {700, 400})
        : grid(std::make_unique<DataGrid>(std::move(table))),
          tester(grid->model(), QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
        // The default of 700 by 400 is used unless a test needs other room. For example,
        // startingWidthsFromTitleAndFirstRows passes 1000 wide so that its 40% cap comes to 400.
        grid->resize(size);
        grid->show();
        // Column widths, scroll bar ranges and visual rects are only meaningful once the window is
        // exposed and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    }
    // The arrow operator lets a test write grid->model() as if ShownGrid were a DataGrid pointer.
    // Dereferencing gives the DataGrid reference that the free helpers take.
    DataGrid *operator->() const { return grid.get(); }
    DataGrid &operator*() const { return *grid; }

    // The owning pointer is public because some tests need the raw widget, for example
    // NoticeBar::find(grid.grid.get()).
    std::unique_ptr<DataGrid> grid;
    QAbstractItemModelTester tester;
};

// Reads one model column row by row in the order the model presents, so sorting and filtering show
// up directly. The text comes from the display role, which means edits made in the grid are seen
// and the table underneath is not.
QStringList columnTexts(const DataGrid &grid, int column)
{
    QStringList texts;
    const DataGridModel *model = grid.model();
    // rowCount is what the model exposes at that moment. For a revealing or windowed model this
    // can be fewer rows than the table holds.
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, column).data().toString();
    return texts;
}

// Rows 0..n-1 with an ID column last: ID is the row's number in the table.
std::shared_ptr<const ParsedTable> tableWithIds(const std::vector<std::string> &headers,
                                               const std::vector<std::vector<std::string>> &rows)
{
    // Works on copies of the arguments and appends "ID" as the last title. The ID column always
    // sits at model column headers.size().
    std::vector<std::string> h = headers;
    h.push_back("ID");
    std::vector<std::vector<std::string>> r = rows;
    // Each row gets its index as decimal text. For example, {{"x"},{"y"}} becomes
    // {{"x","0"},{"y","1"}}, so an expected ID list reads directly as a list of table rows.
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i].push_back(std::to_string(i));
    return makeTable(h, r);
}

// columnCount() - 1 is a model column, not a visual position. Moving, hiding or freezing the ID
// column therefore does not change what this reads.
QStringList ids(const DataGrid &grid)
{
    return columnTexts(grid, grid.columnCount() - 1);
}

QPoint titlePoint(const QHeaderView *header, int column)
{
    // Gives a point just inside the section's left edge, at half the header's height, in viewport
    // coordinates. The x offset follows sectionViewportPosition, so it works after sections have
    // moved or scrolled.
    return {header->sectionViewportPosition(column) + 6, header->height() / 2};
}

void clickTitle(DataGrid &grid, int column, Qt::MouseButton button = Qt::LeftButton)
{
    // viewOf picks the pane that currently shows the column, so a click on a frozen column lands
    // on that pane's header.
    QHeaderView *header = grid.viewOf(column)->horizontalHeader();
    QTest::mouseClick(header->viewport(), button, {}, titlePoint(header, column));
}

void trigger(QMenu *menu, const char *name, bool checked = true)
{
    // Actions are looked up by object name. The QVERIFY2 messages carry that name, so a failure
    // says which action was missing or disabled.
    auto *action = menu->findChild<QAction *>(QLatin1String(name));
    QVERIFY2(action, name);
    QVERIFY2(action->isEnabled(), name);
    // QAction::trigger toggles a checkable action. Setting it to the opposite state first makes
    // the action end up checked when checked is true.
    if (action->isCheckable())
        action->setChecked(!checked);
    action->trigger();
}

void runMenuAction(DataGrid &grid, int column, const char *name)
{
    // A fresh menu is built for every call and deleted when the call returns. Tests that open a
    // dialog this way look for it afterwards among the grid's children, not the menu's.
    std::unique_ptr<QMenu> menu(grid.createColumnMenu(column, &grid));
    trigger(menu.get(), name);
}

bool menuActionEnabled(DataGrid &grid, int column, const char *name)
{
    std::unique_ptr<QMenu> menu(grid.createColumnMenu(column, &grid));
    // Reports whether the named action in a newly built column menu is enabled, without triggering
    // it.
    return menu->findChild<QAction *>(QLatin1String(name))->isEnabled();
}

void select(DataGrid &grid, int top, int left, int bottom, int right,
            QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::Select)
{
    // Selects the rectangle from (top, left) to (bottom, right) in model rows and columns. The
    // default Select flag adds to the current selection, and ClearAndSelect replaces it.
    const QAbstractItemModel *model = grid.model();
    grid.selectionModel()->select(QItemSelection(model->index(top, left), model->index(bottom, right)), flags);
}

using IntList = QList<int>;

// Rows whose texts tie, share long prefixes, differ only in case or in non-ASCII letters, so
// that sorting and every filter kind have something to get wrong.
std::shared_ptr<const ParsedTable> mixedTable(std::size_t count)
{
    // Each row draws from these words, so columns A and B repeat texts often enough that ties and
    // stable order matter.
    static const char *const words[] = {"alpha", "Alpha", "ALPHA-beta", "beta", "Ärger", "ärger", "kelvin",
                                        "\u212Aelvin", "/usr/lib/systemd/systemd-journald", "/usr/lib/systemd/systemd-logind",
                                        "", "10", "9", "zeta é", "a"};
    std::vector<std::vector<std::string>> rows;
    // The fixed seed makes every call build the same rows, so results are the same from run to
    // run.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < count; ++i) {
        // The uint32 arithmetic wraps modulo 2^32, which gives a repeatable stream with no library
        // random generator.
        state = state * 1103515245u + 12345u;
        // Column A takes the word picked by the higher bits of the state.
        const std::string word = words[(state >> 16) % std::size(words)];
        // Column B appends a number from 0 to 96 to the word, so texts share long prefixes. Column
        // C holds i % 13, the texts "0" to "12", which gives the value filters and value sorts
        // numbers where text and value order differ ("10" before "9").
        rows.push_back({word, word + std::to_string((state >> 8) % 97), std::to_string(i % 13)});
    }
    return makeTable({"A", "B", "C"}, rows);
}

// One column N holding each row's number.
std::shared_ptr<const ParsedTable> numberedTable(std::size_t count)
{
    // Each row's only cell is its index. For example, numberedTable(3) gives the N column "0",
    // "1", "2", so a cell's text also tells its table row.
    std::vector<std::vector<std::string>> rows(count);
    for (std::size_t i = 0; i < count; ++i)
        rows[i].push_back(std::to_string(i));
    return makeTable({"N"}, rows);
}

// Maps each model row to the table row behind it. Two models can then be compared by order alone,
// and the texts play no part.
QList<std::uint32_t> sourceRows(const DataGridModel &model)
{
    QList<std::uint32_t> rows;
    for (int r = 0; r < model.rowCount(); ++r)
        rows.append(model.sourceRow(r));
    return rows;
}

// Steps separated by ";": "sort C asc|desc" (C -1 restores), "vsort C asc|desc" by value,
// "filter C kind text [case]" with kind one of contains, notcontains, equals, starts, ends, regex,
// vgt, vle, "find text" over all columns, "reset C", "resetAll", and "edit ROW C text" on a source
// row.
void applySteps(DataGridModel &model, const QString &steps)
{
    // Maps the step words to filter kinds. A word not in the map gives QMap's default-constructed
    // value.
    static const QMap<QString, FilterKind> kinds{{"contains", TextMatch::contains},
                                                {"notcontains", TextMatch::notContains},
                                                {"equals", TextMatch::equals},
                                                {"starts", TextMatch::startsWith},
                                                {"ends", TextMatch::endsWith},
                                                {"regex", TextMatch::regularExpression},
                                                {"vgt", Comparison::greater},
                                                {"vle", Comparison::lessEqual}};
    // Empty parts are skipped, so a trailing ";" is harmless. Each step is trimmed and split on
    // single spaces, so filter and find texts cannot contain a space.
    for (const QString &step : steps.split(u';', Qt::SkipEmptyParts)) {
        const QStringList w = step.trimmed().split(u' ');
        if (w[0] == "sort" || w[0] == "vsort") {
            // The third word selects the order, and anything other than "desc" means ascending.
            // "vsort" asks for a value sort and "sort" for a text sort.
            model.sort(w[1].toInt(), w[2] == "desc" ? Qt::DescendingOrder : Qt::AscendingOrder,
                       w[0] == "vsort" ? SortKind::value : SortKind::text);
        } else if (w[0] == "find") {
            // The find covers columns 0, 1 and 2, which are all the columns of mixedTable.
            model.setFind(w[1], {0, 1, 2});
        } else if (w[0] == "filter") {
            // Any fifth word turns match case on, whatever it says. The bool that setFilter
            // returns is checked, so a refused filter fails the test here.
            QVERIFY(model.setFilter(w[1].toInt(), {kinds.value(w[2]), w[3], w.size() > 4}));
        } else if (w[0] == "reset") {
            model.resetFilter(w[1].toInt());
        } else if (w[0] == "resetAll") {
            model.resetAllFilters();
        } else if (w[0] == "edit") {
            // The edit targets a source row through the current order. If that row is filtered
            // out, indexOf gives -1 and the QVERIFY fails.
            const int row = sourceRows(model).indexOf(w[1].toUInt());
            QVERIFY(row >= 0);
            QVERIFY(model.setData(model.index(row, w[2].toInt()), w[3]));
        } else {
            // An unknown step fails the test and names the step. Like the other checks in this
            // helper, it returns only from applySteps.
            QFAIL(qPrintable(step));
        }
    }
}

// Independent readers of the exported formats: RFC 4180 CSV, escaped TSV, and JSON through
// QJsonDocument (members looked up by the given titles). The header line counts as a row.
QList<QStringList> readCsv(const QByteArray &bytes)
{
    // A character-by-character state machine. In quotes, a doubled quote adds one quote and a
    // single quote ends the quoting. Out of quotes, a comma ends a field and CRLF ends a record.
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // For example, "say ""hi""" reads as say "hi".
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            record << field;
            records << record;
            record.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Adds a last record that has no CRLF after it. When the input ends in CRLF, both record and
    // field are empty and nothing is added. For example, "a,b\r\nc" reads as [[a,b],[c]], and
    // "a,b\r\n" reads as [[a,b]].
    if (!record.isEmpty() || !field.isEmpty())
        records << (record << field);
    return records;
}

QList<QStringList> readTsv(const QByteArray &bytes)
{
    QList<QStringList> records;
    // A literal newline always splits a record and empty lines are dropped. A cell with a line
    // break therefore round-trips only if the exporter writes it as the escape \n.
    for (const QString &line : QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts)) {
        QStringList record;
        for (const QString &escaped : line.split(u'\t')) {
            QString field;
            for (qsizetype i = 0; i < escaped.size(); ++i) {
                // Non-backslash characters are copied. A backslash that is the last character of a
                // field is also copied as it stands.
                if (escaped[i] != u'\\' || i + 1 == escaped.size()) {
                    field += escaped[i];
                    continue;
                }
                const QChar e = escaped[++i];
                // t, n and r become tab, LF and CR. Any other character after a backslash is kept
                // by itself, so a doubled backslash reads as one backslash.
                field += e == u't' ? QChar(u'\t') : e == u'n' ? QChar(u'\n') : e == u'r' ? QChar(u'\r') : e;
            }
            record << field;
        }
        records << record;
    }
    return records;
}

QList<QStringList> readJson(const QByteArray &bytes, const QStringList &titles)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A parse error, or a top level that is not an array, gives a single record that holds the
    // error text. It can never equal the expected rows, so the QCOMPARE fails and shows the
    // message.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {{QStringLiteral("bad JSON: ") + error.errorString()}};
    // The titles come first, as the header line does in CSV and TSV, so the same expected list
    // serves all three formats.
    QList<QStringList> records{titles};
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        QStringList record;
        for (const QString &title : titles)
            record << (object.contains(title) ? object.value(title).toString() : QStringLiteral("<missing>"));
        // An object with members beyond the titles gets an extra marker cell, so extra keys make
        // the comparison fail.
        if (object.size() != titles.size())
            record << QStringLiteral("<extra members>");
        records << record;
    }
    return records;
}

QList<QStringList> readBack(const QByteArray &bytes, OutputFormat format, const QStringList &titles)
{
    // OutputFormat::table has no reader here, and it falls through to an empty list.
    switch (format) {
    case OutputFormat::csv:
        return readCsv(bytes);
    case OutputFormat::tsv:
        return readTsv(bytes);
    case OutputFormat::json:
        return readJson(bytes, titles);
    case OutputFormat::table:
        break;
    }
    return {};
}

} // namespace

// Each private slot is one Qt Test case. A slot named X_data fills the rows that QFETCH in X
// reads, and X runs once per row.
class DataGridTest : public QObject {
    Q_OBJECT
private slots:
    void startsInTableOrder()
    {
        // Three rows in columns A and B. The ID column makes three model columns, as
        // visibleColumns shows.
        ShownGrid grid(tableWithIds({"A", "B"}, {{"x", "1"}, {"y", "2"}, {"x", "3"}}));
        QCOMPARE(ids(*grid), QStringList({"0", "1", "2"}));
        QCOMPARE(grid->visibleColumns(), IntList({0, 1, 2}));
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("B"));
        // No column is frozen yet, so neither side pane exists.
        QVERIFY(!grid->startView());
        QVERIFY(!grid->endView());
    }

    // A column starts as wide as its title and its first 200 rows need, at most 40% of the grid;
    // later rows and later resizes of the grid change nothing.
    void startingWidthsFromTitleAndFirstRows()
    {
        const std::string wide(300, 'W');
        const std::string medium = "/usr/lib/systemd/systemd-journald";
        std::vector<std::vector<std::string>> rows(400, {"x", "1", "short", "y"});
        rows[5][1] = medium;  // COMMAND: a long path among the first rows
        rows[7][2] = wide;    // DESCRIPTION: wider than the grid's 40%
        rows[250][3] = wide;  // LATE: its wide text comes after the first 200 rows
        ShownGrid grid(makeTable({"A_RATHER_LONG_TITLE", "COMMAND", "DESCRIPTION", "LATE"}, rows), {1000, 400});
        const QFontMetrics metrics = grid->mainView()->fontMetrics();
        const QHeaderView *header = grid->mainView()->horizontalHeader();
        const auto textWidth = [&](const std::string &text) { return metrics.horizontalAdvance(QString::fromStdString(text)); };

        // Column 0's title is far wider than its "x" cells, so its width is exactly the header's
        // size hint.
        QCOMPARE(grid->columnWidth(0), header->sectionSizeHint(0)); // the title is wider than "x"
        // COMMAND fits its long path from row 5, with less than 40 pixels of margin.
        QVERIFY(grid->columnWidth(1) >= textWidth(medium));
        QVERIFY(grid->columnWidth(1) < textWidth(medium) + 40);
        // DESCRIPTION's 300-character text is capped at 40% of the 1000-pixel grid, which is 400.
        QCOMPARE(grid->columnWidth(2), 400);
        // LATE's wide text sits in row 250, past the first 200 rows measured, so it does not widen
        // the column.
        QVERIFY(grid->columnWidth(3) < textWidth(wide) / 4);

        // Doubling the grid's width keeps the cap at its first 400 pixels.
        grid->resize(2000, 400);
        QCoreApplication::processEvents();
        QCOMPARE(grid->columnWidth(2), 400);
        // A width the user sets by hand survives the later grid resize.
        grid->mainView()->horizontalHeader()->resizeSection(0, 33);
        grid->resize(900, 400);
        QCoreApplication::processEvents();
        QCOMPARE(grid->columnWidth(0), 33);
    }

    // ▲ for ascending, ▼ for descending, on the title of the sorted column only.
    void sortArrowsFollowTheOrder()
    {
        ShownGrid grid(tableWithIds({"A", "B"}, {{"2", "x"}, {"1", "y"}}));
        // The main pane's horizontal header is a DataGridHeader, which exposes sortArrow for a
        // section.
        auto *header = static_cast<DataGridHeader *>(grid->mainView()->horizontalHeader());
        const QString up = QStringLiteral("\u25B2"), down = QStringLiteral("\u25BC");
        QCOMPARE(header->sortArrow(0), QString());
        // The first click sorts ascending. "1" sorts before "2", so IDs 1, 0.
        clickTitle(*grid, 0);
        QCOMPARE(ids(*grid), QStringList({"1", "0"}));
        QCOMPARE(header->sortArrow(0), up);
        QCOMPARE(header->sortArrow(1), QString());
        // A second click on the same title turns the order descending, which is IDs 0, 1 again.
        clickTitle(*grid, 0);
        QCOMPARE(ids(*grid), QStringList({"0", "1"}));
        QCOMPARE(header->sortArrow(0), down);
        // Sorting another column from its menu moves the arrow. The old column's title loses its
        // arrow.
        runMenuAction(*grid, 1, "sortAscending");
        QCOMPARE(header->sortArrow(0), QString());
        QCOMPARE(header->sortArrow(1), up);
        // The frozen pane's header shows the same arrow.
        grid->freezeColumn(1, DataGrid::Freeze::start);
        QCOMPARE(static_cast<DataGridHeader *>(grid->startView()->horizontalHeader())->sortArrow(1), up);
    }

    void titleClicksSortAsText_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QStringList>("expectedIds");
        const QStringList numbers{"9", "10", "100", "1", "10"};
        // Text order compares character by character: "1" < "10" = "10" < "100" < "9", giving IDs
        // 3, 1, 4, 2, 0. The two "10"s (IDs 1 and 4) keep table order.
        QTest::addRow("numbers ascending: 10 before 9") << numbers << 1 << QStringList{"3", "1", "4", "2", "0"};
        // Descending: "9" > "100" > "10" = "10" > "1", giving 0, 2, 1, 4, 3. The tied "10"s still
        // go 1 before 4, so a tie is not reversed.
        QTest::addRow("numbers descending keeps ties in table order") << numbers << 2 << QStringList{"0", "2", "1", "4", "3"};
        QTest::addRow("third click restores table order") << numbers << 3 << QStringList{"0", "1", "2", "3", "4"};
        const QStringList letters{"é", "z", "e", "É", "Z"};
        // Code point order puts upper before lower and unaccented before accented: "Z" < "e" < "z"
        // < "É" < "é", giving IDs 4, 2, 1, 3, 0.
        QTest::addRow("letters by code point") << letters << 1 << QStringList{"4", "2", "1", "3", "0"};
        QTest::addRow("letters descending") << letters << 2 << QStringList{"0", "3", "1", "2", "4"};
        // An empty text sorts before any other, and the two blanks (IDs 1, 3) keep table order: 1,
        // 3, then "a" (2), then "b" (0).
        QTest::addRow("empty cells first") << QStringList{"b", "", "a", ""} << 1 << QStringList{"1", "3", "2", "0"};
    }
    void titleClicksSortAsText()
    {
        QFETCH(QStringList, cells);
        QFETCH(int, clicks);
        QFETCH(QStringList, expectedIds);
        std::vector<std::vector<std::string>> rows;
        for (const QString &cell : cells)
            rows.push_back({cell.toStdString()});
        ShownGrid grid(tableWithIds({"N"}, rows));
        // Clicks cycle ascending, descending, then table order, which the third data row checks.
        for (int i = 0; i < clicks; ++i)
            clickTitle(*grid, 0);
        QCOMPARE(ids(*grid), expectedIds);
        QVERIFY2(!grid->selectionModel()->hasSelection(), "a title click sorts, it does not select the column");
    }

    void sortKeepsLayoutAndFollowsSelectedRow()
    {
        ShownGrid grid(tableWithIds({"A", "B", "C"}, {{"c", "1", "x"}, {"a", "2", "y"}, {"b", "3", "z"}}));
        QHeaderView *header = grid->mainView()->horizontalHeader();
        header->resizeSection(1, 170);
        // Moves model column 2 (C) to the first visual place, so the order becomes C, A, B.
        header->moveSection(header->visualIndex(2), 0);
        QVERIFY(grid->setColumnHidden(3, true));
        // Row 0 holds "c" in column A. After the ascending sort, "c" moves to row 2 and the
        // selection must go with it.
        select(*grid, 0, 0, 0, 1); // the row of "c"
        grid->sortByColumn(0, Qt::AscendingOrder);

        // Sorting keeps the column width, visual order and hidden state, and the selection follows
        // row "c" from row 0 to row 2.
        QCOMPARE(columnTexts(*grid, 0), QStringList({"a", "b", "c"}));
        QCOMPARE(grid->columnWidth(1), 170);
        QCOMPARE(grid->visibleColumns(), IntList({2, 0, 1}));
        QVERIFY(grid->isColumnHidden(3));
        QVERIFY(grid->selectionModel()->isSelected(grid->model()->index(2, 0)));
        QVERIFY(!grid->selectionModel()->isSelected(grid->model()->index(0, 0)));
        QCOMPARE(header->sortIndicatorSection(), 0);
    }

    void freezeToStartAndEnd()
    {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < 300; ++r)
            // Appended rather than "a" + ...: GCC 12 sees a false overlap in that operator+ (-Wrestrict).
            rows.push_back({std::string("a").append(std::to_string(r)), "b", "c", "d", "e"});
        // Three hundred rows in a 600 by 300 grid, so the middle pane scrolls both ways.
        ShownGrid grid(tableWithIds({"A", "B", "C", "D", "E"}, rows), {600, 300});
        // Column E is set to 150 so the test can check that freezing keeps the width.
        grid->mainView()->horizontalHeader()->resizeSection(4, 150);

        // The column leaves the middle pane, which hides it there, and appears in the start pane
        // with the same width.
        runMenuAction(*grid, 4, "freezeStart");
        QVERIFY(grid->startView() && grid->startView()->isVisible());
        QCOMPARE(grid->frozen(4), DataGrid::Freeze::start);
        QVERIFY(grid->mainView()->isColumnHidden(4));
        QCOMPARE(grid->columnWidth(4), 150);
        runMenuAction(*grid, 1, "freezeEnd");
        grid->freezeColumn(2, DataGrid::Freeze::start);
        // Start pane E (4), C (2), middle A (0), D (3), ID (5), end pane B (1). A column frozen
        // later to the start goes after the one already there.
        QCOMPARE(grid->visibleColumns(), IntList({4, 2, 0, 3, 5, 1}));
        QVERIFY(grid->endView()->isVisible());
        QVERIFY(!grid->endView()->isColumnHidden(1));
        // Row numbers move to the leftmost pane.
        QVERIFY(grid->startView()->verticalHeader()->isVisible());
        QVERIFY(!grid->mainView()->verticalHeader()->isVisible());

        // Vertical scrolling moves every pane; sideways scrolling only the middle.
        grid->mainView()->verticalScrollBar()->setValue(120);
        QCOMPARE(grid->startView()->verticalScrollBar()->value(), 120);
        QCOMPARE(grid->endView()->verticalScrollBar()->value(), 120);
        QCOMPARE(grid->startView()->rowAt(0), grid->mainView()->rowAt(0));
        grid->startView()->verticalScrollBar()->setValue(40);
        QCOMPARE(grid->mainView()->verticalScrollBar()->value(), 40);
        // Row 45 is in sight after scrolling to row 40. Its x in the start pane must stay put
        // while the middle scrolls fully right.
        const QModelIndex frozenCell = grid->model()->index(45, 4);
        const int frozenX = grid->startView()->visualRect(frozenCell).x();
        QScrollBar *sideways = grid->mainView()->horizontalScrollBar();
        QVERIFY(sideways->maximum() > 0);
        sideways->setValue(sideways->maximum());
        QCOMPARE(grid->startView()->visualRect(frozenCell).x(), frozenX);
        QVERIFY(grid->startView()->visualRect(frozenCell).isValid());

        // The arrow keys cross from pane to pane.
        DataGridView *start = grid->startView();
        start->setFocus();
        // C (2) is the last column of the start pane. Right arrow from it moves into the middle at
        // A (0) and takes the focus, and Left goes back.
        start->setCurrentIndex(grid->model()->index(50, 2));
        QTest::keyClick(start, Qt::Key_Right);
        QCOMPARE(grid->selectionModel()->currentIndex(), grid->model()->index(50, 0));
        QVERIFY(grid->mainView()->hasFocus());
        QTest::keyClick(grid->mainView(), Qt::Key_Left);
        QCOMPARE(grid->selectionModel()->currentIndex(), grid->model()->index(50, 2));
        QVERIFY(start->hasFocus());

        // Back in the middle, a column takes its old place.
        runMenuAction(*grid, 4, "unfreeze");
        // E returns to the middle at the place it had among the unfrozen columns (after D). C,
        // still frozen, stays first.
        QCOMPARE(grid->visibleColumns(), IntList({2, 0, 3, 4, 5, 1}));
        QCOMPARE(grid->columnWidth(4), 150);
        grid->freezeColumn(2, DataGrid::Freeze::none);
        QVERIFY(!grid->startView()->isVisible());
        QVERIFY(grid->mainView()->verticalHeader()->isVisible());
        // With no column left in the start pane, it hides and the middle shows row numbers again.
        // C returns between A and D.
        QCOMPARE(grid->visibleColumns(), IntList({0, 2, 3, 4, 5, 1}));
    }

    void sortFromFrozenTitleShowsOneIndicator()
    {
        ShownGrid grid(tableWithIds({"A", "B"}, {{"2", "y"}, {"1", "x"}}));
        grid->freezeColumn(0, DataGrid::Freeze::start);
        // Clicking a title in the frozen pane sorts. The middle header's sort indicator also
        // points at that column, even though the column is hidden there.
        clickTitle(*grid, 0);
        QCOMPARE(ids(*grid), QStringList({"1", "0"}));
        QCOMPARE(grid->mainView()->horizontalHeader()->sortIndicatorSection(), 0);
        // A click on B sorts by it. The start pane's indicator moves to 1 as well, so only one
        // column shows as sorted in every pane.
        clickTitle(*grid, 1);
        QCOMPARE(columnTexts(*grid, 1), QStringList({"x", "y"}));
        QCOMPARE(grid->startView()->horizontalHeader()->sortIndicatorSection(), 1);
        QCOMPARE(grid->model()->sortColumn(), 1);
    }

    // Freezing and unfreezing move columns between panes; the order stays as the user made it:
    // its kind (value or text), its arrow, the current row and the scroll position. The %CPU
    // cells sort differently as text ("10" < "9") and by value.
    void freezingKeepsTheSort_data()
    {
        QTest::addColumn<QString>("sort");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("where");
        QTest::addColumn<bool>("unfreeze");
        const int start = int(DataGrid::Freeze::start), end = int(DataGrid::Freeze::end);
        QTest::addRow("value ▼, another column to the start") << "sortValueDescending" << 1 << start << false;
        QTest::addRow("value ▲, the sorted column to the end") << "sortValueAscending" << 0 << end << false;
        QTest::addRow("value ▼, frozen then unfrozen") << "sortValueDescending" << 1 << start << true;
        QTest::addRow("text ▲ by a title click, to the start") << "click" << 1 << start << false;
        QTest::addRow("text ▼, the sorted column to the start") << "sortDescending" << 0 << start << false;
        QTest::addRow("text ▼, frozen then unfrozen") << "sortDescending" << 0 << end << true;
    }
    void freezingKeepsTheSort()
    {
        QFETCH(QString, sort);
        QFETCH(int, column);
        QFETCH(int, where);
        QFETCH(bool, unfreeze);
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < 200; ++r)
            rows.push_back({std::to_string((r * 37) % 200) + (r % 3 ? "" : ".5"), std::string("user").append(std::to_string(r % 7))});
        ShownGrid grid(tableWithIds({"%CPU", "USER"}, rows), {600, 300});
        // A title click gives an ascending text sort. The other rows trigger the named sort action
        // from column 0's menu.
        if (sort == "click")
            clickTitle(*grid, 0);
        else
            runMenuAction(*grid, 0, sort.toLatin1().constData());
        const DataGridModel *model = grid->model();
        // The kind, order, arrow and row order are recorded before freezing to compare with after.
        const SortKind kind = model->sortKind();
        const Qt::SortOrder order = model->sortOrder();
        const QString arrow = order == Qt::AscendingOrder ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC");
        const QStringList sorted = ids(*grid);
        QCOMPARE(model->sortColumn(), 0);

        // Scrolling to 100 gives a top row away from 0, so a lost scroll position would show.
        grid->mainView()->verticalScrollBar()->setValue(100);
        const int top = grid->mainView()->rowAt(0);
        QVERIFY(top > 0);
        grid->mainView()->setFocus();
        // The current cell sits three rows below the top in column 1. Freezing column 1 moves the
        // current cell's column to another pane.
        grid->selectionModel()->setCurrentIndex(model->index(top + 3, 1), QItemSelectionModel::ClearAndSelect);
        const std::uint32_t currentSource = model->sourceRow(top + 3);

        // The freeze goes through the column menu, as a user would do it. Some data rows then
        // unfreeze again from the menu.
        runMenuAction(*grid, column, where == int(DataGrid::Freeze::end) ? "freezeEnd" : "freezeStart");
        QCOMPARE(int(grid->frozen(column)), where);
        if (unfreeze)
            runMenuAction(*grid, column, "unfreeze");
        QCoreApplication::processEvents();

        QCOMPARE(ids(*grid), sorted);
        QCOMPARE(model->sortColumn(), 0);
        QCOMPARE(model->sortKind(), kind);
        QCOMPARE(model->sortOrder(), order);
        // A side pane that was never created stays null and is skipped. Every existing header must
        // still show column 0's arrow.
        for (DataGridView *pane : {grid->startView(), grid->mainView(), grid->endView()}) {
            if (pane)
                QCOMPARE(static_cast<DataGridHeader *>(pane->horizontalHeader())->sortArrow(0), arrow);
        }
        // The current row keeps its position, its source row and the scroll position in both the
        // middle and the pane now holding column 1.
        QCOMPARE(grid->selectionModel()->currentIndex().row(), top + 3);
        QCOMPARE(model->sourceRow(grid->selectionModel()->currentIndex().row()), currentSource);
        QCOMPARE(grid->mainView()->rowAt(0), top);
        QCOMPARE(grid->viewOf(1)->rowAt(0), top);
    }

    void hideAndChooseColumns()
    {
        ShownGrid grid(tableWithIds({"A", "B"}, {{"a", "b"}}));
        // Hiding B through the menu leaves A and ID in sight.
        runMenuAction(*grid, 1, "hideColumn");
        QCOMPARE(grid->visibleColumns(), IntList({0, 2}));
        QVERIFY(grid->setColumnHidden(2, true));
        // With only A left, its menu's hide action is disabled, and a direct setColumnHidden
        // returns false.
        QVERIFY(!menuActionEnabled(*grid, 0, "hideColumn"));
        QVERIFY2(!grid->setColumnHidden(0, true), "the last column in sight stays");
        QCOMPARE(grid->visibleColumns(), IntList({0}));

        runMenuAction(*grid, 0, "chooseColumns");
        auto *chooser = grid->findChild<ColumnChooserDialog *>();
        QVERIFY(chooser && chooser->isVisible());
        // The chooser lists all three columns, hidden ones included.
        QCOMPARE(chooser->list()->count(), 3);
        auto *ok = chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        // Unchecking the last checked column disables OK. Checking B and ID enables it again, and
        // OK shows exactly those.
        chooser->setColumnChecked(0, false);
        QVERIFY2(!ok->isEnabled(), "no column at all cannot be chosen");
        chooser->setColumnChecked(1, true);
        chooser->setColumnChecked(2, true);
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(grid->visibleColumns(), IntList({1, 2}));

        runMenuAction(*grid, 1, "chooseColumns");
        chooser = grid->findChild<ColumnChooserDialog *>();
        QVERIFY(chooser);
        // The "Show All" button is found by its text and clicked. accept then applies the change,
        // so all three columns are in sight.
        for (QPushButton *b : chooser->findChildren<QPushButton *>()) {
            if (b->text() == QStringLiteral("Show All"))
                b->click();
        }
        chooser->accept();
        QCOMPARE(grid->visibleColumns(), IntList({0, 1, 2}));
    }

    void filters_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<QStringList>("expectedIds");
        // "SSH" matches "sshd", "ssh-agent" and "SSH-tunnel" in any case. With case, only
        // "SSH-tunnel" (ID 3) matches.
        QTest::addRow("contains") << int(TextMatch::contains) << "SSH" << false << QStringList{"0", "1", "3"};
        QTest::addRow("contains with case") << int(TextMatch::contains) << "SSH" << true << QStringList{"3"};
        QTest::addRow("equals") << int(TextMatch::equals) << "cron" << false << QStringList{"2"};
        // Equals with an empty text keeps only the empty cell, ID 4.
        QTest::addRow("equals empty") << int(TextMatch::equals) << "" << false << QStringList{"4"};
        QTest::addRow("starts with") << int(TextMatch::startsWith) << "ssh" << false << QStringList{"0", "1", "3"};
        // Only "sshd" ends with "d".
        QTest::addRow("ends with") << int(TextMatch::endsWith) << "d" << false << QStringList{"0"};
        // "SSH-tunnel" is neither "sshd" nor "ssh-agent", so the anchored pattern keeps IDs 0 and
        // 1 even in any case.
        QTest::addRow("regular expression") << int(TextMatch::regularExpression) << "^ssh(d|-agent)$" << false
                                            << QStringList{"0", "1"};
        QTest::addRow("no match leaves no rows") << int(TextMatch::contains) << "nginx" << false << QStringList{};
    }
    void filters()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, matchCase);
        QFETCH(QStringList, expectedIds);
        ShownGrid grid(tableWithIds({"NAME"}, {{"sshd"}, {"ssh-agent"}, {"cron"}, {"SSH-tunnel"}, {""}}));
        // The kind travels through the data row as an int and is cast back. setFilter returns true
        // when the filter is taken.
        QVERIFY(grid->setFilter(0, {static_cast<TextMatch>(kind), text, matchCase}));
        QCOMPARE(ids(*grid), expectedIds);
        // Resetting restores all rows in table order, since no sort was applied.
        grid->resetFilter(0);
        QCOMPARE(ids(*grid), QStringList({"0", "1", "2", "3", "4"}));
    }

    void filtersCombineWithEachOtherAndWithSort()
    {
        ShownGrid grid(tableWithIds({"USER", "CMD"}, {{"root", "sshd"}, {"alice", "bash"}, {"root", "bash"},
                                                      {"root", "cron"}, {"bob", "bash"}}));
        // A descending sort on CMD puts sshd (0), then cron (3), then the bash rows 1, 2, 4 in
        // table order.
        grid->sortByColumn(1, Qt::DescendingOrder);
        QVERIFY(grid->setFilter(1, {TextMatch::equals, QStringLiteral("bash"), false}));
        QCOMPARE(ids(*grid), QStringList({"1", "2", "4"}));
        // Filters on two columns combine: CMD equals bash and USER starts with r leaves only row
        // 2.
        QVERIFY(grid->setFilter(0, {TextMatch::startsWith, QStringLiteral("r"), false}));
        QCOMPARE(ids(*grid), QStringList({"2"}));
        QVERIFY(menuActionEnabled(*grid, 0, "resetFilter"));
        // Resetting CMD's filter from its own menu keeps the USER filter: rows 0, 3, 2 in the sort
        // order.
        runMenuAction(*grid, 1, "resetFilter");
        QCOMPARE(ids(*grid), QStringList({"0", "3", "2"}));
        QVERIFY(grid->setFilter(1, {TextMatch::contains, QStringLiteral("a"), false}));
        // Reset all is reached through column 0's menu. It clears both filters and keeps the
        // descending sort, so all five rows return.
        runMenuAction(*grid, 0, "resetAllFilters");
        QCOMPARE(ids(*grid), QStringList({"0", "3", "1", "2", "4"}));
        QVERIFY(!grid->model()->hasFilters());
    }

    void invalidRegularExpressionIsRefused()
    {
        ShownGrid grid(tableWithIds({"NAME"}, {{"a"}, {"b"}}));
        QVERIFY(grid->setFilter(0, {TextMatch::contains, QStringLiteral("a"), false}));
        // "(a" does not compile as a regular expression, so setFilter returns false and the
        // contains "a" filter stays in force.
        QVERIFY(!grid->setFilter(0, {TextMatch::regularExpression, QStringLiteral("(a"), false}));
        QCOMPARE(ids(*grid), QStringList({"0"}));
        QCOMPARE(grid->model()->filter(0)->kind, FilterKind(TextMatch::contains));
    }

    void filterDialogSetsShowsAndResets()
    {
        ShownGrid grid(tableWithIds({"NAME"}, {{"sshd"}, {"cron"}, {"ssh-agent"}}));
        runMenuAction(*grid, 0, "filter");
        auto *dialog = grid->findChild<ColumnFilterDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("filterKind"));
        auto *text = dialog->findChild<QLineEdit *>(QStringLiteral("filterText"));
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("filterError"));
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        kind->setCurrentIndex(kind->findText(QStringLiteral("Regular expression")));
        // "ssh[d" has an unclosed bracket, so OK is disabled and the error label shows while the
        // text is typed.
        QTest::keyClicks(text, QStringLiteral("ssh[d"));
        QVERIFY(!ok->isEnabled());
        QVERIFY(error->isVisible());
        QVERIFY(error->text().startsWith(QStringLiteral("Invalid regular expression")));
        // Backspace and "-]" turn the text into "ssh[-]", which is valid and matches only
        // "ssh-agent" (ID 2).
        QTest::keyClick(text, Qt::Key_Backspace);
        QTest::keyClicks(text, QStringLiteral("-]"));
        QVERIFY(ok->isEnabled());
        QVERIFY(!error->isVisible());
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(ids(*grid), QStringList({"2"}));
        // The column title's tooltip names the filter in force.
        QVERIFY(grid->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString().contains(QStringLiteral("ssh[-]")));
        // QTRY waits until the dialog is gone from the grid's children after OK.
        QTRY_VERIFY(!grid->findChild<ColumnFilterDialog *>());

        // It opens with the filter in force, and Reset takes it away.
        dialog = grid->openFilterDialog(0);
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("filterText"))->text(), QStringLiteral("ssh[-]"));
        QCOMPARE(dialog->filter().kind, FilterKind(TextMatch::regularExpression));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Reset)->click();
        QCOMPARE(ids(*grid), QStringList({"0", "1", "2"}));
    }

    // The error of a bad regular expression takes room of its own: the fields keep their height.
    void filterDialogMakesRoomForItsError()
    {
        ShownGrid grid(tableWithIds({"NAME"}, {{"sshd"}}));
        auto *dialog = grid->openFilterDialog(0);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto *text = dialog->findChild<QLineEdit *>(QStringLiteral("filterText"));
        auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("filterKind"));
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("filterError"));
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        // The line edit's height is recorded at its size hint before the error appears.
        const int fieldHeight = text->height();
        QCOMPARE(fieldHeight, text->sizeHint().height());
        kind->setCurrentIndex(kind->findText(QStringLiteral("Regular expression")));
        // The long invalid pattern gives an error text long enough to wrap. The label must get its
        // height for its width, below the text field and above the buttons, all inside the dialog.
        QTest::keyClicks(text, QStringLiteral("ssh[d (a long enough pattern to wrap the error text"));
        QCoreApplication::processEvents();
        QVERIFY(error->isVisible());
        QCOMPARE(text->height(), fieldHeight);
        QCOMPARE(kind->height(), kind->sizeHint().height());
        QVERIFY(error->height() >= error->heightForWidth(error->width()));
        QVERIFY(error->geometry().top() >= text->geometry().bottom());
        QVERIFY(buttons->geometry().top() >= error->geometry().bottom());
        QVERIFY(dialog->rect().contains(buttons->geometry()));
    }

    // The titles show whole inside the dialogs, whatever the window's own title bar does.
    void dialogTitlesAreWhole()
    {
        ShownGrid grid(makeTable({"A_LONG_COLUMN_TITLE_OF_A_WIDE_REPORT", "B"}, {{"x", "y"}}));
        // Both dialogs are opened directly. Each must hold a label named dialogTitle that repeats
        // the window title at no less than its hinted width.
        QList<QDialog *> dialogs{grid->openFilterDialog(0), grid->openColumnChooser()};
        for (QDialog *dialog : dialogs) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            auto *title = dialog->findChild<QLabel *>(QStringLiteral("dialogTitle"));
            QVERIFY(title);
            QCOMPARE(title->text(), dialog->windowTitle());
            QVERIFY2(title->width() >= title->sizeHint().width(), qPrintable(title->text()));
            dialog->reject();
        }
    }

    void draggedTitlesReorderColumns()
    {
        ShownGrid grid(tableWithIds({"A", "B", "C"}, {{"a2", "b", "c"}, {"a1", "b", "c"}}));
        QHeaderView *header = grid->mainView()->horizontalHeader();
        QVERIFY(header->sectionsMovable());
        // Moving A from visual 0 to visual 2 gives the order B, C, A, ID.
        header->moveSection(header->visualIndex(0), 2);
        QCOMPARE(grid->visibleColumns(), IntList({1, 2, 0, 3}));
        // Sorting and filtering leave the moved order as it is.
        grid->sortByColumn(0, Qt::AscendingOrder);
        QVERIFY(grid->setFilter(1, {TextMatch::equals, QStringLiteral("b"), true}));
        QCOMPARE(grid->visibleColumns(), IntList({1, 2, 0, 3}));
        select(*grid, 0, 0, 1, 3);
        // Copied text follows the visual order B, C, A, ID. The rows follow the sort: a1 (table
        // row 1) before a2 (row 0).
        QCOMPARE(grid->selectedText(), QStringLiteral("b\tc\ta1\t1\nb\tc\ta2\t0"));
    }

    void editsStayInTheGridAndFollowTheirRow()
    {
        // The table is kept so that the test can check it directly after the edit.
        const auto table = tableWithIds({"NAME"}, {{"b"}, {"c"}, {"a"}});
        ShownGrid grid(table);
        DataGridView *view = grid->mainView();
        const QModelIndex cell = grid->model()->index(1, 0);
        view->setCurrentIndex(cell);
        view->edit(cell);
        auto *editor = view->findChild<QLineEdit *>();
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("aa"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The edited cell reads "aa" through the model, while the table still has "c" in row 1.
        QTRY_COMPARE(cell.data().toString(), QStringLiteral("aa")); // the delegate commits on a queued call
        QCOMPARE(table->cell(1, 0), std::string_view("c"));

        // The sort sees the edited text: "a" (2), "aa" (1), "b" (0). The filter sees it as well.
        grid->sortByColumn(0, Qt::AscendingOrder);
        QCOMPARE(columnTexts(*grid, 0), QStringList({"a", "aa", "b"}));
        QCOMPARE(ids(*grid), QStringList({"2", "1", "0"}));
        QVERIFY(grid->setFilter(0, {TextMatch::startsWith, QStringLiteral("a"), false}));
        QCOMPARE(ids(*grid), QStringList({"2", "1"}));
        // Setting the table's own text back leaves no edit behind.
        QVERIFY(grid->model()->setData(grid->model()->index(1, 0), QStringLiteral("c")));
        grid->resetAllFilters();
        grid->sortByColumn(0, Qt::DescendingOrder);
        QCOMPARE(columnTexts(*grid, 0), QStringList({"c", "b", "a"}));
    }

    void copySelection_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::addRow("a block, tab and newline separated") << "block" << "b1\tc1\nb2\tc2";
        QTest::addRow("rows in sorted order") << "sorted" << "a3\tb3\na2\tb2\na1\tb1";
        QTest::addRow("hidden columns left out") << "hidden" << "a1\tc1\na2\tc2";
        // Column C frozen to the start comes first in the copy, as on screen.
        QTest::addRow("frozen columns in sight order") << "frozen" << "c1\ta1\tb1";
        // The selected cells are (0, A) and (2, B). Row 1 has no selected cell and is left out.
        // Each kept row spans columns A to B with blanks for unselected cells.
        QTest::addRow("scattered cells keep their columns") << "scattered" << "a1\t\n\tb3";
        QTest::addRow("filtered rows only") << "filtered" << "a2\tb2\tc2\t1";
        QTest::addRow("nothing selected copies nothing") << "none" << "";
    }
    void copySelection()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        ShownGrid grid(tableWithIds({"A", "B", "C"}, {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}));
        // The clipboard is preset so the "none" case can check that copying nothing leaves it
        // untouched.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (setup == "block") {
            select(*grid, 0, 1, 1, 2);
        } else if (setup == "sorted") {
            // After a descending sort, rows 0 to 2 are a3, a2, a1.
            grid->sortByColumn(0, Qt::DescendingOrder);
            select(*grid, 0, 0, 2, 1);
        } else if (setup == "hidden") {
            // B is hidden, so a selection over columns 0 to 2 copies only A and C.
            grid->setColumnHidden(1, true);
            select(*grid, 0, 0, 1, 2);
        } else if (setup == "frozen") {
            grid->freezeColumn(2, DataGrid::Freeze::start);
            select(*grid, 0, 0, 0, 2);
        } else if (setup == "scattered") {
            select(*grid, 0, 0, 0, 0);
            select(*grid, 2, 1, 2, 1);
        } else if (setup == "filtered") {
            // The filter keeps only a2's row. Select all then covers all four columns, ID
            // included, which gives the trailing "1".
            grid->setFilter(0, {TextMatch::equals, QStringLiteral("a2"), false});
            grid->mainView()->selectAll();
        }
        grid->mainView()->setFocus();
        // The copy is made through the standard Copy shortcut on the focused view. selectedText
        // must return the same text.
        QTest::keySequence(grid->mainView(), QKeySequence::Copy);
        QCOMPARE(grid->selectedText(), expected);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.isEmpty() ? QStringLiteral("before") : expected);
    }

    void copyWithHeader_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::addRow("titles of the copied columns first") << "block" << "B\tC\nb1\tc1\nb2\tc2";
        QTest::addRow("hidden columns left out of both") << "hidden" << "A\tC\na1\tc1";
        QTest::addRow("frozen columns in sight order") << "frozen" << "C\tA\tB\nc1\ta1\tb1";
        QTest::addRow("nothing selected copies nothing") << "none" << "";
    }
    void copyWithHeader()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        ShownGrid grid(tableWithIds({"A", "B", "C"}, {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}}));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        if (setup == "block") {
            select(*grid, 0, 1, 1, 2);
        } else if (setup == "hidden") {
            grid->setColumnHidden(1, true);
            select(*grid, 0, 0, 0, 2);
        } else if (setup == "frozen") {
            grid->freezeColumn(2, DataGrid::Freeze::start);
            select(*grid, 0, 0, 0, 2);
        }
        grid->mainView()->setFocus();
        // Ctrl+Shift+C copies with a first line of the titles of the copied columns, in the same
        // order as the cells.
        QTest::keyClick(grid->mainView(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.isEmpty() ? QStringLiteral("before") : expected);
        if (!expected.isEmpty()) {
            // Ctrl+C still copies the cells alone.
            QTest::keySequence(grid->mainView(), QKeySequence::Copy);
            // section(u'\n', 1) drops the title line and keeps all the lines after it, which is
            // what Ctrl+C gives.
            QCOMPARE(QGuiApplication::clipboard()->text(), expected.section(u'\n', 1));
        }
    }

    // Tab and Shift+Tab leave the grid, also from a frozen pane; Ctrl+Tab moves between cells.
    void tabLeavesTheGrid()
    {
        QWidget window;
        auto *before = new QLineEdit(&window);
        // The grid sits between two focusable widgets, so Tab and Shift+Tab have a place to go on
        // each side.
        auto *grid = new DataGrid(tableWithIds({"A", "B"}, {{"a1", "b1"}, {"a2", "b2"}}), &window);
        auto *after = new QPushButton(QStringLiteral("after"), &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(grid);
        layout->addWidget(after);
        window.resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Freezing A to the start and ID to the end creates all three panes. Each pane is then
        // checked in turn.
        grid->freezeColumn(0, DataGrid::Freeze::start);
        grid->freezeColumn(2, DataGrid::Freeze::end);

        // In every pane, Tab reaches the button after the grid and Shift+Tab the line edit before
        // it.
        for (DataGridView *pane : {grid->startView(), grid->mainView(), grid->endView()}) {
            pane->setFocus();
            QVERIFY(pane->hasFocus());
            QTest::keyClick(pane, Qt::Key_Tab);
            QVERIFY2(after->hasFocus(), qPrintable(pane->objectName()));
            pane->setFocus();
            QTest::keyClick(pane, Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY(before->hasFocus());
        }
        // Into the grid and straight out again.
        before->setFocus();
        // A Tab from the line edit lands on some pane of the grid, and the next Tab leaves the
        // grid.
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(grid->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(after->hasFocus());

        DataGridView *main = grid->mainView();
        main->setFocus();
        main->setCurrentIndex(grid->model()->index(0, 1));
        // Ctrl+Tab stays in the view and moves the current cell down one row, from (0, 1) to (1,
        // 1). Ctrl+Shift+Tab moves it back.
        QTest::keyClick(main, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(main->hasFocus());
        QCOMPARE(main->currentIndex(), grid->model()->index(1, 1));
        QTest::keyClick(main, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(main->currentIndex(), grid->model()->index(0, 1));
    }

    // What the grid shows (sorted, filtered, edited, a column hidden and one moved) is what the
    // exported file holds, read back by an independent reader for each format.
    void exportHoldsTheShownRows_data()
    {
        QTest::addColumn<int>("format");
        QTest::addRow("csv") << int(OutputFormat::csv);
        QTest::addRow("tsv") << int(OutputFormat::tsv);
        QTest::addRow("json") << int(OutputFormat::json);
    }
    void exportHoldsTheShownRows()
    {
        QFETCH(int, format);
        ShownGrid grid(tableWithIds({"NAME", "NOTE", "HIDDEN"}, {{"web01", "a,b", "h0"},
                                                                 {"db02", "say \"hi\"", "h1"},
                                                                 {"web03", "line1\nline2\r\n", "h2"},
                                                                 {"cache", "tab\there\\x", "h3"},
                                                                 {"web05", "", "h4"},
                                                                 {"web06", "é ünï 日本", "h5"}}));
        // Sorting NAME descending and keeping names containing "web" leaves web06, web05, web03,
        // web01: four rows plus the header makes five.
        grid->sortByColumn(0, Qt::DescendingOrder);
        QVERIFY(grid->setFilter(0, {TextMatch::contains, QStringLiteral("web"), false}));
        QVERIFY(grid->setColumnHidden(2, true));
        QHeaderView *header = grid->mainView()->horizontalHeader();
        // The ID column moves to the front, so the expected titles are ID, NAME, NOTE.
        header->moveSection(header->visualIndex(3), 0); // ID first
        // web05's row is found by its text, since the sort and the filter have moved it.
        const int web05 = columnTexts(*grid, 0).indexOf(QStringLiteral("web05"));
        // The edited text has a comma and quotes, so CSV must quote it and double the inner
        // quotes.
        QVERIFY(grid->model()->setData(grid->model()->index(web05, 1), QStringLiteral("edited, \"x\"")));
        // The expected rows are read from the model through visibleColumns, in the order the grid
        // shows them.
        QList<QStringList> shown{{"ID", "NAME", "NOTE"}};
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            QStringList row;
            for (int c : grid->visibleColumns())
                row << grid->model()->index(r, c).data().toString();
            shown << row;
        }
        QCOMPARE(shown.size(), 5);

        QTemporaryDir dir;
        // The "out" directory does not exist in the new temporary directory, so the export has to
        // create it.
        const QString path = dir.filePath(QStringLiteral("out/rows.file"));
        // awaitTask waits for the export's result, an optional error. An empty result means
        // success, and otherwise the message appears in the failure.
        const std::optional<QString> error = awaitTask(grid->exportTo(path, static_cast<OutputFormat>(format)));
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(readBack(bytes, static_cast<OutputFormat>(format), shown.front()), shown);
    }

    // The grid's export and quorlen-table give the same bytes for the same rows.
    void exportIsTheToolsOutput()
    {
        const auto table = mixedTable(300);
        ShownGrid grid(table);
        QTemporaryDir dir;
        const std::pair<OutputFormat, OutputFormat> formats[] = {
            {OutputFormat::csv, OutputFormat::csv}, {OutputFormat::tsv, OutputFormat::tsv}, {OutputFormat::json, OutputFormat::json}};
        for (const auto &[exportFormat, toolFormat] : formats) {
            // Each format is written to a file named by exportSuffix, in the same temporary
            // directory.
            const QString path = dir.filePath(exportSuffix(exportFormat));
            QVERIFY(!awaitTask(grid->exportTo(path, exportFormat)));
            std::string expected;
            OutputBuffer out(&expected);
            // The expected bytes come from writeTable on the same table through an OutputBuffer
            // into a string. The flush must succeed before comparing.
            writeTable(*table, toolFormat, out);
            QVERIFY(out.flush());
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // No sort, filter or edit is applied, so the grid's rows are the table's and the bytes
            // must match exactly.
            QCOMPARE(file.readAll(), QByteArray::fromStdString(expected));
        }
    }

    // The file dialog: the name's extension picks the format, else the chosen filter does and
    // its extension is added; the outcome is told in a notice.
    void exportDialogPicksTheFormat_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::addColumn<int>("format");
        // A name with no extension takes the chosen filter's extension.
        QTest::addRow("json filter, bare name") << "JSON" << "rows" << "rows.json" << int(OutputFormat::json);
        // The ".tsv" in the name overrides the CSV filter.
        QTest::addRow("csv filter, .tsv name") << "CSV" << "rows.tsv" << "rows.tsv" << int(OutputFormat::tsv);
        // An extension with no known format leaves the name as written, and the chosen TSV filter
        // decides the format.
        QTest::addRow("tsv filter, other extension") << "TSV" << "rows.txt" << "rows.txt" << int(OutputFormat::tsv);
        // The extension is recognised in upper case too.
        QTest::addRow("upper-case extension") << "TSV" << "ROWS.CSV" << "ROWS.CSV" << int(OutputFormat::csv);
    }
    void exportDialogPicksTheFormat()
    {
        QFETCH(QString, filter);
        QFETCH(QString, name);
        QFETCH(QString, written);
        QFETCH(int, format);
        // "x,1" needs quoting in CSV, so reading it back checks that the format matches the file's
        // contents.
        ShownGrid grid(tableWithIds({"A"}, {{"x,1"}, {"y"}}));
        QTemporaryDir dir;
        grid->mainView()->setFocus();
        // Ctrl+Shift+S opens the export dialog as a child of the grid, named exportDialog.
        QTest::keyClick(grid->mainView(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        auto *dialog = grid->findChild<QFileDialog *>(QStringLiteral("exportDialog"));
        QVERIFY(dialog && dialog->isVisible());
        // Selects the name filter whose text starts with the data row's word, such as "JSON".
        for (const QString &f : dialog->nameFilters()) {
            if (f.startsWith(filter))
                dialog->selectNameFilter(f);
        }
        dialog->selectFile(dir.filePath(name));
        QMetaObject::invokeMethod(dialog, "accept"); // protected in QFileDialog, a slot of QDialog
        // The result is told through the grid's notice bar. The notice names the file as written,
        // not its directory.
        QTRY_VERIFY(NoticeBar::find(grid.grid.get()) && NoticeBar::find(grid.grid.get())->isShowing());
        QCOMPARE(NoticeBar::find(grid.grid.get())->text(), QStringLiteral("Exported 2 rows to %1").arg(written));
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Two rows plus the header, with the ID column after A as in the table.
        const QList<QStringList> expected{{"A", "ID"}, {"x,1", "0"}, {"y", "1"}};
        QCOMPARE(readBack(file.readAll(), static_cast<OutputFormat>(format), expected.front()), expected);
    }

    void failedExportIsTold()
    {
        ShownGrid grid(tableWithIds({"A"}, {{"x"}}));
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto *dialog = grid->openExportDialog();
        // The path leads through a regular file, so creating the directory fails and the notice
        // starts with "Not exported: ".
        dialog->selectFile(dir.filePath(QStringLiteral("file/rows.csv"))); // under a regular file
        QMetaObject::invokeMethod(dialog, "accept"); // protected in QFileDialog, a slot of QDialog
        QTRY_VERIFY(NoticeBar::find(grid.grid.get()) && NoticeBar::find(grid.grid.get())->isShowing());
        QVERIFY2(NoticeBar::find(grid.grid.get())->text().startsWith(QStringLiteral("Not exported: ")),
                 qPrintable(NoticeBar::find(grid.grid.get())->text()));
    }

    void exportIsInTheColumnMenu()
    {
        ShownGrid grid(tableWithIds({"A"}, {{"x"}}));
        // Export is also reachable from the column menu and opens the same named file dialog.
        runMenuAction(*grid, 0, "export");
        QVERIFY(grid->findChild<QFileDialog *>(QStringLiteral("exportDialog")));
    }

    void fitWidthSamplesTheWholeColumn()
    {
        // The widest text is in the very last of 20000 rows, so a fit that looked only at early
        // rows would be narrower than the text.
        std::vector<std::vector<std::string>> rows(20000, {"short", "x"});
        const std::string wide(120, 'W');
        rows.back()[0] = wide;
        ShownGrid grid(makeTable({"A", "B"}, rows));
        runMenuAction(*grid, 0, "fitWidth");
        const int textWidth = grid->fontMetrics().horizontalAdvance(QString::fromStdString(wide));
        QVERIFY2(grid->columnWidth(0) >= textWidth, "the widest text, in the last row, is in the sample");
        // Column B fits "x", which is narrower than the default section size but never narrower
        // than the title's size hint.
        grid->fitColumnToContents(1);
        QVERIFY(grid->columnWidth(1) < grid->mainView()->horizontalHeader()->defaultSectionSize());
        QVERIFY(grid->columnWidth(1) >= grid->viewOf(1)->horizontalHeader()->sectionSizeHint(1));
    }

    void titleButtonAndRightClickOpenTheMenu_data()
    {
        QTest::addColumn<bool>("rightClick");
        QTest::addRow("menu button") << false;
        QTest::addRow("right click") << true;
    }
    void titleButtonAndRightClickOpenTheMenu()
    {
        QFETCH(bool, rightClick);
        ShownGrid grid(tableWithIds({"A"}, {{"b"}, {"a"}}));
        auto *header = static_cast<DataGridHeader *>(grid->mainView()->horizontalHeader());
        if (rightClick) {
            // The right-click path sends a context menu event to the header viewport at the title
            // point.
            const QPoint at = titlePoint(header, 0);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
            QApplication::sendEvent(header->viewport(), &event);
        } else {
            // The other path clicks the centre of the title's menu button, which must have a
            // non-empty rect.
            const QRect button = header->menuButtonRect(0);
            QVERIFY(!button.isEmpty());
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, button.center());
        }
        // Either way a popup QMenu opens with the freeze actions.
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu->findChild<QAction *>(QStringLiteral("freezeStart")));
        menu->close();
        // Neither way sorts: the sort column stays -1 and the table order stays.
        QCOMPARE(grid->model()->sortColumn(), -1);
        QCOMPARE(ids(*grid), QStringList({"0", "1"}));
    }

    void filteredTitleIsMarked()
    {
        ShownGrid grid(tableWithIds({"A"}, {{"a"}}));
        // Counts headerDataChanged so that setting a filter is seen to update the title exactly
        // once.
        QSignalSpy headerChanged(grid->model(), &QAbstractItemModel::headerDataChanged);
        grid->setFilter(0, {TextMatch::contains, QStringLiteral("a"), false});
        QCOMPARE(headerChanged.count(), 1);
        const QString tip = grid->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString();
        // The tooltip is the title, a newline, and the filter's kind and text.
        QCOMPARE(tip, QStringLiteral("A\nFilter: contains \"a\""));
        grid->resetFilter(0);
        QCOMPARE(grid->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("A"));
    }
    // Sort by value from the column menu: quantities by magnitude, then addresses, then text.
    void sortByValue_data()
    {
        QTest::addColumn<QStringList>("cells");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expectedIds");
        const QString up = QStringLiteral("sortValueAscending"), down = QStringLiteral("sortValueDescending");
        // Ascending by magnitude: 3.6 (4), 4.1 (3), 23.5 (5), 74.0 (2), 83.7 (1), 99.8 (0), 100
        // (6).
        QTest::addRow("process CPU shares") << QStringList{"99.8", "83.7", "74.0", "4.1", "3.6", "23.5", "100"} << up
                                      << QStringList{"4", "3", "5", "2", "1", "0", "6"};
        // By value 95 < 963 < 980 < 9521, where text order would put "9521" before "963".
        QTest::addRow("process IDs") << QStringList{"980", "963", "9521", "95"} << up << QStringList{"3", "1", "0", "2"};
        // The sign and the separator are read: -7 (1), +12 (3), 999 (2), 1,234 (0).
        QTest::addRow("thousands separators and signs") << QStringList{"1,234", "-7", "999", "+12"} << up
                                                        << QStringList{"1", "3", "2", "0"};
        // Sizes compare across suffixes: 0, 4.0Ki, 512K, 24M, 1.2GiB, 3.7G, 100G, 1.5T.
        QTest::addRow("sizes across suffixes")
            << QStringList{"3.7G", "24M", "0", "1.5T", "512K", "100G", "4.0Ki", "1.2GiB"} << up
            << QStringList{"2", "6", "4", "1", "7", "0", "5", "3"};
        // Values go 0.5% (3), 9% (1), 12% (0), 100% (2).
        QTest::addRow("percentages") << QStringList{"12%", "9%", "100%", "0.5%"} << up << QStringList{"3", "1", "0", "2"};
        // Expected order: 0:08, 59:59, 12:34:56, 1-02:03:04, 3 days.
        QTest::addRow("durations") << QStringList{"1-02:03:04", "0:08", "12:34:56", "3 days", "59:59"} << up
                                   << QStringList{"1", "4", "2", "0", "3"};
        QTest::addRow("addresses and ports")
            << QStringList{"192.168.1.10:22", "10.0.0.2", "[::1]:631", "192.168.1.9", "*:22", "fe80::1"} << up
            << QStringList{"4", "1", "3", "0", "2", "5"};
        QTest::addRow("mixed: values, then text") << QStringList{"b", "10", "", "9", "-", "10.0.0.1", "a"} << up
                                                  << QStringList{"3", "1", "5", "2", "4", "6", "0"};
        QTest::addRow("descending: text still last, ties in table order")
            << QStringList{"1K", "-", "1024", "2K", "", "10.0.0.1"} << down << QStringList{"5", "3", "0", "2", "1", "4"};
    }
    void sortByValue()
    {
        QFETCH(QStringList, cells);
        QFETCH(QString, action);
        QFETCH(QStringList, expectedIds);
        std::vector<std::vector<std::string>> rows;
        for (const QString &cell : cells)
            rows.push_back({cell.toStdString()});
        ShownGrid grid(tableWithIds({"N"}, rows));
        // The action name also goes to menuActionEnabled. The chosen value sort's own entry
        // becomes disabled while the text sort stays available.
        runMenuAction(*grid, 0, action.toLatin1().constData());
        QCOMPARE(ids(*grid), expectedIds);
        QVERIFY(!menuActionEnabled(*grid, 0, action.toLatin1().constData()));
        QVERIFY(menuActionEnabled(*grid, 0, "sortAscending"));
        // A value sort also sets the header's sort indicator to the column.
        QCOMPARE(grid->mainView()->horizontalHeader()->sortIndicatorSection(), 0);
    }

    // The title click stays the text sort, also after a sort by value.
    void titleClickAfterValueSortSortsAsText()
    {
        ShownGrid grid(tableWithIds({"PID"}, {{"980"}, {"95"}, {"9521"}, {"1000"}}));
        runMenuAction(*grid, 0, "sortValueAscending");
        // Value ascending: 95 (1), 980 (0), 1000 (3), 9521 (2).
        QCOMPARE(ids(*grid), QStringList({"1", "0", "3", "2"}));
        clickTitle(*grid, 0); // the indicator turns to descending: text, descending
        QCOMPARE(grid->model()->sortKind(), SortKind::text);
        QCOMPARE(ids(*grid), QStringList({"0", "2", "1", "3"})); // "980" > "9521" > "95" > "1000"
        runMenuAction(*grid, 0, "sortValueDescending");
        // Value descending from the menu: 9521 (2), 1000 (3), 980 (0), 95 (1).
        QCOMPARE(ids(*grid), QStringList({"2", "3", "0", "1"}));
    }

    void valueAndNotContainingFilters_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<FilterKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QStringList>("expectedIds");
        // "Does not contain ." keeps "-" (3), "100" (4) and "5" (5).
        QTest::addRow("does not contain") << 0 << FilterKind(TextMatch::notContains) << "." << "" << QStringList{"3", "4", "5"};
        // Only "firefox" contains "fire" in any case, so row 1 drops.
        QTest::addRow("does not contain, any case") << 2 << FilterKind(TextMatch::notContains) << "FIRE" << ""
                                                    << QStringList{"0", "2", "3", "4", "5"};
        // "5.0" equals "5" by value, so row 5 is kept.
        QTest::addRow("=") << 0 << FilterKind(Comparison::equal) << "5.0" << "" << QStringList{"5"};
        // Not-equal keeps the "-" text cell (3). The ordering comparisons in the rows below drop
        // it.
        QTest::addRow("≠ keeps text cells") << 0 << FilterKind(Comparison::notEqual) << "5" << ""
                                            << QStringList{"0", "1", "2", "3", "4"};
        // Less than 5 keeps only 4.1 (1). "-" is not a value and is skipped.
        QTest::addRow("<") << 0 << FilterKind(Comparison::less) << "5" << "" << QStringList{"1"};
        QTest::addRow("≤") << 0 << FilterKind(Comparison::lessEqual) << "5" << "" << QStringList{"1", "5"};
        QTest::addRow("> skips text cells") << 0 << FilterKind(Comparison::greater) << "5" << "" << QStringList{"0", "2", "4"};
        QTest::addRow("≥") << 0 << FilterKind(Comparison::greaterEqual) << "23.5" << "" << QStringList{"0", "2", "4"};
        // Between 5 and 99.8 includes both bounds: 99.8 (0), 23.5 (2), 5 (5).
        QTest::addRow("between, bounds included") << 0 << FilterKind(Comparison::between) << "5" << "99.8"
                                                  << QStringList{"0", "2", "5"};
        // 3.7G (0), 1.2Gi (2) and 1024M (4) pass. Row 4 passes both this and the range up to 1G
        // below, so 1024M counts as equal to 1G.
        QTest::addRow("size ≥ 1G across suffixes") << 1 << FilterKind(Comparison::greaterEqual) << "1G" << ""
                                                   << QStringList{"0", "2", "4"};
        // Bounds given high first still mean 1K to 1G: 24M (1), 1024M (4), 512K (5).
        QTest::addRow("size between, bounds reversed") << 1 << FilterKind(Comparison::between) << "1G" << "1K"
                                                       << QStringList{"1", "4", "5"};
        // "h" is not a value, so COMMAND is compared as text: "bash" (3) and "firefox" (1) are
        // below "h".
        QTest::addRow("text compared as text") << 2 << FilterKind(Comparison::less) << "h" << "" << QStringList{"1", "3"};
    }
    void valueAndNotContainingFilters()
    {
        QFETCH(int, column);
        QFETCH(FilterKind, kind);
        QFETCH(QString, text);
        QFETCH(QString, upper);
        QFETCH(QStringList, expectedIds);
        ShownGrid grid(tableWithIds({"%CPU", "SIZE", "COMMAND"}, {{"99.8", "3.7G", "java"},
                                                                 {"4.1", "24M", "firefox"},
                                                                 {"23.5", "1.2Gi", "postgres"},
                                                                 {"-", "-", "bash"},
                                                                 {"100", "1024M", "xz"},
                                                                 {"5", "512K", "sshd"}}));
        // The fourth ColumnFilter member is the upper bound, used only by between and left empty
        // otherwise.
        QVERIFY(grid->setFilter(column, {kind, text, false, upper}));
        QCOMPARE(ids(*grid), expectedIds);
    }

    // The dialog offers the value comparisons; "between" asks for its second bound, and letter
    // case does not apply to them.
    void filterDialogValueComparisons()
    {
        ShownGrid grid(tableWithIds({"SIZE"}, {{"3.7G"}, {"24M"}, {"512K"}, {"-"}}));
        ColumnFilterDialog *dialog = grid->openFilterDialog(0);
        auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("filterKind"));
        auto *text = dialog->findChild<QLineEdit *>(QStringLiteral("filterText"));
        auto *upper = dialog->findChild<QLineEdit *>(QStringLiteral("filterUpper"));
        auto *matchCase = dialog->findChild<QCheckBox *>(QStringLiteral("matchCase"));
        QVERIFY(!upper->isVisible());
        // Choosing "Value between" shows the upper bound field and disables match case.
        kind->setCurrentIndex(kind->findText(QStringLiteral("Value between")));
        QVERIFY(upper->isVisible());
        QVERIFY(!matchCase->isEnabled());
        QTest::keyClicks(text, QStringLiteral("1M"));
        QTest::keyClicks(upper, QStringLiteral("4G"));
        QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
        // Between 1M and 4G keeps 3.7G (0) and 24M (1), and leaves out 512K and "-".
        QCOMPARE(ids(*grid), QStringList({"0", "1"}));
        QVERIFY(grid->model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString().contains(
            QStringLiteral("between \"1M\" and \"4G\"")));
        QTRY_VERIFY(!grid->findChild<ColumnFilterDialog *>());

        dialog = grid->openFilterDialog(0);
        // Reopening gives back the same filter, upper bound included.
        QCOMPARE(dialog->filter(), (ColumnFilter{Comparison::between, QStringLiteral("1M"), false, QStringLiteral("4G")}));
        kind = dialog->findChild<QComboBox *>(QStringLiteral("filterKind"));
        // Switching to "Value <" hides the upper field and clears its value from the filter.
        // Accepting with the text "1M" then keeps only 512K (2).
        kind->setCurrentIndex(kind->findText(QStringLiteral("Value <")));
        QVERIFY(!dialog->findChild<QLineEdit *>(QStringLiteral("filterUpper"))->isVisible());
        QCOMPARE(dialog->filter().upper, QString());
        dialog->accept();
        QCOMPARE(ids(*grid), QStringList({"2"}));
    }

    // Picking a comparison from the open list moves the focus on to the value; stepping through
    // the list on the closed box with the arrow keys leaves it there.
    void filterDialogMovesOnToTheValue_data()
    {
        QTest::addColumn<QString>("pick");
        QTest::addRow("value >") << "Value >";
        QTest::addRow("value between: its first bound") << "Value between";
        QTest::addRow("a text comparison") << "Ends with";
    }
    void filterDialogMovesOnToTheValue()
    {
        QFETCH(QString, pick);
        ShownGrid grid(tableWithIds({"SIZE"}, {{"3.7G"}, {"24M"}}));
        ColumnFilterDialog *dialog = grid->openFilterDialog(0);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        auto *kind = dialog->findChild<QComboBox *>(QStringLiteral("filterKind"));
        auto *text = dialog->findChild<QLineEdit *>(QStringLiteral("filterText"));
        // The dialog opens with the focus in the value field.
        QVERIFY(text->hasFocus());

        kind->setFocus();
        // Down on the closed box steps to the second entry and keeps the focus on the box.
        QTest::keyClick(kind, Qt::Key_Down);
        QCOMPARE(kind->currentIndex(), 1);
        QVERIFY2(kind->hasFocus(), "stepping on the closed box keeps the focus there");

        kind->showPopup();
        QAbstractItemView *list = kind->view();
        QTRY_VERIFY(list->isVisible());
        // The pick is made in the open list with Return. The popup closes and the focus moves to
        // the value field (the first bound for between).
        list->setCurrentIndex(kind->model()->index(kind->findText(pick), 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(kind->currentText(), pick);
        QTRY_VERIFY(text->hasFocus());
    }

    // A comparison the dialog cannot apply as it stands keeps it open with the error in it, the
    // field to mend focused and the rows as they were; once mended, OK applies it. A missing value
    // shows only after OK (not while it is being typed).
    void filterDialogRefusesUnusableValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("upper");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("field");
        // The texts that the dialog must show for each refused case.
        const QString noValue = QStringLiteral("Enter a value to compare with.");
        const QString bothEnds = QStringLiteral("Enter both ends of the range.");
        QTest::addRow("> without a value") << "Value >" << "" << "" << noValue << "filterText";
        QTest::addRow("= without a value") << "Value =" << "" << "" << noValue << "filterText";
        QTest::addRow("between without its upper bound") << "Value between" << "1M" << "" << bothEnds << "filterUpper";
        QTest::addRow("between without its lower bound") << "Value between" << "" << "4G" << bothEnds << "filterText";
        QTest::addRow("< with a word") << "Value <" << "big" << ""
                                       << "\"big\" is not a number, size, percentage, duration or address."
                                       << "filterText";
        QTest::addRow("between with a word for its upper bound")
            << "Value between" << "1M" << "lots" << "\"lots\" is not a number, size, percentage, duration or address."
            << "filterUpper";
        QTest::addRow("does not contain nothing") << "Does not contain" << "" << ""
                                                  << "Enter the text that the cells must not contain." << "filterText";
        // These apply at once.
        QTest::addRow("= with a word compares text") << "Value =" << "-" << "" << "" << "";
        QTest::addRow("equals nothing keeps blank cells") << "Equals" << "" << "" << "" << "";
        QTest::addRow("≥ with a size") << "Value ≥" << "1G" << "" << "" << "";
    }
    void filterDialogRefusesUnusableValues()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, upper);
        QFETCH(QString, error);
        QFETCH(QString, field);
        ShownGrid grid(tableWithIds({"SIZE"}, {{"3.7G"}, {"24M"}, {"512K"}, {"-"}}));
        ColumnFilterDialog *dialog = grid->openFilterDialog(0);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        auto *kinds = dialog->findChild<QComboBox *>(QStringLiteral("filterKind"));
        auto *errorLabel = dialog->findChild<QLabel *>(QStringLiteral("filterError"));
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        kinds->setCurrentIndex(kinds->findText(kind));
        QVERIFY(kinds->currentIndex() >= 0);
        // An empty data string types nothing, so a field left empty stays empty.
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("filterText")), text);
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("filterUpper")), upper);
        // While typing, no error shows and OK stays enabled. The check happens on OK.
        QVERIFY(!errorLabel->isVisible());
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        if (error.isEmpty()) {
            QTRY_VERIFY(!grid->findChild<ColumnFilterDialog *>());
            QVERIFY(grid->model()->filter(0).has_value());
            return;
        }

        QVERIFY(dialog->isVisible());
        QVERIFY(errorLabel->isVisible());
        // After OK the dialog stays open, shows the expected error, disables OK and reports
        // canApply false.
        QCOMPARE(errorLabel->text(), error);
        QVERIFY2(!ok->isEnabled(), "OK does nothing until the value is mended");
        QVERIFY(!dialog->canApply());
        auto *mend = dialog->findChild<QLineEdit *>(field);
        // The field named in the data row has the focus, no filter is set and the four rows stay
        // in table order.
        QVERIFY(mend->hasFocus());
        QVERIFY(!grid->model()->filter(0));
        QCOMPARE(ids(*grid), QStringList({"0", "1", "2", "3"}));
        // Enter, and accept() called straight, refuse it as well.
        QTest::keyClick(mend, Qt::Key_Return);
        dialog->accept();
        QVERIFY(dialog->isVisible());

        // "1M" is a size, so it mends every refused case. Editing hides the error and enables OK,
        // and OK then applies the filter.
        mend->selectAll();
        QTest::keyClicks(mend, QStringLiteral("1M"));
        QVERIFY(!errorLabel->isVisible());
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QTRY_VERIFY(!grid->findChild<ColumnFilterDialog *>());
        QVERIFY(grid->model()->filter(0).has_value());
    }

    // Ctrl+F opens the find field; it keeps the rows where a visible column contains the text
    // (any case, unless the text holds a capital), on top of the column filters; Esc clears it.
    void findAcrossVisibleColumns()
    {
        ShownGrid grid(tableWithIds({"NAME", "USER", "NOTE"}, {{"sshd", "root", ""},
                                                               {"cron", "ssh-user", ""},
                                                               {"SSH-tunnel", "bob", ""},
                                                               {"bash", "alice", "ssh"},
                                                               {"nginx", "www", ""}}));
        grid->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(grid.grid.get()));
        grid->mainView()->setFocus();
        QLineEdit *find = grid->findField();
        QVERIFY(!find->isVisible());
        // Ctrl+F on the view shows the find field and focuses it.
        QTest::keyClick(grid->mainView(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(find->isVisible());
        QVERIFY(find->hasFocus());

        // "ssh" in lower case matches in any case: sshd (0), ssh-user (1), SSH-tunnel (2) and the
        // NOTE "ssh" (3).
        QTest::keyClicks(find, QStringLiteral("ssh"));
        QCOMPARE(ids(*grid), QStringList({"0", "1", "2", "3"}));
        // The status line counts all rows, the rows shown and the selected rows.
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("5 rows · 4 shown · 0 selected"));
        QTest::keyClick(find, Qt::Key_Backspace);
        QTest::keyClick(find, Qt::Key_Backspace);
        QTest::keyClicks(find, QStringLiteral("SH")); // "sSH": a capital makes case count
        // No cell contains "sSH" in that exact case.
        QCOMPARE(ids(*grid), QStringList());
        find->setText(QStringLiteral("SSH"));
        QCOMPARE(ids(*grid), QStringList({"2"}));
        find->setText(QStringLiteral("ssh"));
        // With NOTE hidden, row 3's "ssh" is no longer searched.
        QVERIFY(grid->setColumnHidden(2, true)); // a hidden column is not searched
        QCOMPARE(ids(*grid), QStringList({"0", "1", "2"}));
        // The column filter applies on top of the find: row 2's USER is "bob", so it drops.
        QVERIFY(grid->setFilter(1, {TextMatch::notContains, QStringLiteral("bob"), false}));
        QCOMPARE(ids(*grid), QStringList({"0", "1"}));

        // Escape hides and clears the find and returns focus to the view. The USER filter alone
        // keeps 0, 1, 3, 4.
        QTest::keyClick(find, Qt::Key_Escape);
        QVERIFY(!find->isVisible());
        QVERIFY(find->text().isEmpty());
        QVERIFY(grid->mainView()->hasFocus());
        QCOMPARE(ids(*grid), QStringList({"0", "1", "3", "4"}));
    }

    // The status line follows sorting, filters, find and the selection; a row with several
    // selected cells counts once.
    void statusLineCounts()
    {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < 12345; ++r)
            rows.push_back({"n" + std::to_string(r % 100), r % 10 == 0 ? "ten" : "other"});
        ShownGrid grid(tableWithIds({"N", "KIND"}, rows));
        QLabel *status = grid->statusLine();
        // Counts are written with group separators.
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 12,345 shown · 0 selected"));
        QVERIFY(grid->setFilter(1, {TextMatch::equals, QStringLiteral("ten"), false}));
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 1,235 shown · 0 selected"));
        select(*grid, 0, 0, 2, 0);
        // The two ranges cover rows 0 to 3, so four rows are selected even though rows 1 and 2 are
        // picked twice.
        select(*grid, 1, 1, 3, 1); // rows 1 and 2 again, in another column
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 1,235 shown · 4 selected"));
        // A value sort keeps the four selected rows and their count.
        grid->sortByColumn(0, Qt::DescendingOrder, SortKind::value);
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 1,235 shown · 4 selected"));
        grid->selectionModel()->clearSelection();
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 1,235 shown · 0 selected"));
        grid->showFind();
        // Filtered rows have N in n0, n10, …, n90, so "n9" matches only n90. That is every
        // hundredth row from 90 to 12290: (12290 − 90) / 100 + 1 = 123.
        grid->findField()->setText(QStringLiteral("n9")); // only "n90" passes the filter
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 123 shown · 0 selected"));
        grid->mainView()->selectAll();
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 123 shown · 123 selected"));
        // Closing the find shows the 1,235 filtered rows again, and the 123 rows selected before
        // stay selected.
        grid->closeFind(); // the selected rows stay selected among the others
        QCOMPARE(status->text(), QStringLiteral("12,345 rows · 1,235 shown · 123 selected"));
    }

    void selectedRowsCountFromRanges_data()
    {
        // Each inner list is top, left, bottom, right in model coordinates.
        QTest::addColumn<QList<QList<int>>>("ranges"); // top, left, bottom, right
        QTest::addColumn<qulonglong>("expected");
        QTest::addRow("none") << QList<QList<int>>{} << 0ull;
        QTest::addRow("one cell") << QList<QList<int>>{{5, 1, 5, 1}} << 1ull;
        QTest::addRow("all of ten million rows") << QList<QList<int>>{{0, 0, 9'999'999, 2}} << 10'000'000ull;
        QTest::addRow("one row's cells picked one by one") << QList<QList<int>>{{7, 0, 7, 0}, {7, 2, 7, 2}, {7, 1, 7, 1}}
                                                          << 1ull;
        // Rows 100 to 199, 150 to 249, 120 to 130 and 250 join into 100 to 250, which is 151 rows,
        // plus 0 to 9, which is 10 rows: 161 in all.
        QTest::addRow("overlapping, nested and adjacent")
            << QList<QList<int>>{{100, 0, 199, 0}, {150, 1, 249, 1}, {120, 2, 130, 2}, {250, 0, 250, 0}, {0, 2, 9, 2}}
            << 161ull;
    }
    void selectedRowsCountFromRanges()
    {
        QFETCH(QList<QList<int>>, ranges);
        QFETCH(qulonglong, expected);
        // A model of ten million empty rows: counting must not depend on the number of rows.
        struct Rows : QAbstractTableModel {
            // Every top-level index is valid, with three columns and no data, which is enough to
            // build selection ranges.
            int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 10'000'000; }
            int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 3; }
            QVariant data(const QModelIndex &, int) const override { return {}; }
        } model;
        QItemSelection selection;
        for (const QList<int> &r : ranges)
            selection.append(QItemSelectionRange(model.index(r[0], r[1]), model.index(r[2], r[3])));
        // selectedRowCount works from the ranges alone. Per the data, ten million rows in one
        // range count as 10,000,000.
        QCOMPARE(qulonglong(selectedRowCount(selection)), expected);
    }

    // The same steps, first on a model that orders at once and then on one that orders on
    // workers, without waiting between steps: the same rows in the same order, with one busy
    // period and one layout change however many requests superseded each other.
    void backgroundOrderEqualsImmediateOrder_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addRow("sort ascending") << "sort 1 asc";
        QTest::addRow("sort descending") << "sort 1 desc";
        QTest::addRow("restore the table's order") << "sort 0 asc; sort -1 asc";
        QTest::addRow("contains, any case") << "filter 0 contains ALPHA";
        QTest::addRow("contains, non-ASCII, any case") << "filter 0 contains äR";
        QTest::addRow("equals, match case") << "filter 0 equals alpha case";
        QTest::addRow("starts with") << "filter 1 starts /usr/lib/systemd/systemd-j";
        QTest::addRow("ends with") << "filter 1 ends 7";
        // Rows of column B that start with a or k and end in a digit, in any case since no fifth
        // word is given.
        QTest::addRow("regular expression") << "filter 1 regex ^[ak].*\\d$";
        QTest::addRow("filters and sort combined") << "filter 2 equals 3; sort 0 desc; filter 0 contains a";
        QTest::addRow("sort superseded by the other direction") << "sort 1 asc; sort 1 desc";
        QTest::addRow("sort superseded by a filter") << "sort 0 asc; filter 1 contains 5";
        QTest::addRow("sort superseded by clearing it") << "sort 0 desc; sort -1 asc";
        QTest::addRow("filter superseded by its reset") << "filter 0 contains a; resetAll";
        // Edits name a source row, so the edit targets whichever model row shows source row 7 at
        // that moment.
        QTest::addRow("edit moves on the next sort") << "edit 7 0 ~last; sort 0 asc";
        QTest::addRow("edit after a pending sort stays put") << "sort 0 asc; edit 7 0 ~last";
        QTest::addRow("edit after a superseded sort moves") << "sort 0 asc; edit 7 0 ~last; filter 2 contains 1";
        QTest::addRow("value sort ascending") << "vsort 1 asc";
        QTest::addRow("value sort descending") << "vsort 2 desc";
        QTest::addRow("text sort superseded by value sort") << "sort 2 asc; vsort 2 asc";
        // C holds "0" to "12", so vgt 4 and vle 11 keep values 5 to 11, and A must also not
        // contain "l".
        QTest::addRow("value filters and does not contain") << "filter 2 vgt 4; filter 2 vle 11; filter 0 notcontains l";
        QTest::addRow("find, any case") << "find ALPHA; find alpha";
        QTest::addRow("find with a capital, with a filter and a sort") << "find Alpha; filter 2 vgt 6; vsort 2 desc";
    }

    void backgroundOrderEqualsImmediateOrder()
    {
        QFETCH(QString, steps);
        const auto table = mixedTable(3000);

        DataGridModel now(table);
        // With a threshold of the largest size_t, this model orders at once and never reports
        // busy.
        now.setBackgroundRows(std::numeric_limits<std::size_t>::max());
        QSignalSpy nowBusy(&now, &DataGridModel::busyChanged);
        applySteps(now, steps);
        QCOMPARE(nowBusy.count(), 0);

        DataGridModel later(table);
        QAbstractItemModelTester tester(&later, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // A threshold of 0 sends every request to the workers.
        later.setBackgroundRows(0);
        QSignalSpy busy(&later, &DataGridModel::busyChanged);
        QSignalSpy layouts(&later, &QAbstractItemModel::layoutChanged);
        applySteps(later, steps);
        // The order right after the steps is the old one, since no result has arrived yet.
        const QList<std::uint32_t> before = sourceRows(later);
        QVERIFY(later.isBusy());
        // No layout change happens until the result lands.
        QCOMPARE(layouts.count(), 0);
        // The wait is 30 seconds, for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(!later.isBusy(), 30000);
        // However many steps superseded each other, busy turns true once and false once, and one
        // layoutChanged delivers the final order.
        QCOMPARE(busy.count(), 2);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
        QCOMPARE(layouts.count(), 1);

        QCOMPARE(sourceRows(later), sourceRows(now));
        QCOMPARE(later.sortColumn(), now.sortColumn());
        QCOMPARE(later.sortOrder(), now.sortOrder());
        // Scripts that start with a sort and contain no "-" (which would mean a restore to column
        // -1) must change the order, so the arrival of a result is seen as a change.
        if (steps.startsWith(u's') && !steps.contains(u'-'))
            QVERIFY2(sourceRows(later) != before, "the order changed only when the result arrived");
        // A dropped result leaves nothing behind: the next step starts from the order shown.
        applySteps(now, QStringLiteral("sort 2 desc"));
        applySteps(later, QStringLiteral("sort 2 desc"));
        QTRY_VERIFY_WITH_TIMEOUT(!later.isBusy(), 30000);
        QCOMPARE(sourceRows(later), sourceRows(now));
    }

    // While the workers sort, the grid shows its busy bar and keeps taking keys on the old
    // order; the current cell then follows its row into the new order.
    void keysWorkWhileSortingInTheBackground()
    {
        ShownGrid grid(mixedTable(2000));
        grid->model()->setBackgroundRows(0);
        DataGridView *view = grid->mainView();
        view->setFocus();
        // The current cell starts at row 0. The sort goes to the workers because the threshold is
        // 0.
        view->setCurrentIndex(grid->model()->index(0, 0));
        grid->sortByColumn(1, Qt::DescendingOrder);
        QVERIFY(grid->isBusy());
        QVERIFY(grid->busyBar()->isVisible());
        // The busy bar sits at the grid's bottom edge while busy.
        QCOMPARE(grid->busyBar()->geometry().bottom(), grid->rect().bottom());
        // Keys act on the old order while the sort runs. Down moves the current cell to row 1, and
        // the test records that row's source row.
        QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), 1);
        const std::uint32_t current = grid->model()->sourceRow(1);
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 30000);
        QVERIFY(!grid->busyBar()->isVisible());
        // After the result arrives, the current cell is on the same source row in its new place,
        // and the header shows the sort on column 1.
        QCOMPARE(grid->model()->sourceRow(view->currentIndex().row()), current);
        QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), 1);
    }

    // A table at the default size goes to the workers and comes back sorted.
    void largeTableSortsInTheBackground()
    {
        // A table of exactly kDefaultBackgroundRows rows is large enough for the default threshold
        // to use the workers.
        ShownGrid grid(mixedTable(DataGridModel::kDefaultBackgroundRows));
        // The first paint may still have fills of Qt's own on that pool: let them end first.
        QThreadPool::globalInstance()->waitForDone();
        grid->sortByColumn(1, Qt::AscendingOrder);
        QVERIFY(grid->isBusy());
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0); // Qt's painting needs that pool
        QTRY_VERIFY_WITH_TIMEOUT(!grid->isBusy(), 60000);
        const DataGridModel *model = grid->model();
        for (int r = 1; r < model->rowCount(); ++r) {
            // The order must be ascending by compareText, with ties ordered by ascending source
            // row, so the sort keeps table order for equal texts.
            const int order = compareText(model->text(r - 1, 1), model->text(r, 1));
            if (order > 0 || (order == 0 && model->sourceRow(r - 1) > model->sourceRow(r)))
                QFAIL(qPrintable(QStringLiteral("rows %1 and %2 out of order").arg(r - 1).arg(r)));
        }
    }

    // A table larger than one step reaches the views in steps after the first paint; the status
    // line, the order and the rows handed out count every row from the start.
    void largeTableReachesTheViewsInSteps()
    {
        const std::size_t step = DataGridModel::kRevealRows;
        // Two whole steps plus 7 rows, so revealing takes two more insertions after the first
        // step.
        const std::size_t total = 2 * step + 7;
        DataGridModel model(numberedTable(total));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QCOMPARE(std::size_t(model.rowCount()), step);
        // viewRowCount and viewRows already cover every row while rowCount reports only the first
        // step.
        QCOMPARE(model.viewRowCount(), total);
        QVERIFY(model.isRevealing());
        QCOMPARE(model.viewRows().size(), total);
        QCOMPARE(model.viewRows().back(), std::uint32_t(total - 1));
        QTRY_VERIFY(!model.isRevealing());
        QCOMPARE(std::size_t(model.rowCount()), total);
        QCOMPARE(inserted.count(), 2);
        // The first insertion starts at row step. The second ends at the last row, total − 1, so
        // together they add the remaining step + 7 rows.
        QCOMPARE(inserted.at(0).at(1).toInt(), int(step));
        QCOMPARE(inserted.at(1).at(2).toInt(), int(total - 1));
        QCOMPARE(model.text(int(total - 1), 0), std::to_string(total - 1));
    }

    // An order that arrives while rows are still being revealed keeps the rows the views know and
    // reveals the rest of the new order; a short result is whole at once.
    void orderAppliedWhileRevealing()
    {
        const std::size_t step = DataGridModel::kRevealRows;
        const std::size_t total = 2 * step + 7;
        DataGridModel model(numberedTable(total));
        model.setBackgroundRows(std::numeric_limits<std::size_t>::max());
        // A value sort descending applies at once because the threshold is the largest size_t.
        // Revealing then continues in the new order, first row total − 1.
        model.sort(0, Qt::DescendingOrder, SortKind::value);
        QCOMPARE(std::size_t(model.rowCount()), step);
        QCOMPARE(model.sourceRow(0), std::uint32_t(total - 1));
        QTRY_VERIFY(!model.isRevealing());
        QCOMPARE(std::size_t(model.rowCount()), total);
        QCOMPARE(model.sourceRow(int(total - 1)), 0u);

        QVERIFY(model.setFilter(0, {TextMatch::endsWith, QStringLiteral("00000"), false}));
        // Only a few rows end in "00000", so the result fits in one step and no revealing is
        // needed.
        QCOMPARE(model.rowCount(), 5); // 500000 down to 100000
        QVERIFY(!model.isRevealing());
        model.resetFilter(0);
        // Resetting brings back the full order, first step only, and the rest is revealed again.
        QCOMPARE(std::size_t(model.rowCount()), step);
        QTRY_COMPARE(std::size_t(model.rowCount()), total);
    }

    // Select all and Ctrl+End reach rows the view has not been told of yet (nothing here lets the
    // event loop run, so the steps do not come in between).
    void selectAllAndEndReachEveryRow()
    {
        const std::size_t total = DataGridModel::kRevealRows + 3;
        // The English locale formats the count with commas, matching the status line.
        const QString rows = QLocale(QLocale::English).toString(qulonglong(total));
        DataGrid grid(numberedTable(total));
        grid.resize(700, 400);
        QVERIFY(grid.model()->isRevealing());
        QCOMPARE(grid.statusLine()->text(), QStringLiteral("%1 rows · %1 shown · 0 selected").arg(rows));
        // Select all counts every row, including rows not yet inserted into the view.
        grid.mainView()->selectAll();
        QCOMPARE(grid.statusLine()->text(), QStringLiteral("%1 rows · %1 shown · %1 selected").arg(rows));

        DataGrid again(numberedTable(total));
        again.resize(700, 400);
        QVERIFY(again.model()->isRevealing());
        DataGridView *view = again.mainView();
        view->setCurrentIndex(again.model()->index(0, 0));
        // Ctrl+End reaches the table's last row even though the view had only been told of the
        // first step.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(std::size_t(view->currentIndex().row()), total - 1);
    }

    // On a table larger than the views' window, the grid's bar spans every row and the window
    // follows it; row numbers and texts are those of the whole order.
    void windowFollowsTheScrollBar_data()
    {
        QTest::addColumn<int>("to");        // the bar's value; -1 for its maximum
        QTest::addColumn<int>("top");       // the view row then at the top; -1 for the last at the bottom
        QTest::addColumn<qulonglong>("start");
        // The window starts half a window before the bar's value, clamped at both ends: 5000 − 500
        // = 4500, 1200 − 500 = 700, 300 − 500 clamps to 0, and the end gives 10000 − 1000 = 9000.
        QTest::newRow("middle") << 5000 << 5000 << 4500ull;
        QTest::newRow("end") << -1 << -1 << 9000ull;
        QTest::newRow("inside the first window") << 300 << 300 << 0ull;
        QTest::newRow("just past the first window") << 1200 << 1200 << 700ull;
    }
    void windowFollowsTheScrollBar()
    {
        QFETCH(int, to);
        QFETCH(int, top);
        QFETCH(qulonglong, start);
        ShownGrid grid(numberedTable(10'000));
        DataGridModel *model = grid->model();
        // A 1000-row window over 10,000 rows, so the grid's own bar, not the view's, spans the
        // table.
        model->setWindowRows(1000);
        QCoreApplication::processEvents();
        QScrollBar *bar = grid->verticalScrollBar();
        const int visible = grid->mainView()->verticalScrollBar()->pageStep();
        QCOMPARE(model->rowCount(), 1000);
        // The grid's bar runs over the whole table less the part that the view's own bar cannot
        // scroll.
        QCOMPARE(bar->maximum(), 10'000 - (1000 - grid->mainView()->verticalScrollBar()->maximum()));
        QVERIFY(bar->isVisible());

        bar->setValue(to < 0 ? bar->maximum() : to);
        QCoreApplication::processEvents();
        QCOMPARE(qulonglong(model->windowStart()), start);
        DataGridView *view = grid->mainView();
        int row = view->rowAt(0);
        // At the bar's maximum the view's bottom row shows the table's last row, 9999.
        if (top < 0) { // the last row sits at the bottom
            top = 9999;
            row = view->rowAt(view->viewport()->height() - 1);
        }
        QCOMPARE(model->index(row, 0).data().toString(), QString::number(top));
        // Vertical header numbers count from 1 over the whole order, not from the window.
        QCOMPARE(model->headerData(row, Qt::Vertical).toULongLong(), qulonglong(top) + 1);
        // The window start plus the view's own bar value equals the grid bar's value.
        QCOMPARE(qulonglong(model->windowStart()) + view->verticalScrollBar()->value(), qulonglong(bar->value()));
        QVERIFY(visible > 0);
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 0 selected"));
        // The snapshot holds all 10,000 rows, not just the window.
        QCOMPARE(grid->snapshot()->rows.size(), std::size_t(10'000));
    }

    // The selection and the current cell stay with their rows while the window moves away and
    // back; select all takes every row; a click starts a new selection.
    void selectionOutlivesTheWindow()
    {
        ShownGrid grid(numberedTable(10'000));
        DataGridModel *model = grid->model();
        model->setWindowRows(1000);
        QCoreApplication::processEvents();
        DataGridView *view = grid->mainView();
        view->setCurrentIndex(model->index(12, 0));
        // Rows 10 to 19 are selected and row 12 is current, all in the first window.
        select(*grid, 10, 0, 19, 0, QItemSelectionModel::ClearAndSelect);
        const QString tenRows = QStringLiteral("10\n11\n12\n13\n14\n15\n16\n17\n18\n19");

        grid->verticalScrollBar()->setValue(5000);
        QVERIFY(model->windowStart() > 19);
        // Once the window has moved past them, the current cell has no index in the window, but
        // the selection still counts 10 rows and copies their text.
        QVERIFY(!view->currentIndex().isValid());
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 10 selected"));
        QCOMPARE(grid->selectedText(), tenRows);
        // Model row 0 is now the window's first row, table row windowStart(). It is added to the
        // selection and noted for the copy check.
        select(*grid, 0, 0, 0, 0); // one row more, in the window
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 11 selected"));
        const QString added = QString::number(model->windowStart());

        grid->verticalScrollBar()->setValue(0);
        QCOMPARE(model->windowStart(), std::size_t(0));
        QCOMPARE(view->currentIndex(), model->index(12, 0));
        QVERIFY(grid->selectionModel()->isSelected(model->index(10, 0)));
        QVERIFY(grid->selectionModel()->isSelected(model->index(19, 0)));
        QVERIFY(!grid->selectionModel()->isSelected(model->index(20, 0)));
        // Copied lines follow table order: the ten rows, then the row added from the far window.
        QCOMPARE(grid->selectedText(), tenRows + QLatin1Char('\n') + added);

        view->selectAll();
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 10,000 selected"));
        // Select all covers 10,000 rows and stays at 10,000 when the window moves to the end. The
        // copy gives every row from "0" to "9999".
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 10,000 selected"));
        const QStringList lines = grid->selectedText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 10'000);
        QCOMPARE(lines.front(), QStringLiteral("0"));
        QCOMPARE(lines.back(), QStringLiteral("9999"));

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model->index(3, 0)).center());
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 1 selected"));
        // A plain click replaces the whole selection with its one row, table row windowStart() +
        // 3.
        QCOMPARE(grid->selectedText(), QString::number(model->windowStart() + 3));
    }

    // The keys walk past the window's edge, and Ctrl+End and Ctrl+Home reach the table's ends.
    void keysCrossTheWindow()
    {
        ShownGrid grid(numberedTable(1000));
        DataGridModel *model = grid->model();
        model->setWindowRows(100);
        QCoreApplication::processEvents();
        DataGridView *view = grid->mainView();
        view->setFocus();
        view->setCurrentIndex(model->index(0, 0));
        // Three hundred Down presses cross the 100-row window. The current cell reaches table row
        // 300 and stays in sight.
        for (int i = 0; i < 300; ++i)
            QTest::keyClick(view, Qt::Key_Down);
        QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("300"));
        QVERIFY(model->windowStart() > 0);
        QVERIFY(view->visualRect(view->currentIndex()).intersects(view->viewport()->rect()));
        for (int i = 0; i < 300; ++i)
            QTest::keyClick(view, Qt::Key_Up);
        QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("0"));

        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("999"));
        // Ctrl+End puts the window at 1000 − 100 = 900 and the grid bar at its maximum. Ctrl+Home
        // brings the window back to 0.
        QCOMPARE(model->windowStart(), std::size_t(900));
        QCOMPARE(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum());
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("0"));
        QCOMPARE(model->windowStart(), std::size_t(0));
    }

    // A frozen pane shows the same rows as the middle while the window moves under both.
    void frozenPaneFollowsTheWindow()
    {
        std::vector<std::vector<std::string>> rows(5000);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = {"a" + std::to_string(i)};
        ShownGrid grid(tableWithIds({"A"}, rows));
        DataGridModel *model = grid->model();
        model->setWindowRows(500);
        // Column 1, ID, is frozen to the start, so the test compares the IDs in the pane against
        // the window's rows.
        grid->freezeColumn(1, DataGrid::Freeze::start);
        QCoreApplication::processEvents();
        for (const int to : {3000, 4990, 10}) {
            // 4990 is clamped to the bar's maximum. The last value, 10, brings the window back
            // near the start.
            grid->verticalScrollBar()->setValue(std::min(to, grid->verticalScrollBar()->maximum()));
            QCoreApplication::processEvents();
            const int top = grid->mainView()->rowAt(0);
            QCOMPARE(grid->startView()->rowAt(0), top);
            QCOMPARE(grid->startView()->verticalScrollBar()->value(), grid->mainView()->verticalScrollBar()->value());
            // The frozen pane's top row holds the ID windowStart() + top, the same table row as
            // the middle.
            QCOMPARE(model->index(top, 1).data().toString(), QString::number(model->windowStart() + std::size_t(top)));
        }
        QVERIFY(model->windowStart() < 10);
    }

    // A sort or filter keeps the window's place as far as the new count allows; a result that
    // fits in the window has no window to move.
    void orderKeepsTheWindowsPlace()
    {
        ShownGrid grid(numberedTable(10'000));
        DataGridModel *model = grid->model();
        model->setWindowRows(1000);
        grid->verticalScrollBar()->setValue(5000);
        const std::size_t start = model->windowStart();
        // Model row 0 at this window is selected. Scrolling back to 0 still counts the one row.
        select(*grid, 0, 0, 0, 0, QItemSelectionModel::ClearAndSelect);
        grid->verticalScrollBar()->setValue(0);
        QCOMPARE(grid->statusLine()->text(), QStringLiteral("10,000 rows · 10,000 shown · 1 selected"));

        grid->verticalScrollBar()->setValue(5000);
        grid->sortByColumn(0, Qt::DescendingOrder, SortKind::value);
        // The descending value sort keeps the window's start. Its first row is then 9999 − start,
        // numbered start + 1.
        QCOMPARE(model->windowStart(), start);
        QCOMPARE(model->text(0, 0), std::to_string(9999 - start));
        QCOMPARE(model->headerData(0, Qt::Vertical).toULongLong(), qulonglong(start) + 1);

        QVERIFY(grid->setFilter(0, {TextMatch::endsWith, QStringLiteral("00"), false}));
        // Numbers ending in "00" are 100 to 9900, which is 99 rows. That fits in the window, so
        // the window start is 0 and the grid bar matches the view's.
        QCOMPARE(model->rowCount(), 99);
        QCOMPARE(model->windowStart(), std::size_t(0));
        QVERIFY(!model->isWindowed());
        QCoreApplication::processEvents();
        QCOMPARE(grid->verticalScrollBar()->maximum(), grid->mainView()->verticalScrollBar()->maximum());
        QCOMPARE(model->text(0, 0), std::string("9900"));
        grid->resetAllFilters();
        // Resetting filters brings back a 1000-row window, at start 0 because the filtered result
        // had no window. Its first row is 9999.
        QCOMPARE(model->rowCount(), 1000);
        QCOMPARE(model->text(0, 0), std::string("9999"));
    }

    // A new run replaces the grid, possibly while its rows are being sorted: the workers finish
    // on their own copies and nothing arrives at the new grid.
    void gridReplacedWhileSorting()
    {
        const auto table = mixedTable(5000);
        // The first grid is held through unique_ptr so it can be destroyed while its workers are
        // still busy.
        auto first = std::make_unique<ShownGrid>(table);
        (*first)->model()->setBackgroundRows(0);
        (*first)->model()->setData((*first)->model()->index(3, 1), QStringLiteral("edited"));
        (*first)->sortByColumn(1, Qt::AscendingOrder);
        (*first)->setFilter(0, {TextMatch::regularExpression, QStringLiteral("a"), false});
        QVERIFY((*first)->isBusy());
        // Destroying the grid while a sort and filter are pending must not reach the second grid.
        first.reset();
        ShownGrid second(mixedTable(10));
        second->model()->setBackgroundRows(0);
        QSignalSpy layouts(second->model(), &QAbstractItemModel::layoutChanged);
        // Waits for the work pool to run out, then lets queued events arrive. The second grid must
        // see no layout change, must not be busy, and must keep its 10 rows.
        workPool().waitUntilIdle();
        QCoreApplication::processEvents();
        QCOMPARE(layouts.count(), 0);
        QVERIFY(!second->isBusy());
        QCOMPARE(second->model()->rowCount(), 10);
    }
};

// QTEST_MAIN creates the application and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DataGridTest)
#include "data_grid_test.moc"
