#include "ui/log_text_view.h"

#include "utils/mapped_buffer.h"
#include "utils/on_work_pool.h"
#include "utils/unicode.h"

#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <numeric>
#include <span>
#include <utility>

namespace LogTextLayout {

namespace {

constexpr int kMargin = 4;                      // around the text, as a text document has
constexpr qint64 kCheckpointRows = 256;         // a long line keeps every 256th row start
constexpr qsizetype kMinChunkBytes = 1 << 20;   // smaller texts are indexed on one thread
constexpr qsizetype kCancelCheckLines = 4096;

} // namespace

// An array left uninitialised, so that its pages come in where they are written, on the threads
// that write them; huge pages where only the workers write it (utils/mapped_buffer.h).
template<typename T>
class LargeArray {
public:
    LargeArray() = default;
    LargeArray(std::size_t size, FirstTouch touch) : m_buffer(touch) { m_data = m_buffer.extend(size); }
    LargeArray(LargeArray &&) = default;
    LargeArray &operator=(LargeArray &&) = default;
    std::span<T> slice(std::size_t from, std::size_t count) const { return {m_data + from, count}; }

private:
    PodBuffer<T> m_buffer;
    T *m_data = nullptr;
};

// How many cells a character takes, by class; the cell is the advance of an ASCII character.
struct Metrics {
    int tabCells = LogTextView::kTabCells;
    int otherCells = 1; // non-ASCII characters that are not wide
    int wideCells = 2;  // East Asian wide and full-width characters
    bool uniformAscii = true; // every printable ASCII character has the same advance

    bool sameWrap(const Metrics &other) const
    {
        return tabCells == other.tabCells && otherCells == other.otherCells && wideCells == other.wideCells;
    }
};

// A run of whole lines of one piece of the text, indexed on its own so that the runs are indexed
// in parallel. Its offsets count from the start of its piece.
struct LineChunk {
    const uchar *bytes = nullptr; // the piece
    qsizetype begin = 0;          // first byte
    qsizetype end = 0;            // just after a line feed, or the text's end
    bool last = false;            // the text's last chunk: its last line has no line feed
    qsizetype firstLine = 0;
    std::span<qsizetype> starts; // where each of its lines begins
};

struct LineIndex {
    LogText text; // shares the bytes that the chunks point into
    std::vector<LineChunk> chunks;
    LargeArray<qsizetype> starts; // of all lines
};

struct Checkpoints {
    qsizetype line = 0;            // within the chunk
    std::vector<qsizetype> starts; // of rows kCheckpointRows, 2 * kCheckpointRows, ...
};

// The wrapped rows of one LineChunk at one width.
struct RowChunk {
    qint64 firstRow = 0;
    // Rows of the chunk up to and including each line: one entry per line, written only once a
    // line takes other than one row. Until then every line is one row and the storage's pages are
    // never touched, which spares a million-line log 8 MB.
    std::span<qint64> rowEnds;
    bool written = false;
    std::vector<Checkpoints> checkpoints; // lines of more than kCheckpointRows rows, in order

    std::size_t lineCount() const { return rowEnds.size(); }
    qint64 rowEnd(std::size_t line) const { return written ? rowEnds[line] : qint64(line) + 1; }
    // Notes that the chunk's lines up to this one take `rows` rows.
    void setRowEnd(std::size_t line, qint64 rows)
    {
        if (!written) {
            if (rows == qint64(line) + 1)
                return;
            for (std::size_t j = 0; j < line; ++j)
                rowEnds[j] = qint64(j) + 1;
            written = true;
        }
        rowEnds[line] = rows;
    }
};

struct RowRange {
    const uchar *bytes = nullptr; // the piece the offsets count in
    qsizetype begin = 0;
    qsizetype end = 0;
};

struct Layout {
    std::shared_ptr<const LineIndex> lines;
    Metrics metrics;
    int columns = 1;
    std::vector<RowChunk> rows;
    LargeArray<qint64> rowEnds; // of all lines, counted from their chunk's first row
    qint64 rowCount = 0;

