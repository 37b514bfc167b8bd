// Rows compared by key from one run's table to the next, on tables that the real parsers build.

#include "services/parser/aligned_reader.h"
#include "services/change_marks.h"
#include "services/parser_factory.h"
#include "services/row_keys.h"
#include "services/table_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string parserFixture(const std::string &relativePath)
{
    const std::string path = std::string(QUORLEN_PARSER_FIXTURES) + "/" + relativePath;
    // Binary mode keeps the fixture's bytes as they are, so the parsers see its own line endings.
    // The EXPECT is not fatal: the test goes on, and the caller's check that the parsed table is
    // not empty stops that case.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A changed row as the test reads it: its row in the new table, in the old one, and the names
// of its changed columns.
using Changed = std::tuple<std::uint32_t, std::uint32_t, std::vector<std::string>>;

// Turns the result into tuples the cases can compare. For each changed row i it asks
// cellChanged(i, c) over every column of the union that columns() gives, so a column held by only
// one of the two tables can still be named.
std::vector<Changed> changedRows(const TableChanges &changes)
{
    std::vector<Changed> out;
    for (std::size_t i = 0; i < changes.changed().size(); ++i) {
        std::vector<std::string> columns;
        for (std::size_t c = 0; c < changes.columns().size(); ++c) {
            if (changes.cellChanged(i, c))
                columns.push_back(changes.columns()[c]);
        }
        // row indexes the new table and before the old one, matching the tuple's order.
        out.emplace_back(changes.changed()[i].row, changes.changed()[i].before, columns);
    }
    return out;
}

// One comparison scenario: both texts go through the same parser, and the result must match every
// expected list exactly and in order.
struct Case {
    const char *name;
    const char *commandLine; // parses both outputs
    std::string before;
    std::string after;
    RowKey key;
    // Rows of the new table, ascending.
    std::vector<std::uint32_t> added;
    // Rows of the old table, ascending.
    std::vector<std::uint32_t> removed;
    // Changed rows in new-table order, each with its changed columns in the union's order.
    std::vector<Changed> changed;
    // Number of keys held by more than one row of the new table. The case where a key stops
    // repeating keeps 0, because its repeat is only in the old table.
    std::size_t repeatedKeys = 0;
};

// Keys on PID alone with the flag off: rows with equal PIDs pair by their order among themselves,
// and a PID held twice in the new table counts as repeated.
const RowKey kPid{{"PID"}, false};
// No columns with the flag set, so rows pair by place alone. As the vmstat and Server cases show,
// a set flag also counts no key as repeated.
const RowKey kPosition{{}, true};

// In the second case, new row 0 (PID 30) pairs with old row 2 and differs in %CPU and CMD. New row
// 2 (PID 77) has no partner and is added, and old row 1 (PID 2) has none and is removed. In the
// third case, the new table's second PID 5 finds no second 5 in the old one, so it is added. When
// the key column K is absent from the old table, its row's key is empty and matches neither k nor
// j.
const Case cases[] = {
    {"rows that only moved are no change", "ps aux",
     "USER PID CMD\nroot 1 init\nroot 2 kthreadd\nwww 30 nginx\n",
     "USER PID CMD\nwww 30 nginx\nroot 1 init\nroot 2 kthreadd\n", kPid, {}, {}, {}},
    {"added, removed and changed rows; changed cells named", "ps aux",
     "USER PID %CPU CMD\nroot 1 0.0 init\nroot 2 0.0 kthreadd\nwww 30 1.5 nginx\n",
     "USER PID %CPU CMD\nwww 30 2.5 nginx -g\nroot 1 0.0 init\nroot 77 0.1 bash\n", kPid,
     {2}, {1}, {Changed{0, 2, {"%CPU", "CMD"}}}},
    {"a key held twice pairs its rows in order: the extra one is added", "ps aux",
     "USER PID CMD\nroot 1 init\nroot 5 a\n", "USER PID CMD\nroot 5 a\nroot 1 init\nroot 5 b\n", kPid,
     {2}, {}, {}, 1},
    {"a key held twice pairs its rows in order: the second one changed", "ps aux",
     "USER PID CMD\nroot 5 a\nroot 5 b\nroot 6 c\nroot 6 c\n", "USER PID CMD\nroot 5 a\nroot 5 x\nroot 6 c\nroot 6 c\n",
     kPid, {}, {}, {Changed{1, 1, {"CMD"}}}, 2},
    {"a key no longer repeated: the later occurrence is removed", "ps aux",
     "USER PID CMD\nroot 5 a\nroot 5 b\n", "USER PID CMD\nroot 5 b\n", kPid, {}, {1}, {Changed{0, 0, {"CMD"}}}},
    {"position keys pair rows by place (vmstat samples)", "vmstat 1",
     "procs -----memory-----\n r  b   free\n 1  0   900\n 2  0   800\n",
     "procs -----memory-----\n r  b   free\n 1  0   900\n 3  0   700\n 1  1   100\n", kPosition,
     {2}, {}, {Changed{1, 1, {"r", "free"}}}},
    {"position keys with a column count places among equal key cells", "generic",
     "Server n\nweb1 1\nweb2 1\nweb1 2\n", "Server n\nweb2 1\nweb1 1\nweb1 3\n", RowKey{{"Server"}, true},
     {}, {}, {Changed{2, 2, {"n"}}}},
    {"a column that appears changes the rows that have a value in it", "ps aux",
     "USER PID\nroot 1\nroot 2\n", "USER PID TTY\nroot 1 pts/0\nroot 2\n", kPid,
     {}, {}, {Changed{0, 0, {"TTY"}}}},
    {"a column that goes counts as empty in the new table", "ps aux",
     "USER PID TTY\nroot 1 pts/0\nroot 2\n", "USER PID\nroot 2\nroot 1\n", kPid,
     {}, {}, {Changed{1, 0, {"TTY"}}}},
    {"a key column that one table lacks is empty there", "generic", "A B\n1 x\n", "A K B\n1 k x\n1 j y\n",
     RowKey{{"K"}, false}, {0, 1}, {0}, {}},
    {"every row added to an empty table", "ps aux", "", "USER PID\nroot 1\nroot 2\n", kPid, {0, 1}, {}, {}},
    {"every row removed into an empty table", "ps aux", "USER PID\nroot 1\nroot 2\n", "USER PID\n", kPid,
     {}, {0, 1}, {}},
    {"two empty tables", "ps aux", "", "", kPid, {}, {}, {}},
    {"a key of two columns: an interface's other address is another row", "ip a",
     "1: lo: <LOOPBACK>\n    inet 127.0.0.1/8 scope host lo\n2: eth0: <UP>\n    inet 10.0.0.5/24 scope global eth0\n",
     "1: lo: <LOOPBACK>\n    inet 127.0.0.1/8 scope host lo\n2: eth0: <UP>\n    inet 10.0.0.9/24 scope global eth0\n",
     RowKey{{"Interface", "IP Address"}, false}, {1}, {1}, {}},
};

// For each case, parses both texts with the case's command, compares them under its key, checks
// the four results, and then checks the per-row lookups against the same lists.
TEST(TableChanges, cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedTable before = ParserFactory::parse(c.commandLine, c.before);
        const ParsedTable after = ParserFactory::parse(c.commandLine, c.after);
        const TableChanges changes = TableChanges::compare(before, after, c.key);
        EXPECT_EQ(changes.added(), c.added);
        EXPECT_EQ(changes.removed(), c.removed);
        EXPECT_EQ(changedRows(changes), c.changed);
        EXPECT_EQ(changes.repeatedKeys(), c.repeatedKeys);
        // Each new row is exactly one of unchanged, changed or added, so the three counts must add
        // up to the new table's rows.
        EXPECT_EQ(changes.unchangedRows() + changes.changed().size() + changes.added().size(), after.rowCount());
        // isAdded and changedIndex are per-row views of the same result: a row is added only if
        // listed, and changedIndex gives npos exactly for rows absent from the changed list.
        for (std::uint32_t row = 0; row < after.rowCount(); ++row) {
            EXPECT_EQ(changes.isAdded(row), std::ranges::count(c.added, row) == 1);
            const std::size_t index = changes.changedIndex(row);
            EXPECT_EQ(index == TableChanges::npos,
                      std::ranges::none_of(c.changed, [row](const Changed &x) { return std::get<0>(x) == row; }));
        }
    }
}

