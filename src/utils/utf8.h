#pragma once

#include "utils/unicode.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

namespace utf8 {

// Offset of the first byte that does not start a well-formed UTF-8 sequence (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence), or -1. The
// check of unicode.h, in parts on all cores for a large array.
qsizetype firstInvalid(const QByteArray &bytes);

// The text of a whole stream, byte for byte (a leading U+FEFF is kept); std::nullopt when it is
// not valid UTF-8.
std::optional<QString> decodeStrict(const QByteArray &bytes);

// The text as UTF-8 in a std::string, for the Qt-free parsing library and the JSON files.
std::string toStdString(const QString &text);

} // namespace utf8