    struct Position {
        std::size_t chunk = 0;
        std::size_t line = 0; // within the chunk
        qint64 row = 0;       // within the line
    };
    Position locate(qint64 row) const;
    // The first row of the line that holds the byte at `offset` of the text.
    qint64 rowOfOffset(qsizetype offset) const;
    qint64 firstRowOf(std::size_t chunk, std::size_t line) const;
    qint64 rowsOf(std::size_t chunk, std::size_t line) const;
    // The byte ranges of `count` rows from `top` on, fewer at the end of the text.
    std::vector<RowRange> rowsFrom(qint64 top, qint64 count) const;

private:
    void lineRows(std::size_t chunk, std::size_t line, qint64 first, qint64 count, std::vector<RowRange> &out) const;
};

// A new text, or the text shown at a new width, being laid out on the thread pool.
struct Job {
    LogText text;                           // a new text,
    std::shared_ptr<const LineIndex> lines; // or the lines of the one shown
    Metrics metrics;
    int columns = 1;
    std::shared_ptr<const Layout> result;
    std::atomic<bool> cancelled{false};
};

namespace {

// Tab only as walkRow() gives it; the wrapping counts tabs itself.
enum class Kind : quint8 { narrow, wide, mark, hidden, tab };

// Control characters are not drawn; every other character is as wide as utils/unicode.h says.
Kind kindOf(char32_t cp)
{
    if (cp < 0xA0)
        return cp < 0x20 || cp >= 0x7F ? Kind::hidden : Kind::narrow;
    switch (utf8::codePointWidth(cp)) {
    case 0:
        return Kind::mark;
    case 2:
        return Kind::wide;
    default:
        return Kind::narrow;
    }
}

// One character as the wrapping and the painting see it.
struct Char {
    int bytes = 1;
    int cells = 0;
    Kind kind = Kind::narrow;
    char32_t cp = 0;
};

inline Char readChar(const uchar *s, qsizetype i, qsizetype end, const Metrics &m)
{
    Char ch;
    const uchar c = s[i];
    if (c < 0x80) {
        ch.cp = c;
        if (c >= 0x20 && c < 0x7F) {
            ch.cells = 1;
        } else {
            ch.kind = Kind::hidden;
        }
        return ch;
    }
    const utf8::CodePoint decoded = utf8::decode(s + i, std::size_t(end - i));
    ch.bytes = int(decoded.length);
    ch.cp = decoded.value;
    ch.kind = kindOf(ch.cp);
    ch.cells = ch.kind == Kind::wide ? m.wideCells : ch.kind == Kind::narrow ? m.otherCells : 0;
    return ch;
}

// Calls f(offset, cell, ch) for each character of the row [begin, end) with the cell where it
// starts, as the row is painted: a tab takes the cells to the next stop (counted from the row's
// start), and hidden characters take none.
template<typename F>
void walkRow(const uchar *s, qsizetype begin, qsizetype end, const Metrics &m, F &&f)
{
    int col = 0;
    for (qsizetype i = begin; i < end;) {
        const uchar c = s[i];
        Char ch;
        if (c == '\t')
            ch = {1, m.tabCells - col % m.tabCells, Kind::tab, c};
        else if (c >= 0x20 && c < 0x7F)
            ch = {1, 1, Kind::narrow, c};
        else
            ch = readChar(s, i, end, m);
        f(i, col, ch);
        col += ch.cells;
        i += ch.bytes;
    }
}

// Walks the rows of the line [begin, end) at `columns` cells a row, calling onRow with the start
// of every row after the first until it returns false. A row breaks before the word that does not
// fit, or anywhere in a word longer than a row; white space may hang past the row's end; a row
// may also break before or after a wide character. Tab stops count from the row's start.
// A row starts in the same state wherever the walk began, so a walk may start at any row start.
template<typename OnRow>
void wrapLine(const uchar *s, qsizetype begin, qsizetype end, int columns, const Metrics &m, OnRow &&onRow)
{
    int col = 0;
    qsizetype rowStart = begin;
    qsizetype breakAt = begin; // the latest place after rowStart where a row may begin
    int breakCol = 0;
    bool afterSpace = false;
    bool afterWide = false;
    for (qsizetype i = begin; i < end;) {
        const uchar c = s[i];
        if (c == ' ' || c == '\t') {
            col += c == ' ' ? 1 : m.tabCells - col % m.tabCells;
            afterSpace = true;
            afterWide = false;
            ++i;
            continue;
        }
        int cells;
        int bytes = 1;
        bool wide = false;
        if (c > 0x20 && c < 0x7F) {
            cells = 1;
        } else if (c < 0x80) {
            cells = 0;
        } else {
            const Char ch = readChar(s, i, end, m);
            cells = ch.cells;
            bytes = ch.bytes;
            wide = ch.kind == Kind::wide;
        }
        if (cells == 0) { // stays with the character before it
            i += bytes;
            continue;
        }
        if (afterSpace || afterWide || wide) {
            breakAt = i;
            breakCol = col;
        }
        afterSpace = false;
        afterWide = wide;
        if (col + cells > columns && col > 0) {
            if (breakAt > rowStart) {
                rowStart = breakAt;
                col -= breakCol;
            } else {
                rowStart = i;
                col = 0;
            }
            if (!onRow(rowStart))
                return;
            if (col + cells > columns && col > 0) { // the word alone is longer than a row
                rowStart = i;
                col = 0;
                if (!onRow(rowStart))
                    return;
            }
            breakAt = rowStart;
        }
        col += cells;
        i += bytes;
    }
}

// Rows of one line; lines of many rows get their checkpoints added to `out`.
qint64 countRows(const uchar *s, qsizetype begin, qsizetype end, int columns, const Metrics &m,
                 qsizetype line, std::vector<Checkpoints> &out)
{
    // No character takes more cells than bytes except the tab.
    if (end - begin <= columns && !std::memchr(s + begin, '\t', std::size_t(end - begin)))
        return 1;
    qint64 rows = 1;
    std::vector<qsizetype> starts;
    wrapLine(s, begin, end, columns, m, [&](qsizetype start) {
        if (rows % kCheckpointRows == 0)
            starts.push_back(start);
        ++rows;
        return true;
    });
    if (!starts.empty())
        out.push_back({line, std::move(starts)});
    return rows;
}

qsizetype lineEnd(const LineIndex &index, std::size_t chunk, std::size_t line)
{
    const LineChunk &lines = index.chunks[chunk];
    if (line + 1 < lines.starts.size())
        return lines.starts[line + 1] - 1;
    return lines.last ? lines.end : lines.end - 1;
}

void wrapChunk(const LineIndex &index, std::size_t chunk, int columns, const Metrics &m, RowChunk &out,
               const std::atomic<bool> *cancelled)
{
    const LineChunk &lines = index.chunks[chunk];
    const uchar *s = lines.bytes;
    qint64 rows = 0;
    for (std::size_t j = 0; j < lines.starts.size(); ++j) {
        if (cancelled && j % kCancelCheckLines == 0 && cancelled->load(std::memory_order_relaxed))
            return;
        rows += countRows(s, lines.starts[j], lineEnd(index, chunk, j), columns, m, qsizetype(j), out.checkpoints);
        out.setRowEnd(j, rows);
    }
}

// Finds the chunk's line starts and wraps each line while its bytes are still in the cache.
void indexChunk(LineIndex &index, std::size_t chunk, int columns, const Metrics &m, RowChunk &out,
                const std::atomic<bool> *cancelled)
{
    LineChunk &lines = index.chunks[chunk];
    const uchar *s = lines.bytes;
    const char *text = reinterpret_cast<const char *>(s);
    const bool last = lines.last;
    qint64 rows = 0;
    qsizetype start = lines.begin;
    for (std::size_t line = 0;; ++line) {
        if (cancelled && line % kCancelCheckLines == 0 && cancelled->load(std::memory_order_relaxed))
            return;
        const void *feed = std::memchr(text + start, '\n', std::size_t(lines.end - start));
        const qsizetype end = feed ? static_cast<const char *>(feed) - text : lines.end;
        lines.starts[line] = start;
        rows += countRows(s, start, end, columns, m, qsizetype(line), out.checkpoints);
        out.setRowEnd(line, rows);
        if (!feed || (end + 1 == lines.end && !last))
            break;
        start = end + 1; // after a final line feed comes an empty last line
    }
}

// Lines that start in the chunk: one after each of its line feeds but a last one that ends it.
qsizetype countLines(const LineIndex &index, std::size_t chunk)
{
    const LineChunk &lines = index.chunks[chunk];
    const char *text = reinterpret_cast<const char *>(lines.bytes);
    qsizetype count = 1;
    for (qsizetype at = lines.begin;;) {
        const void *feed = std::memchr(text + at, '\n', std::size_t(lines.end - at));
        if (!feed)
            break;
        at = static_cast<const char *>(feed) - text + 1;
        if (at == lines.end && !lines.last)
            break;
        ++count;
    }
    return count;
}

// A large text is laid out by a job on the workers, which can be cancelled; a small one by the
// UI thread, which takes part in filling its arrays.
FirstTouch firstTouch(const std::atomic<bool> *cancelled)
{
    return cancelled ? FirstTouch::background : FirstTouch::uiThread;
}

// Gives each chunk its part of `storage`, one entry per line.
void sliceRowEnds(const LineIndex &index, std::vector<RowChunk> &rows, LargeArray<qint64> &storage, FirstTouch touch)
{
    const LineChunk &last = index.chunks.back();
    storage = LargeArray<qint64>(std::size_t(last.firstLine) + last.starts.size(), touch);
    for (std::size_t c = 0; c < rows.size(); ++c)
        rows[c].rowEnds = storage.slice(std::size_t(index.chunks[c].firstLine), index.chunks[c].starts.size());
}

// On the thread pool when the text is large enough to be worth it; a small text in a few pieces
// is done on the calling thread.
template<typename Fn>
void forEachChunk(const LineIndex &index, Fn &&fn)
{
    const std::size_t count = index.chunks.size();
    if (count == 1 || index.text.size() < 2 * kMinChunkBytes) {
        for (std::size_t chunk = 0; chunk < count; ++chunk)
            fn(chunk);
        return;
    }
    workPool().parallelFor(count, fn);
}

void countFirstRows(std::vector<RowChunk> &rows, qint64 &total)
{
    total = 0;
    for (RowChunk &chunk : rows) {
        chunk.firstRow = total;
        total += chunk.lineCount() == 0 ? 0 : chunk.rowEnd(chunk.lineCount() - 1);
    }
}

// Null when cancelled.
std::shared_ptr<Layout> indexText(const LogText &text, int columns, const Metrics &m,
                                  const std::atomic<bool> *cancelled = nullptr)
{
    auto index = std::make_shared<LineIndex>();
    index->text = text;
    const auto threads = qsizetype(workPool().threadCount());
    // More parts than threads, so that a part of long lines does not hold up the rest. Every
    // piece but the last ends with a line feed, so a chunk never spans two pieces.
    const qsizetype wanted = std::clamp<qsizetype>(text.size() / kMinChunkBytes, 1, 4 * threads);
    for (std::size_t p = 0; p < text.pieceCount(); ++p) {
        const std::string_view piece = text.piece(p);
        const auto *bytes = reinterpret_cast<const uchar *>(piece.data());
        const qsizetype size = qsizetype(piece.size());
        const qsizetype parts = std::clamp<qsizetype>(wanted * size / std::max<qsizetype>(text.size(), 1), 1, wanted);
        qsizetype begin = 0;
        for (qsizetype k = 1; k < parts; ++k) {
            const qsizetype nominal = size / parts * k;
            if (nominal <= begin)
                continue;
            const void *feed = std::memchr(piece.data() + nominal, '\n', std::size_t(size - nominal));
            if (!feed)
                break;
            const qsizetype end = static_cast<const char *>(feed) - piece.data() + 1;
            if (end >= size)
                break;
            index->chunks.push_back({bytes, begin, end, false, 0, {}});
            begin = end;
        }
        index->chunks.push_back({bytes, begin, size, false, 0, {}});
    }
    if (index->chunks.empty())
        index->chunks.push_back({reinterpret_cast<const uchar *>(""), 0, 0, false, 0, {}});
    index->chunks.back().last = true;

    // Count the lines first, so that every index is one array written in place.
    std::vector<qsizetype> counts(index->chunks.size());
    forEachChunk(*index, [&](std::size_t chunk) { counts[chunk] = countLines(*index, chunk); });
    if (cancelled && cancelled->load())
        return nullptr;
    index->starts = LargeArray<qsizetype>(std::size_t(std::accumulate(counts.begin(), counts.end(), qsizetype(0))),
                                          firstTouch(cancelled));
    qsizetype lines = 0;
    for (std::size_t c = 0; c < counts.size(); ++c) {
        index->chunks[c].firstLine = lines;
        index->chunks[c].starts = index->starts.slice(std::size_t(lines), std::size_t(counts[c]));
        lines += counts[c];
    }
    auto layout = std::make_shared<Layout>();
    layout->metrics = m;
    layout->columns = columns;
    layout->rows.resize(index->chunks.size());
    sliceRowEnds(*index, layout->rows, layout->rowEnds, firstTouch(cancelled));
    forEachChunk(*index, [&](std::size_t chunk) { indexChunk(*index, chunk, columns, m, layout->rows[chunk], cancelled); });
    if (cancelled && cancelled->load())
        return nullptr;
    countFirstRows(layout->rows, layout->rowCount);
    layout->lines = std::move(index);
    return layout;
}

std::shared_ptr<Layout> layoutOf(std::shared_ptr<const LineIndex> lines, int columns, const Metrics &m,
                                 std::vector<RowChunk> rows, LargeArray<qint64> rowEnds)
{
    auto layout = std::make_shared<Layout>();
    layout->lines = std::move(lines);
    layout->metrics = m;
    layout->columns = columns;
    layout->rows = std::move(rows);
    layout->rowEnds = std::move(rowEnds);
    countFirstRows(layout->rows, layout->rowCount);
    return layout;
}

// Null when cancelled.
std::shared_ptr<Layout> rewrap(const std::shared_ptr<const LineIndex> &lines, int columns, const Metrics &m,
                               const std::atomic<bool> *cancelled = nullptr)
{
    std::vector<RowChunk> rows(lines->chunks.size());
    LargeArray<qint64> rowEnds;
    sliceRowEnds(*lines, rows, rowEnds, firstTouch(cancelled));
    forEachChunk(*lines, [&](std::size_t chunk) { wrapChunk(*lines, chunk, columns, m, rows[chunk], cancelled); });
    if (cancelled && cancelled->load())
        return nullptr;
    return layoutOf(lines, columns, m, std::move(rows), std::move(rowEnds));
}

} // namespace

Layout::Position Layout::locate(qint64 row) const
{
    Position at;
    row = std::clamp<qint64>(row, 0, std::max<qint64>(rowCount - 1, 0));
    const auto chunk = std::upper_bound(rows.begin(), rows.end(), row,
                                        [](qint64 r, const RowChunk &c) { return r < c.firstRow; });
    at.chunk = std::size_t(std::prev(chunk) - rows.begin());
    const RowChunk &c = rows[at.chunk];
    const qint64 local = row - c.firstRow;
    at.line = c.written ? std::size_t(std::upper_bound(c.rowEnds.begin(), c.rowEnds.end(), local) - c.rowEnds.begin())
                        : std::size_t(local);
    at.line = std::min(at.line, c.lineCount() - 1);
    at.row = local - (at.line > 0 ? c.rowEnd(at.line - 1) : 0);
    return at;
}

qint64 Layout::rowOfOffset(qsizetype offset) const
{
    const LogText &text = lines->text;
    if (offset <= 0 || text.isEmpty())
        return 0;
    offset = std::min(offset, text.size() - 1);
    // The piece that holds it, and where in it.
    std::size_t piece = 0;
    for (; piece + 1 < text.pieceCount() && offset >= qsizetype(text.piece(piece).size()); ++piece)
        offset -= qsizetype(text.piece(piece).size());
    // Each piece's chunks follow one another, its first one starting at its byte 0.
    std::size_t chunk = 0;
    for (std::size_t c = 0, seen = 0; c < lines->chunks.size(); ++c) {
        if (c > 0 && lines->chunks[c].begin == 0)
            ++seen;
        if (seen > piece)
            break;
        if (seen == piece && lines->chunks[c].begin <= offset)
            chunk = c;
    }
    const std::span<qsizetype> starts = lines->chunks[chunk].starts;
    const auto line = std::upper_bound(starts.begin(), starts.end(), offset);
    return firstRowOf(chunk, line == starts.begin() ? 0 : std::size_t(line - starts.begin()) - 1);
}

qint64 Layout::firstRowOf(std::size_t chunk, std::size_t line) const
{
    return rows[chunk].firstRow + (line > 0 ? rows[chunk].rowEnd(line - 1) : 0);
}

qint64 Layout::rowsOf(std::size_t chunk, std::size_t line) const
{
    const RowChunk &c = rows[chunk];
    return c.rowEnd(line) - (line > 0 ? c.rowEnd(line - 1) : 0);
}

void Layout::lineRows(std::size_t chunk, std::size_t line, qint64 first, qint64 count, std::vector<RowRange> &out) const
{
    const LineIndex &index = *lines;
    const uchar *bytes = index.chunks[chunk].bytes;
    const qsizetype begin = index.chunks[chunk].starts[line];
    const qsizetype end = lineEnd(index, chunk, line);
    if (rowsOf(chunk, line) == 1) {
        if (first == 0 && count > 0)
            out.push_back({bytes, begin, end});
        return;
    }
    qsizetype from = begin;
    qint64 row = 0;
    if (first >= kCheckpointRows) {
        const std::vector<Checkpoints> &all = rows[chunk].checkpoints;
        const auto it = std::lower_bound(all.begin(), all.end(), qsizetype(line),
                                         [](const Checkpoints &c, qsizetype l) { return c.line < l; });
        if (it != all.end() && it->line == qsizetype(line)) {
            const qint64 k = std::min<qint64>(first / kCheckpointRows, qint64(it->starts.size()));
            from = it->starts[std::size_t(k - 1)];
            row = k * kCheckpointRows;
        }
    }
    const qint64 last = first + count;
    qsizetype rowBegin = from;
    wrapLine(bytes, from, end, columns, metrics, [&](qsizetype next) {
        if (row >= first)
            out.push_back({bytes, rowBegin, next});
        rowBegin = next;
        return ++row < last;
    });
    if (row >= first && row < last)
        out.push_back({bytes, rowBegin, end});
}

std::vector<RowRange> Layout::rowsFrom(qint64 top, qint64 count) const
{
    std::vector<RowRange> out;
    if (top < 0 || top >= rowCount || count <= 0)
        return out;
    Position at = locate(top);
    qint64 first = at.row;
    while (qint64(out.size()) < count && at.chunk < rows.size()) {
        lineRows(at.chunk, at.line, first, count - qint64(out.size()), out);
        first = 0;
        if (++at.line == rows[at.chunk].lineCount()) {
            at.line = 0;
            ++at.chunk;
        }
    }
    return out;
}

} // namespace LogTextLayout

