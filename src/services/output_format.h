#pragma once

// The formats a table is written in: by quorlen-table to its output, and by a grid's export to a
// file (which offers all but the aligned table).
enum class OutputFormat { table, json, csv, tsv };
