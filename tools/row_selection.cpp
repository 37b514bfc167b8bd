/*
 * Turns --where text into conditions and uses them, with an optional --sort, to choose which rows
 * of a table are written and in what order. parseWhere only splits the text, so column names are
 * checked later: selectRows resolves every condition and the sort column against the table before
 * it reads any row. It then keeps the rows that pass all conditions and orders them by value or
 * byte by byte. tableOfRows copies the chosen row indices into a new table. Problems come back as
 * message text, not exceptions.
 */
#include "row_selection.h"

#include "services/value_order.h"

#include <algorithm>
#include <numeric>

namespace {

// Only spaces and tabs are removed, from both ends; other whitespace stays in the name or value.
std::string_view trimSpaces(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// With duplicate column names the first match wins.
std::optional<std::size_t> findColumn(const TableParts &table, std::string_view name)
{
    for (std::size_t c = 0; c < table.columnCount(); ++c) {
        if (table.columnName(c) == name)
            return c;
    }
    return std::nullopt;
}

// For columns a and b and name x this gives: unknown column "x" (columns: "a", "b").
std::string unknownColumn(const TableParts &table, std::string_view name)
{
    std::string message = "unknown column \"" + std::string(name) + "\" (columns:";
    for (std::size_t c = 0; c < table.columnCount(); ++c)
        message += (c == 0 ? " \"" : ", \"") + table.columnName(c) + '"';
    return message + ')';
}

} // namespace

ParsedWhere parseWhere(std::string_view text)
{
    ParsedWhere result;
    WhereSpec where;
    std::string quoted; // appended piece by piece: g++ 12 -O3 warns wrongly (-Wrestrict) on "\"" + text
    quoted.append(1, '"').append(text).append(1, '"');
    // The operator begins at the first operator character, so a column name cannot contain any of
    // them.
    const std::size_t at = text.find_first_of("=!<>~");
    if (at == std::string_view::npos) {
        result.error = "--where " + quoted + " has no operator (=, !=, <, <=, >, >= or ~)";
        return result;
    }
    // The whole run of operator characters is the operator: "size>=10" gives ">=" and value "10",
    // but "a=<3" gives "=<", which is rejected below.
    const std::size_t end = text.find_first_not_of("=!<>~", at);
    const std::string_view op = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // The nullopt for "~" is what makes selectRows test containment instead of value order.
    static constexpr std::pair<std::string_view, std::optional<Comparison>> kOps[] = {
        {"=", Comparison::equal},      {"!=", Comparison::notEqual}, {"<", Comparison::less},
        {"<=", Comparison::lessEqual}, {">", Comparison::greater},   {">=", Comparison::greaterEqual},
        {"~", std::nullopt},
    };
    const auto known = std::find_if(std::begin(kOps), std::end(kOps), [op](const auto &o) { return o.first == op; });
    if (known == std::end(kOps)) {
        result.error = "--where " + quoted + ": unknown operator \"" + std::string(op) + "\" (=, !=, <, <=, >, >= or ~)";
        return result;
    }
    where.column = std::string(trimSpaces(text.substr(0, at)));
    where.comparison = known->second;
    where.value = end == std::string_view::npos ? std::string() : std::string(trimSpaces(text.substr(end)));
    if (where.column.empty()) {
        result.error = "--where " + quoted + " names no column";
        return result;
    }
    result.where = std::move(where);
    return result;
}

RowSelection selectRows(const TableParts &table, const std::optional<SortSpec> &sort, const std::vector<WhereSpec> &where)
{
    RowSelection result;
    // This returns before any column is looked up, so an unknown name gives no error here.
    if (table.empty())
        return result;

    struct Test {
        std::size_t column;
        std::optional<ValueCondition> value;
        std::string needle;
    };
    // Conditions are resolved once, before the row loop, so an unknown name fails before any row
    // is read.
    std::vector<Test> tests;
    for (const WhereSpec &w : where) {
        const auto column = findColumn(table, w.column);
        if (!column) {
            result.error = unknownColumn(table, w.column);
            return result;
        }
        // The needle is used only when there is no comparison.
        Test &test = tests.emplace_back(Test{*column, std::nullopt, w.value});
        if (w.comparison)
            test.value.emplace(*w.comparison, w.value);
    }

    std::size_t sortColumn = 0;
    bool byValue = false, descending = false;
    if (sort) {
        std::string_view name = sort->text;
        auto column = findColumn(table, name);
        // The suffixes are tried only if the whole text is not a column. ":desc" is stripped
        // before ":value", so "size:desc:value" looks for a column "size:desc".
        if (!column) {
            if (name.ends_with(":desc")) {
                descending = true;
                name.remove_suffix(5);
            }
            if (name.ends_with(":value")) {
                byValue = true;
                name.remove_suffix(6);
            }
            column = findColumn(table, name);
        }
        if (!column) {
            // The message names the column with its suffixes stripped.
            result.error = unknownColumn(table, name);
            return result;
        }
        sortColumn = *column;
    }

    result.rows.reserve(table.rowCount());
    for (std::size_t row = 0; row < table.rowCount(); ++row) {
        const TableParts::Cells cells = table.cells(row);
        // With no conditions, all_of is true and every row is kept.
        const bool pass = std::all_of(tests.begin(), tests.end(), [&cells](const Test &t) {
            const std::string_view cell = cells[t.column];
            return t.value ? t.value->matches(cell) : cell.find(t.needle) != std::string_view::npos;
        });
        if (pass)
            result.rows.push_back(static_cast<std::uint32_t>(row));
    }
    if (!sort)
        return result;
    const auto cellOf = [&table, sortColumn](std::uint32_t row) { return table.cells(row)[sortColumn]; };
    if (byValue) {
        result.rows = sortByValue(std::move(result.rows), cellOf, descending);
    } else {
        // Text order, byte by byte, as the grid's title click sorts.
        std::vector<std::pair<std::string_view, std::uint32_t>> keyed;
        keyed.reserve(result.rows.size());
        for (std::uint32_t row : result.rows)
            keyed.emplace_back(cellOf(row), row);
        // Descending order swaps the arguments instead of reversing the result, so equal cells
        // keep their input order in both directions.
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto &a, const auto &b) {
            return descending ? b.first < a.first : a.first < b.first;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            result.rows[i] = keyed[i].second;
    }
    return result;
}

ParsedTable tableOfRows(const TableParts &table, const std::vector<std::uint32_t> &rows)
{
    std::vector<std::string> headers;
    for (std::size_t c = 0; c < table.columnCount(); ++c)
        headers.push_back(table.columnName(c));
    ParsedLines lines;
    // A first pass totals the cell bytes so the buffers are reserved once, before the copy.
    std::size_t bytes = 0;
    for (std::uint32_t row : rows) {
        const TableParts::Cells cells = table.cells(row);
        for (std::size_t c = 0; c < headers.size(); ++c)
            bytes += cells[c].size();
    }
    lines.reserve(rows.size(), rows.size() * headers.size(), bytes);
    for (std::uint32_t row : rows) {
        const TableParts::Cells cells = table.cells(row);
        lines.beginLine();
        for (std::size_t c = 0; c < headers.size(); ++c)
            lines.addField(cells[c]);
    }
    return ParsedTable(headers, std::move(lines));
}