using namespace LogTextLayout;

LogTextView::LogTextView(QWidget *parent) : QAbstractScrollArea(parent), m_metrics(std::make_unique<Metrics>())
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setCursor(Qt::ArrowCursor);
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_settingScroll)
            m_wantedTop = value;
    });
    measureFont();
    applyLayout(indexText(m_text, wrapColumns(), *m_metrics), 0);
}

LogTextView::~LogTextView()
{
    cancelJob();
}

void LogTextView::setText(const LogText &text)
{
    cancelJob();
    m_pendingOffset = -1;
    if (text.size() <= kBackgroundBytes) {
        m_text = text;
        applyLayout(indexText(m_text, wrapColumns(), *m_metrics), m_wantedTop);
        return;
    }
    auto job = std::make_shared<Job>();
    job->text = text;
    job->metrics = *m_metrics;
    job->columns = wrapColumns();
    startJob(job);
}

void LogTextView::scrollToOffset(qsizetype offset)
{
    if (m_job && !m_job->lines) {
        m_pendingOffset = offset;
        return;
    }
    m_wantedTop = m_layout->rowOfOffset(offset);
    updateScrollRange(m_wantedTop);
    viewport()->update();
}

qint64 LogTextView::topRow() const
{
    return verticalScrollBar()->value();
}

