#pragma once

// The output formats of quorlen-table, written straight from a ParsedTable through one
// OutputBuffer: no intermediate document, and runs of bytes that need no escaping are copied
// with one append.

#include "output_buffer.h"
#include "services/parsed_table.h"

#include <string_view>

enum class OutputFormat { table, json, csv, tsv };

// "table", "json", "csv" or "tsv" to the format; false for any other text.
bool parseOutputFormat(std::string_view name, OutputFormat &format);

// One JSON array of objects, one per row (one row a line), members in column order, every value
// a string; only what JSON requires is escaped, so non-ASCII text stays UTF-8. "[]" without rows.
void writeJson(const ParsedTable &table, OutputBuffer &out);

// RFC 4180: a header line, then one record per row, CRLF line ends; a field is quoted when it
// holds a comma, quote, CR or LF, with its quotes doubled. A record of one empty field is written
// as "" so that it cannot read as a blank line. Nothing without columns.
void writeCsv(const ParsedTable &table, OutputBuffer &out);

// A header line, then one line per row, cells separated by tabs, LF line ends. A cell's tab,
// line feed, carriage return and backslash are written as \t, \n, \r and \\, so every row is one
// line and the text can be restored exactly. Nothing without columns.
void writeTsv(const ParsedTable &table, OutputBuffer &out);

// Columns aligned for a terminal by display width, two spaces apart, a header line first, no
// trailing spaces. Control characters are shown as \t, \n, \r, \xHH or \u00HH (C1) so that no
// cell can move the cursor or drive the terminal. Nothing without columns.
void writeAligned(const ParsedTable &table, OutputBuffer &out);

void writeTable(const ParsedTable &table, OutputFormat format, OutputBuffer &out);