// The union takes the new table's order first (B, NEW, A), then the columns only the old table has
// (GONE). beforeColumn and afterColumn map a union position to each table's column: B is column 2
// of the old table, NEW has none there, and GONE has none in the new table. The one row pairs on
// A=1. NEW and GONE each compare a value with an absent cell, which counts as empty, so both
// change and changedCells is 2.
TEST(TableChanges, unionOfColumnsKeepsTheNewOrderThenTheOldOnes)
{
    const ParsedTable before = ParserFactory::parse("generic", "A GONE B\n1 2 3\n");
    const ParsedTable after = ParserFactory::parse("generic", "B NEW A\n3 4 1\n");
    const TableChanges changes = TableChanges::compare(before, after, RowKey{{"A"}, false});
    EXPECT_EQ(changes.columns(), (std::vector<std::string>{"B", "NEW", "A", "GONE"}));
    EXPECT_EQ(changes.afterColumn(3), TableChanges::npos);
    EXPECT_EQ(changes.beforeColumn(0), 2u);
    EXPECT_EQ(changes.beforeColumn(1), TableChanges::npos);
    EXPECT_EQ(changedRows(changes), (std::vector<Changed>{Changed{0, 0, {"NEW", "GONE"}}}));
    EXPECT_EQ(changes.changedCells(), 2u);
}