qint64 LogTextView::rowCount() const
{
    return m_layout->rowCount;
}

int LogTextView::columnCount() const
{
    return m_layout->columns;
}

QString LogTextView::rowText(qint64 row) const
{
    const std::vector<RowRange> rows = m_layout->rowsFrom(row, 1);
    if (rows.empty())
        return {};
    const RowRange &range = rows.front();
    return QString::fromUtf8(reinterpret_cast<const char *>(range.bytes) + range.begin, range.end - range.begin);
}

int LogTextView::cellOf(qint64 row, qsizetype offset) const
{
    const std::vector<RowRange> rows = m_layout->rowsFrom(row, 1);
    if (rows.empty())
        return -1;
    const RowRange &range = rows.front();
    int cell = -1;
    int end = 0;
    walkRow(range.bytes, range.begin, range.end, m_layout->metrics, [&](qsizetype i, int col, const Char &ch) {
        if (i - range.begin == offset)
            cell = col;
        end = col + ch.cells;
    });
    return offset == range.end - range.begin ? end : cell;
}

int LogTextView::wrapColumns() const
{
    // As if the scroll bar were showing, so that its coming and going never rewraps the text.
    const int width = contentsRect().width() - verticalScrollBar()->sizeHint().width() - 2 * kMargin;
    return std::max(1, int(width / m_cell));
}

