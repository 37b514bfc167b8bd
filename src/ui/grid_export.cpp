#include "ui/grid_export.h"

#include "utils/file_utils.h"

#include "output_buffer.h"
#include "table_writers.h"

#include <QFileInfo>

#include <vector>

std::optional<ExportFormat> exportFormatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return ExportFormat::Csv;
    if (suffix == QLatin1String("tsv"))
        return ExportFormat::Tsv;
    if (suffix == QLatin1String("json"))
        return ExportFormat::Json;
    return std::nullopt;
}

QString exportSuffix(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Csv:
        return QStringLiteral("csv");
    case ExportFormat::Tsv:
        return QStringLiteral("tsv");
    case ExportFormat::Json:
        return QStringLiteral("json");
    }
    return {};
}

namespace {

void encodeInto(OutputBuffer &out, const GridSnapshot &snapshot, ExportFormat format)
{
    std::vector<const TableParts::CellTexts *> texts;
    for (const ColumnEdits &edits : snapshot.edits)
        texts.push_back(edits.empty() ? nullptr : &edits);
    const TableParts view(*snapshot.table, snapshot.rows, snapshot.columns, texts);
    switch (format) {
    case ExportFormat::Csv:
        writeCsv(view, out);
        break;
    case ExportFormat::Tsv:
        writeTsv(view, out);
        break;
    case ExportFormat::Json:
        writeJson(view, out);
        break;
    }
}

} // namespace

QCoro::Task<std::optional<QString>> writeExport(std::shared_ptr<const GridSnapshot> snapshot, ExportFormat format,
                                                QString path)
{
    // Straight into the file in large blocks, as quorlen-table writes its output: a hundred
    // megabytes of text never sit in memory. A local, not a temporary in the co_await
    // expression: g++ 12 destroys such a temporary twice.
    FileUtils::Streamer stream = [snapshot, format](int fd) {
        OutputBuffer out(fd);
        encodeInto(out, *snapshot, format);
        return out.flush() ? 0 : out.error();
    };
    std::optional<QString> error = co_await FileUtils::streamToUserFile(std::move(path), std::move(stream));
    co_return error;
}