// PIDs 4 and 5 are new and 3 is gone. PID 1 differs in A and B, and PID 2 in B alone, so the
// summary says 2 changed rows while changedCells counts 3.
TEST(TableChanges, summaryCountsChangedRows)
{
    const ParsedTable before = ParserFactory::parse("ps", "PID A B\n1 x x\n2 x x\n3 x x\n");
    const ParsedTable after = ParserFactory::parse("ps", "PID A B\n1 y y\n2 x y\n4 x x\n5 x x\n");
    const TableChanges changes = TableChanges::compare(before, after, kPid);
    EXPECT_EQ(changeSummary(changes), "2 added \u00b7 1 removed \u00b7 2 changed");
    EXPECT_EQ(changes.changedCells(), 3u);

    // 1203 single-column rows compared with an empty, default-constructed table: all of them are
    // added, and the summary groups the count as 1,203.
    std::string many = "PID\n";
    for (int i = 0; i < 1203; ++i)
        many += std::to_string(i) + "\n";
    const TableChanges fromNothing =
        TableChanges::compare(ParsedTable(), ParserFactory::parse("ps", many), kPid);
    EXPECT_EQ(changeSummary(fromNothing), "1,203 added \u00b7 0 removed \u00b7 0 changed");
}

// Large tables go through the work pool in parts and through many hash collisions of the
// grouping: the result must equal a plain reading of the definition.
TEST(TableChanges, largeTablesMatchAPlainPairing)
{
    // A fixed seed makes every run build the same tables.
    std::mt19937 random(7);
    // PIDs are drawn below keys, so they repeat. NAME has 3 values and VALUE 2, so paired rows
    // often differ and often match.
    const auto makeTable = [&](std::size_t rows, std::size_t keys) {
        std::string text = "PID NAME VALUE\n";
        for (std::size_t i = 0; i < rows; ++i)
            text += std::to_string(random() % keys) + " n" + std::to_string(random() % 3) + " v" + std::to_string(random() % 2)
                + "\n";
        return ParserFactory::parse("ps", text);
    };
    // 40000 rows on 30000 keys leaves most keys single or doubled, while 30000 rows on 50 keys
    // gives each key hundreds of occurrences.
    for (const auto &[rows, keys] : {std::pair<std::size_t, std::size_t>{40000, 30000}, {30000, 50}}) {
        SCOPED_TRACE(keys);
        const ParsedTable before = makeTable(rows, keys);
        // The new table has 1234 more rows, so some occurrences must come out added.
        const ParsedTable after = makeTable(rows + 1234, keys);

        // (key, occurrence) -> row, for each table.
        const auto identities = [](const ParsedTable &t) {
            std::map<std::pair<std::string, int>, std::uint32_t> ids;
            std::map<std::string, int> seen;
            for (std::uint32_t r = 0; r < t.rowCount(); ++r) {
                const std::string key(t.cell(r, 0));
                // Post-increment makes the first row holding a key occurrence 0, the n-th
                // occurrence n-1.
                ids[{key, seen[key]++}] = r;
            }
            return ids;
        };
        const auto oldIds = identities(before), newIds = identities(after);
        std::vector<std::uint32_t> added, removed;
        std::vector<Changed> changed;
        // Rows whose (key, occurrence) is in both tables pair and are compared column by column.
        // Both tables share the same three column names, so the new table's names stand for both.
        for (const auto &[id, row] : newIds) {
            const auto old = oldIds.find(id);
            if (old == oldIds.end()) {
                added.push_back(row);
                continue;
            }
            std::vector<std::string> columns;
            for (std::size_t c = 0; c < 3; ++c) {
                if (after.cell(row, c) != before.cell(old->second, c))
                    columns.push_back(after.columnName(c));
            }
            if (!columns.empty())
                changed.emplace_back(row, old->second, columns);
        }
        for (const auto &[id, row] : oldIds) {
            if (!newIds.contains(id))
                removed.push_back(row);
        }
        // Map order follows the key text, not the row, and TableChanges lists rows ascending, so
        // the references are sorted. Changed tuples sort by their new row first, which is unique.
        std::ranges::sort(added);
        std::ranges::sort(removed);
        std::ranges::sort(changed);

        const TableChanges changes = TableChanges::compare(before, after, kPid);
        EXPECT_EQ(changes.added(), added);
        EXPECT_EQ(changes.removed(), removed);
        EXPECT_EQ(changedRows(changes), changed);
        // Reference for repeatedKeys: the keys that more than one new-table row holds.
        std::map<std::string, int> counts;
        for (std::uint32_t r = 0; r < after.rowCount(); ++r)
            ++counts[std::string(after.cell(r, 0))];
        EXPECT_EQ(changes.repeatedKeys(),
                  static_cast<std::size_t>(std::ranges::count_if(counts, [](const auto &kv) { return kv.second > 1; })));
    }
}