int LogTextView::visibleRows() const
{
    return std::max(1, (viewport()->height() - 2 * kMargin) / m_rowHeight);
}

void LogTextView::measureFont()
{
    const QFontMetricsF metrics(font());
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    bool uniform = zero > 0;
    for (char c = 0x20; c < 0x7F && uniform; ++c)
        uniform = std::abs(metrics.horizontalAdvance(QLatin1Char(c)) - zero) < 0.01;
    m_cell = std::max(1.0, metrics.horizontalAdvance(QString(64, QLatin1Char('0'))) / 64);
    // Other scripts may come from a fallback font: count the cells they take. Keeping them at
    // most as many as their UTF-8 bytes lets a short line skip the wrapping walk.
    const auto cellsOf = [&](const QString &sample, int least, int most) {
        const double advance = metrics.horizontalAdvance(sample) / double(sample.size());
        return std::clamp(int(std::ceil(advance / m_cell - 0.05)), least, most);
    };
    Metrics m;
    m.uniformAscii = uniform;
    m.otherCells = cellsOf(QStringLiteral("\u00e9\u0436\u03c9\u2500"), 1, 2);
    m.wideCells = std::max(cellsOf(QStringLiteral("\u4e2d"), 2, 3), cellsOf(QStringLiteral("\uac00"), 2, 3));
    *m_metrics = m;
    m_rowHeight = std::max(1, int(std::ceil(metrics.lineSpacing())));
    m_ascent = int(std::ceil(metrics.ascent()));
}

