#pragma once

// The grid's status line: counts of rows, shown rows and selected rows.

#include <QItemSelection>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

// 1234567 as "1,234,567", whatever the locale: the status line reads the same everywhere.
QString groupedNumber(std::size_t n);

// The rows with at least one selected cell, counted from the selection's ranges (overlapping
// ranges, as selected cells of one row in several columns, count each row once): no work per row,
// so selecting all of ten million rows costs no more than selecting one.
std::size_t selectedRowCount(const QItemSelection &selection);
// The rows that these spans of rows (first and last row of each) cover, each row once.
std::size_t coveredRowCount(std::vector<std::pair<std::size_t, std::size_t>> spans);

// "12,345 rows · 1,203 shown · 3 selected"
QString gridStatusText(std::size_t rows, std::size_t shown, std::size_t selected);

// "37 of 200 servers · 2 failed": how far a run over several servers has come.
QString serverStatusText(std::size_t done, std::size_t total, std::size_t failed);