// In PIDs 7, 8, 7, 7, the third 7 (row 3) has occurrence 2 and keyCount 3. PID 8 is held once, and
// only 7 repeats.
TEST(KeyedRows, occurrencesAndLookups)
{
    const ParsedTable table = ParserFactory::parse("ps", "PID CMD\n7 a\n8 b\n7 c\n7 d\n");
    const KeyedRows keyed(table, kPid);
    EXPECT_EQ(keyed.occurrence(0), 0u);
    EXPECT_EQ(keyed.occurrence(2), 1u);
    EXPECT_EQ(keyed.occurrence(3), 2u);
    EXPECT_EQ(keyed.keyCount(3), 3u);
    EXPECT_EQ(keyed.keyCount(1), 1u);
    EXPECT_EQ(keyed.repeatedKeys(), 1u);

    const ParsedTable other = ParserFactory::parse("ps", "PID CMD\n8 z\n7 y\n7 x\n");
    const KeyedRows keyedOther(other, kPid);
    // find takes a row of the table passed in and returns the receiver's row with the same key and
    // occurrence, or npos. The other table's row 0 (PID 8) is row 1 here, and its second 7 is row
    // 2 here. This table's third 7 has no match in the other, which holds only two.
    EXPECT_EQ(keyed.find(keyedOther, 0), 1u);
    EXPECT_EQ(keyed.find(keyedOther, 2), 2u);
    EXPECT_EQ(keyedOther.find(keyed, 3), KeyedRows::npos);

    // A position key repeats nothing on purpose.
    EXPECT_EQ(KeyedRows(table, kPosition).repeatedKeys(), 0u);
}

// The default keys, on the column names that the parsers and the aligned reader really give.
struct KeyCase {
    const char *name;
    const char *commandLine;
    const char *fixture;
    // True reads the fixture with AlignedReader instead of the command's parser. The two can give
    // different column names for the same output, and so different keys.
    bool aligned;
    RowKey expected;
};