void LogTextView::applyLayout(std::shared_ptr<const Layout> layout, qint64 topRow)
{
    m_layout = std::move(layout);
    updateScrollRange(topRow);
    viewport()->update();
}

void LogTextView::updateScrollRange(qint64 topRow)
{
    QScrollBar *bar = verticalScrollBar();
    const int page = visibleRows();
    const qint64 maximum = std::clamp<qint64>(m_layout->rowCount - page, 0, INT_MAX);
    m_settingScroll = true;
    bar->setRange(0, int(maximum));
    bar->setPageStep(page);
    bar->setValue(int(std::clamp<qint64>(topRow, 0, maximum)));
    m_settingScroll = false;
}

void LogTextView::rewrapIfNeeded()
{
    if (!m_layout)
        return; // not built yet
    const int columns = wrapColumns();
    if (m_job) {
        if (m_job->columns == columns && m_job->metrics.sameWrap(*m_metrics)) {
            updateScrollRange(m_wantedTop);
            return; // already on its way
        }
        if (!m_job->lines) { // a new text: lay it out at the new width instead
            auto job = std::make_shared<Job>();
            job->text = m_job->text;
            job->metrics = *m_metrics;
            job->columns = columns;
            startJob(job);
            return;
        }
        cancelJob();
    }
    if (m_layout->columns == columns && m_layout->metrics.sameWrap(*m_metrics)) {
        updateScrollRange(m_wantedTop);
        return;
    }
    if (m_text.size() <= kBackgroundBytes) {
        showRewrapped(rewrap(m_layout->lines, columns, *m_metrics));
        return;
    }
    auto job = std::make_shared<Job>();
    job->lines = m_layout->lines;
    job->metrics = *m_metrics;
    job->columns = columns;
    startJob(job);
}

