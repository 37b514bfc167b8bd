#include "ui/grid_export.h"

#include "utils/file_utils.h"

#include "output_buffer.h"
#include "table_writers.h"

#include <QFileInfo>

#include <string>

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

QByteArray encodeExport(const GridSnapshot &snapshot, ExportFormat format)
{
    std::vector<const TableParts::CellTexts *> texts;
    for (const ColumnEdits &edits : snapshot.edits)
        texts.push_back(edits.empty() ? nullptr : &edits);
    const TableParts view(*snapshot.table, snapshot.rows, snapshot.columns, texts);
    std::string text;
    OutputBuffer out(&text);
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
    out.flush(); // a string sink does not fail
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QCoro::Task<std::optional<QString>> writeExport(std::shared_ptr<const GridSnapshot> snapshot, ExportFormat format,
                                                QString path)
{
    // A local, not a temporary in the co_await expression: g++ 12 destroys such a temporary twice.
    FileUtils::Encoder encode = [snapshot, format] { return encodeExport(*snapshot, format); };
    std::optional<QString> error = co_await FileUtils::encodeAndWriteAtomically(std::move(path), std::move(encode));
    co_return error;
}