// When a command's usual key columns are absent, the key falls back to the first column, whatever
// its title: Active from netstat's title line, a permission string for ls, and an empty name for
// free. The command word is matched regardless of case.
const KeyCase keyCases[] = {
    {"ps: PID", "ps aux", "aligned/ps_aux.txt", false, {{"PID"}}},
    {"ps, aligned: PID", "ps aux", "aligned/ps_aux.txt", true, {{"PID"}}},
    {"df: Mounted on", "df -h", "df/usual-human-sizes.txt", false, {{"Mounted on"}}},
    {"df, aligned: Mounted on", "df -h", "aligned/df_h.txt", true, {{"Mounted on"}}},
    {"ss: the local address and the peer address beside it", "ss -tan", "aligned/ss_tan.txt", false,
     {{"Local", "Address:Port"}}},
    {"ss, aligned: the whole titles", "ss -tunap", "aligned/ss_tunap.txt", true,
     {{"Local Address:Port", "Peer Address:Port"}}},
    {"netstat, aligned: local and foreign address", "netstat -tan", "aligned/netstat_tan.txt", true,
     {{"Local Address", "Foreign Address"}}},
    {"netstat under its title line: no address titles, the first column", "netstat -tan", "aligned/netstat_tan.txt",
     false, {{"Active"}}},
    {"systemctl: UNIT", "systemctl list-units", "systemctl/units-with-legend-and-footer.txt", false, {{"UNIT"}}},
    {"systemctl, aligned: UNIT after the marker column", "systemctl list-units", "aligned/systemctl_list_units.txt",
     true, {{"UNIT"}}},
    {"ls: Name", "ls -la", "ls/names-with-spaces-and-links.txt", false, {{"Name"}}},
    {"ls, aligned: no Name title, the first column", "ls -la", "ls/names-with-spaces-and-links.txt", true,
     {{"-rw-r--r--"}}},
    {"docker: CONTAINER ID", "docker ps -a", "docker/ps-all-with-empty-ports.txt", false, {{"CONTAINER ID"}}},
    {"docker, aligned: CONTAINER ID", "docker ps", "aligned/docker_ps.txt", true, {{"CONTAINER ID"}}},
    {"dpkg: Name", "dpkg -l", "aligned/dpkg_l.txt", false, {{"Name"}}},
    {"ip: interface and address", "ip a", "ip/addresses-with-ipv6.txt", false, {{"Interface", "IP Address"}}},
    {"vmstat: position", "vmstat 1 3", "aligned/vmstat_1_3.txt", false, {{}, true}},
    {"vmstat, aligned: position", "vmstat 1 3", "aligned/vmstat_1_3.txt", true, {{}, true}},
    {"free: the first column, untitled", "free -h", "aligned/free_h.txt", false, {{""}}},
    {"lscpu: the first column", "lscpu", "lscpu/extended-list-colons-in-columns.txt", false, {{"Field"}}},
    {"any other command: the first column", "lsblk", "aligned/lsblk.txt", false, {{"NAME"}}},
    {"the command word in capitals", "PS aux", "aligned/ps_aux.txt", false, {{"PID"}}},
};

TEST(DefaultRowKey, perCommandOnTheirRealColumns)
{
    for (const KeyCase &c : keyCases) {
        SCOPED_TRACE(c.name);
        const std::string output = parserFixture(c.fixture);
        const ParsedTable table = c.aligned ? AlignedReader::read(output) : ParserFactory::parse(c.commandLine, output);
        // Stops the case before the key is judged when the fixture could not be read or parsed to
        // nothing.
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(defaultRowKey(c.commandLine, table.columns()), c.expected);
    }
}

// With the third argument true, a Server column goes in front of the command's key, and vmstat's
// position key then pairs by place within each server. An empty column list gives an empty key.
TEST(DefaultRowKey, acrossServersAndWithoutColumns)
{
    const std::vector<std::string> ps{"Server", "USER", "PID"};
    EXPECT_EQ(defaultRowKey("ps aux", ps, true), (RowKey{{"Server", "PID"}, false}));
    EXPECT_EQ(defaultRowKey("vmstat 1", std::vector<std::string>{"Server", "r"}, true), (RowKey{{"Server"}, true}));
    EXPECT_EQ(defaultRowKey("ps aux", std::vector<std::string>{}), RowKey{});
    // One of two key columns missing: the first column, not half a key.
    EXPECT_EQ(defaultRowKey("ip a", std::vector<std::string>{"Interface", "Other"}), (RowKey{{"Interface"}, false}));
}

} // namespace