void LogTextView::startJob(const std::shared_ptr<Job> &job)
{
    cancelJob();
    m_job = job;
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, job] {
        watcher->deleteLater();
        if (m_job == job)
            finishJob();
    });
    // The job owns what the workers read, so it outlives this view if it must.
    watcher->setFuture(onWorkPool([job] {
        job->result = job->lines ? rewrap(job->lines, job->columns, job->metrics, &job->cancelled)
                                 : indexText(job->text, job->columns, job->metrics, &job->cancelled);
    }));
}

void LogTextView::finishJob()
{
    const std::shared_ptr<Job> job = std::move(m_job);
    m_job.reset();
    if (!job->result)
        return;
    if (job->lines) {
        showRewrapped(job->result);
    } else {
        m_text = job->text;
        applyLayout(job->result, m_wantedTop);
        if (m_pendingOffset >= 0)
            scrollToOffset(std::exchange(m_pendingOffset, -1));
    }
    emit laidOut();
    rewrapIfNeeded(); // the width or the font may have changed meanwhile
}

void LogTextView::showRewrapped(std::shared_ptr<const Layout> layout)
{
    // The row at the top stays in sight: its line keeps the top, as far down in it as it still goes.
    const qint64 top = verticalScrollBar()->value();
    const Layout::Position at = m_layout->locate(top);
    const qint64 newTop = layout->firstRowOf(at.chunk, at.line) + std::min(at.row, layout->rowsOf(at.chunk, at.line) - 1);
    if (m_wantedTop == top)
        m_wantedTop = newTop;
    applyLayout(std::move(layout), newTop);
}

