#pragma once

#include "services/output_format.h"
#include "services/parsed_table.h"
#include "ui/row_order.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

// What a grid shows, copied so that it can be written out on another thread while the user goes
// on sorting, filtering and editing: the shown rows in view order, the visible columns left to
// right, and the edited texts of those columns.
struct GridSnapshot {
    std::shared_ptr<const ParsedTable> table;
    std::vector<std::uint32_t> rows;
    std::vector<std::size_t> columns;
    std::vector<ColumnEdits> edits; // one per entry of columns
};

// The formats a grid exports to, in the order its save dialog offers them; the aligned table is
// for a terminal, not a file.
inline constexpr OutputFormat exportFormats[] = {OutputFormat::csv, OutputFormat::tsv, OutputFormat::json};

// The export format named by a file's extension (.csv, .tsv, .json, in any letter case), if any.
std::optional<OutputFormat> exportFormatOf(const QString &path);
QString exportSuffix(OutputFormat format);

// Writes the snapshot in the format, byte for byte as quorlen-table writes the same rows, to the
// file off the user-interface thread, by the rules of FileUtils::streamToUserFile: a temporary
// file renamed over the target, which keeps its mode, owner and links. The error text on failure.
QCoro::Task<std::optional<QString>> writeExport(std::shared_ptr<const GridSnapshot> snapshot, OutputFormat format,
                                                QString path);