// The table a grid shows of a tick: the tick's rows, then the rows lost since the tick before
// (their cells from that tick, under the union of both ticks' columns), each row marked.
namespace {

// Builds a table straight from headers and rows without any parser. It is shared because
// shownTable takes the new table by pointer and may hand that same pointer back.
std::shared_ptr<const ParsedTable> tableOf(const std::vector<std::string> &headers, const std::vector<std::vector<std::string>> &rows)
{
    ParsedLines lines;
    for (const auto &row : rows)
        lines.addLine(row);
    return std::make_shared<const ParsedTable>(headers, std::move(lines));
}

} // namespace

// Old PIDs are 1, 7, 9 and new ones 1, 9, 12. PID 7 is lost and shown after the three new rows
// with its old cells, and the OLD column, held only by the old table, stays in the union.
TEST(ChangeMarks, ShownTableKeepsLostRowsForOneTickAndMarksEveryRow)
{
    const auto before = tableOf({"PID", "CMD", "OLD"}, {{"1", "init", "x"}, {"7", "sshd", "y"}, {"9", "cron", "z"}});
    const auto after = tableOf({"PID", "CMD"}, {{"1", "init"}, {"9", "crond"}, {"12", "bash"}});
    const TableChanges changes = TableChanges::compare(*before, *after, kPid);
    const auto shown = ChangeMarks::shownTable(*before, after, changes);
    // of is given the new table's row count, so the one lost row is marked after it, at index 3,
    // for four rows in all.
    const ChangeMarks marks = ChangeMarks::of(changes, after->rowCount());

    EXPECT_EQ(shown->columns(), (std::vector<std::string>{"PID", "CMD", "OLD"}));
    const std::vector<ParsedTable::Row> rows = shown->toRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3], (ParsedTable::Row{{"PID", "7"}, {"CMD", "sshd"}, {"OLD", "y"}}));
    // The added row has no OLD cell and shows it empty.
    EXPECT_EQ(rows[2], (ParsedTable::Row{{"PID", "12"}, {"CMD", "bash"}, {"OLD", ""}}));

    using R = ChangeMarks::Row;
    ASSERT_EQ(marks.rowCount(), 4u);
    // Every kept row lost its OLD cell: a column gone changes each row that had a value in it.
    EXPECT_EQ(marks.row(0), R::changed);
    EXPECT_EQ(marks.row(1), R::changed);
    EXPECT_EQ(marks.row(2), R::added);
    EXPECT_EQ(marks.row(3), R::removed);
    // Row 1 (PID 9) keeps its PID but differs in CMD (cron to crond) and in OLD (z to empty).
    EXPECT_FALSE(marks.cellChanged(1, 0));
    EXPECT_TRUE(marks.cellChanged(1, 1));
    EXPECT_TRUE(marks.cellChanged(1, 2));
    EXPECT_FALSE(marks.cellChanged(2, 1)); // added rows are marked as rows, not cell by cell
    EXPECT_EQ(marks.summary(), "1 added \u00b7 1 removed \u00b7 2 changed");
}

// The one old row, PID 1, is still present, so nothing is lost.
TEST(ChangeMarks, NothingLostShowsTheTickItself)
{
    const auto before = tableOf({"PID", "CMD"}, {{"1", "init"}});
    const auto after = tableOf({"PID", "CMD"}, {{"1", "systemd"}, {"2", "kthreadd"}});
    const TableChanges changes = TableChanges::compare(*before, *after, kPid);
    // With no lost row, the shown table is the new table itself: the same pointer, not a copy.
    EXPECT_EQ(ChangeMarks::shownTable(*before, after, changes), after);
    const ChangeMarks marks = ChangeMarks::of(changes, after->rowCount());
    // PID 1 went from init to systemd, and PID 2 is new.
    EXPECT_EQ(marks.row(0), ChangeMarks::Row::changed);
    EXPECT_EQ(marks.row(1), ChangeMarks::Row::added);
    EXPECT_EQ(marks.summary(), "1 added \u00b7 0 removed \u00b7 1 changed");
}
