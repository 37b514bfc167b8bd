#pragma once

// --sort and --where of quorlen-table: which rows are written, and in which order, on the value
// order that the grid uses (services/value_order.h).

#include "services/value_order.h"
#include "table_writers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// COLUMN[:value][:desc]. The column name is matched when the table is known: a name that itself
// ends in ":value" or ":desc" is taken whole.
struct SortSpec {
    std::string text;
};

// COLUMN OP VALUE, OP one of = != < <= > >= (value order) or ~ (contains, case-sensitive).
struct WhereSpec {
    std::string column;
    std::optional<Comparison> comparison = Comparison::equal; // none for ~, a text match
    std::string value;
};

// The condition as given on the command line, or the message that says how it is malformed.
struct ParsedWhere {
    std::optional<WhereSpec> where;
    std::string error; // when where is none
};
ParsedWhere parseWhere(std::string_view text);

struct RowSelection {
    std::vector<std::uint32_t> rows; // of the table, in output order
    std::string error;               // an unknown column, when not empty
};

// The rows that pass every condition (AND), sorted when a sort is given (stable: equal cells
// keep the input's order). A table without rows has no columns to check.
RowSelection selectRows(const TableParts &table, const std::optional<SortSpec> &sort, const std::vector<WhereSpec> &where);

// A table of the given rows of `table`, in that order.
ParsedTable tableOfRows(const TableParts &table, const std::vector<std::uint32_t> &rows);
