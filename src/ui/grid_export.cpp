#include "ui/grid_export.h"

#include "utils/file_utils.h"

#include "output_buffer.h"
#include "table_writers.h"

#include <QFileInfo>

#include <vector>

std::optional<OutputFormat> exportFormatOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return OutputFormat::csv;
    if (suffix == QLatin1String("tsv"))
        return OutputFormat::tsv;
    if (suffix == QLatin1String("json"))
        return OutputFormat::json;
    return std::nullopt;
}

QString exportSuffix(OutputFormat format)
{
    switch (format) {
    case OutputFormat::csv:
        return QStringLiteral("csv");
    case OutputFormat::tsv:
        return QStringLiteral("tsv");
    case OutputFormat::json:
        return QStringLiteral("json");
    case OutputFormat::table:
        break;
    }
    return {};
}

namespace {

void encodeInto(OutputBuffer &out, const GridSnapshot &snapshot, OutputFormat format)
{
    std::vector<const TableParts::CellTexts *> texts;
    for (const ColumnEdits &edits : snapshot.edits)
        texts.push_back(edits.empty() ? nullptr : &edits);
    const TableParts view(*snapshot.table, snapshot.rows, snapshot.columns, texts);
    writeTable(view, format, out);
}

} // namespace

QCoro::Task<std::optional<QString>> writeExport(std::shared_ptr<const GridSnapshot> snapshot, OutputFormat format,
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
