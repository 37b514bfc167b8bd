#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>
#include <vector>

// A UTF-8 text made of shared pieces, so that a run's output stands in the log without being
// copied: appending a QByteArray shares it. Every piece but the last ends with a line feed, so a
// reader can index each piece's lines on its own; where an append would break that, the line
// that straddles the seam is copied into a piece of its own (one line, not the output).
class LogText {
public:
    LogText() = default;
    explicit LogText(const QByteArray &utf8) { append(utf8); }

    void append(const QByteArray &utf8);
    void append(const QString &text) { append(text.toUtf8()); }
    // Another text's pieces, shared as they are.
    void append(const LogText &other);

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool endsWith(std::string_view suffix) const;

    // The pieces in order, none empty.
    std::size_t pieceCount() const { return m_pieces.size(); }
    std::string_view piece(std::size_t index) const
    {
        const Piece &p = m_pieces[index];
        return {p.bytes.constData() + p.begin, std::size_t(p.end - p.begin)};
    }

    // The whole text in one array: the one piece itself when there is one, else a copy. For
    // tests and the clipboard, not for the display.
    QByteArray toUtf8() const;
    // The whole text, byte for byte (a leading U+FEFF is kept).
    QString toString() const;

    // Same bytes; pieces shared with `other` compare without reading them.
    bool operator==(const LogText &other) const;
    // The very same pieces (a copy of this text): true without reading a byte.
    bool sharesPiecesWith(const LogText &other) const;

private:
    struct Piece {
        QByteArray bytes;
        qsizetype begin = 0;
        qsizetype end = 0;
    };
    void appendPiece(const Piece &piece);
    std::vector<Piece> m_pieces;
    qsizetype m_size = 0;
};
