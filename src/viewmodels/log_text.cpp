/*
 * LogText holds its text as an ordered list of byte ranges over shared QByteArrays, so an append
 * usually stores a reference rather than a copy. Every append funnels into appendPiece, which
 * keeps each piece except the last ending in a line feed by copying only the line that straddles
 * the seam. m_size tracks the total byte count, so size checks need no walk. The readers walk the
 * ranges in order: endsWith, toUtf8, toString and operator==.
 */
#include "viewmodels/log_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

void LogText::append(const QByteArray &utf8)
{
    // Skipping empty input keeps every piece non-empty, which appendPiece relies on when it reads
    // the last piece's final byte.
    if (!utf8.isEmpty())
        appendPiece({utf8, 0, utf8.size()});
}

void LogText::append(const LogText &other)
{
    // Appending to itself would iterate m_pieces while appendPiece grows it, so the pieces are
    // copied first.
    if (&other == this) {
        const LogText copy = other;
        append(copy);
        return;
    }
    for (const Piece &piece : other.m_pieces)
        appendPiece(piece);
}

void LogText::appendPiece(const Piece &piece)
{
    m_size += piece.end - piece.begin;
    // at(end - 1) needs the last piece to be non-empty.
    if (m_pieces.empty() || m_pieces.back().bytes.at(m_pieces.back().end - 1) == '\n') {
        m_pieces.push_back(piece);
        return;
    }
    // The unfinished last line and the new bytes' first line become one piece of their own.
    Piece &last = m_pieces.back();
    const std::string_view tail(last.bytes.constData() + last.begin, std::size_t(last.end - last.begin));
    const std::size_t feed = tail.rfind('\n');
    // For example, if the last piece is "ab\ncd" over 0..5, rfind gives 2, so lineStart is 3. Then
    // "cd" moves into the new line and the last piece is cut back to "ab\n".
    const qsizetype lineStart = feed == std::string_view::npos ? last.begin : last.begin + qsizetype(feed) + 1;
    const qsizetype firstFeed = piece.bytes.indexOf('\n', piece.begin);
    // With an incoming "ef\ngh", firstFeed is 2 and headEnd is 3, so the copied line is "cdef\n"
    // and "gh" stays shared as its own piece.
    const qsizetype headEnd = firstFeed < 0 || firstFeed >= piece.end ? piece.end : firstFeed + 1;
    QByteArray line;
    line.reserve(last.end - lineStart + headEnd - piece.begin);
    line.append(last.bytes.constData() + lineStart, last.end - lineStart)
        .append(piece.bytes.constData() + piece.begin, headEnd - piece.begin);
    // When the whole last piece is one unfinished line, its bytes are now in `line`, so the piece
    // is dropped.
    if (lineStart == last.begin)
        m_pieces.pop_back();
    else
        last.end = lineStart;
    const qsizetype lineSize = line.size();
    m_pieces.push_back({std::move(line), 0, lineSize});
    if (headEnd < piece.end)
        m_pieces.push_back({piece.bytes, headEnd, piece.end});
}

bool LogText::endsWith(std::string_view suffix) const
{
    if (qsizetype(suffix.size()) > m_size)
        return false;
    // Backwards over as many pieces as the suffix reaches into.
    std::size_t left = suffix.size();
    for (auto p = m_pieces.rbegin(); p != m_pieces.rend() && left > 0; ++p) {
        const std::size_t length = std::size_t(p->end - p->begin);
        const std::size_t take = std::min(length, left);
        // Each piece's tail is compared with the matching slice of the suffix, working from the
        // end.
        if (std::memcmp(p->bytes.constData() + p->end - take, suffix.data() + left - take, take) != 0)
            return false;
        left -= take;
    }
    return true;
}

QByteArray LogText::toUtf8() const
{
    // A single piece covering its whole array is returned as that array, without copying.
    if (m_pieces.size() == 1 && m_pieces.front().begin == 0 && m_pieces.front().end == m_pieces.front().bytes.size())
        return m_pieces.front().bytes;
    QByteArray out;
    out.reserve(m_size);
    for (const Piece &p : m_pieces)
        out.append(p.bytes.constData() + p.begin, p.end - p.begin);
    return out;
}

QString LogText::toString() const
{
    // QString::fromUtf8 would drop a leading byte-order mark; the text is kept exactly.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString out;
    out.reserve(m_size);
    // One decoder is used across all pieces, so the initial-BOM handling applies only at the very
    // start.
    for (std::size_t i = 0; i < m_pieces.size(); ++i) {
        const std::string_view bytes = piece(i);
        out += decoder(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }
    return out;
}

bool LogText::operator==(const LogText &other) const
{
    if (m_size != other.m_size)
        return false;
    // Walks both piece lists in step, comparing the overlapping stretches.
    std::size_t a = 0, b = 0;
    qsizetype atA = 0, atB = 0; // offsets within the current pieces
    // Equal m_size means both lists run out together.
    while (a < m_pieces.size() && b < other.m_pieces.size()) {
        const Piece &pa = m_pieces[a];
        const Piece &pb = other.m_pieces[b];
        const qsizetype length = std::min(pa.end - pa.begin - atA, pb.end - pb.begin - atB);
        const char *x = pa.bytes.constData() + pa.begin + atA;
        const char *y = pb.bytes.constData() + pb.begin + atB;
        // Identical pointers mean the bytes are shared, so they are not read.
        if (x != y && std::memcmp(x, y, std::size_t(length)) != 0)
            return false;
        atA += length;
        atB += length;
        if (atA == pa.end - pa.begin) {
            ++a;
            atA = 0;
        }
        if (atB == pb.end - pb.begin) {
            ++b;
            atB = 0;
        }
    }
    return true;
}

bool LogText::sharesPiecesWith(const LogText &other) const
{
    // Only data pointers and ranges are compared, never the contents.
    return m_pieces.size() == other.m_pieces.size() &&
           std::equal(m_pieces.begin(), m_pieces.end(), other.m_pieces.begin(), [](const Piece &a, const Piece &b) {
               return a.bytes.constData() == b.bytes.constData() && a.begin == b.begin && a.end == b.end;
           });
}