void LogTextView::cancelJob()
{
    if (!m_job)
        return;
    m_job->cancelled = true;
    m_job.reset();
}

void LogTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    rewrapIfNeeded();
}

void LogTextView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        measureFont();
        rewrapIfNeeded();
        viewport()->update();
    } else if (event->type() == QEvent::StyleChange) {
        rewrapIfNeeded();
    }
}

void LogTextView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void LogTextView::keyPressEvent(QKeyEvent *event)
{
    QAbstractSlider::SliderAction action;
    switch (event->key()) {
    case Qt::Key_Up:
        action = QAbstractSlider::SliderSingleStepSub;
        break;
    case Qt::Key_Down:
        action = QAbstractSlider::SliderSingleStepAdd;
        break;
    case Qt::Key_PageUp:
        action = QAbstractSlider::SliderPageStepSub;
        break;
    case Qt::Key_PageDown:
        action = QAbstractSlider::SliderPageStepAdd;
        break;
    case Qt::Key_Home:
        action = QAbstractSlider::SliderToMinimum;
        break;
    case Qt::Key_End:
        action = QAbstractSlider::SliderToMaximum;
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    verticalScrollBar()->triggerAction(action);
    event->accept();
}

void LogTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const Layout &layout = *m_layout;
    const Metrics &m = layout.metrics;
    const bool uniformAscii = m_metrics->uniformAscii;
    const qint64 count = viewport()->height() / m_rowHeight + 2;
    const std::vector<RowRange> rows = layout.rowsFrom(verticalScrollBar()->value(), count);

    // Runs of ASCII are drawn whole when the font gives them one advance; any other character is
    // drawn at its own cell, with the marks that follow it, so that no font can shift the rest.
    QString segment;
    int segmentCol = 0;
    bool segmentIsRun = false;
    double baseline = kMargin + m_ascent;
    const auto flush = [&] {
        if (!segment.isEmpty())
            painter.drawText(QPointF(kMargin + segmentCol * m_cell, baseline), segment);
        segment.clear();
        segmentIsRun = false;
    };
    for (const RowRange &row : rows) {
        walkRow(row.bytes, row.begin, row.end, m, [&](qsizetype, int col, const Char &ch) {
            if (ch.kind == Kind::tab) {
                flush();
                return;
            }
            if (ch.kind == Kind::hidden)
                return;
            if (ch.cp < 0x80) {
                if (!(segmentIsRun && uniformAscii)) {
                    flush();
                    segmentCol = col;
                    segmentIsRun = true;
                }
                segment.append(QLatin1Char(char(ch.cp)));
                return;
            }
            if (ch.kind != Kind::mark || segment.isEmpty()) {
                flush();
                segmentCol = col;
            }
            const char32_t ucs4[] = {ch.cp};
            segment.append(QString::fromUcs4(ucs4, 1));
        });
        flush();
        baseline += m_rowHeight;
    }
}
