#include "utils/utf8.h"

#include "utils/work_pool.h"

#include <QStringDecoder>

namespace utf8 {

qsizetype firstInvalid(const QByteArray &bytes)
{
    // In parts on every core for a large output; a small one is checked on this thread.
    const std::size_t bad = firstInvalidInParts(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                                workPool().threadCount());
    return bad == npos ? -1 : qsizetype(bad);
}

std::optional<QString> decodeStrict(const QByteArray &bytes)
{
    if (firstInvalid(bytes) >= 0)
        return std::nullopt;
    // QString::fromUtf8 would drop a leading byte-order mark; the output is kept exactly.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return QString(decoder(bytes));
}

std::string toStdString(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace utf8
