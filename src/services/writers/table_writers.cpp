#include "table_writers.h"

#include "ordered_pipeline.h"

#include "utils/byte_copy.h"
#include "utils/unicode.h"
#include "utils/work_pool.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ---- Finding the bytes that need care, eight at a time ---------------------------------------

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether any byte of w equals b; whether any is below 0x20; whether any is outside 0x20..0x7E.
constexpr bool hasByte(std::uint64_t w, unsigned char b) noexcept
{
    const std::uint64_t x = w ^ (kOnes * b);
    return ((x - kOnes) & ~x & kHighs) != 0;
}
constexpr bool hasControl(std::uint64_t w) noexcept { return ((w - kOnes * 0x20) & ~w & kHighs) != 0; }
constexpr bool hasNonPrintable(std::uint64_t w) noexcept
{
    return (w & kHighs) != 0 || hasControl(w) || hasByte(w, 0x7F);
}

std::uint64_t load8(const char *p) noexcept
{
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(std::initializer_list<unsigned char> bytes)
{
    ByteSet set{};
    for (unsigned char c : bytes)
        set[c] = true;
    return set;
}

// Whether s holds a byte in `set`: wordTest checks eight bytes at once (the last word overlaps
// the one before it rather than reading past s), the set itself checks short texts.
template <typename WordTest>
bool anyOf(std::string_view s, WordTest &&wordTest, const ByteSet &set) noexcept
{
    const char *p = s.data();
    const std::size_t n = s.size();
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (set[static_cast<unsigned char>(p[i])])
                return true;
        return false;
    }
    for (std::size_t i = 0; i + 8 <= n; i += 8)
        if (wordTest(load8(p + i)))
            return true;
    return n % 8 != 0 && wordTest(load8(p + n - 8));
}

// ---- JSON ---------------------------------------------------------------------------------------

// The escape letter of each byte in a JSON string: 0 for none, 'u' for the \u00XX form.
constexpr auto kJsonEscape = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();
constexpr ByteSet kJsonSpecial = [] {
    ByteSet set{};
    for (int c = 0; c < 256; ++c)
        set[c] = kJsonEscape[c] != 0;
    return set;
}();

// Whether some byte of eight needs escaping in a JSON string.
constexpr bool jsonWordNeedsEscape(std::uint64_t w) noexcept
{
    return hasControl(w) || hasByte(w, '"') || hasByte(w, '\\');
}

// Writes the JSON escape of s to out, which has room for 6 bytes per byte of s; returns the end.
char *escapeJsonInto(char *out, std::string_view s) noexcept
{
    if (!anyOf(s, jsonWordNeedsEscape, kJsonSpecial)) { // the usual case: copied whole
        copyBytes(out, s.data(), s.size());
        return out + s.size();
    }
    const char *p = s.data();
    const char *const end = p + s.size();
    const char *run = p;
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const char e = kJsonEscape[c];
        if (e == 0)
            continue;
        std::memcpy(out, run, static_cast<std::size_t>(p - run));
        out += p - run;
        *out++ = '\\';
        *out++ = e;
        if (e == 'u') {
            *out++ = '0';
            *out++ = '0';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 15];
        }
        run = p + 1;
    }
    std::memcpy(out, run, static_cast<std::size_t>(end - run)); // run is inside s: never null
    return out + (end - run);
}

std::string jsonString(std::string_view s)
{
    std::string escaped(6 * s.size() + 2, '\0');
    escaped[0] = '"';
    char *end = escapeJsonInto(escaped.data() + 1, s);
    *end++ = '"';
    escaped.resize(static_cast<std::size_t>(end - escaped.data()));
    return escaped;
}

// The text before each cell of a JSON row: the row's opening or the previous value's end, then
// the key. Kept in one block with room behind each, so that one fixed-size copy moves it.
class JsonPrefixes {
public:
    static constexpr std::size_t kCopy = 32;

    explicit JsonPrefixes(const TableParts &table)
    {
        for (std::size_t c = 0; c < table.columnCount(); ++c) {
            const std::string prefix = (c == 0 ? "{" : "\",") + jsonString(table.columnName(c)) + ":\"";
            m_offset.push_back(m_block.size());
            m_length.push_back(prefix.size());
            m_longest = std::max(m_longest, prefix.size());
            m_block += prefix;
            m_block.append(kCopy, '\0');
        }
    }
    std::size_t room() const noexcept { return std::max(kCopy, m_longest); }
    // Writes the prefix of `column` to out, which has room() bytes; returns the end.
    char *write(char *out, std::size_t column) const noexcept
    {
        const char *prefix = m_block.data() + m_offset[column];
        std::memcpy(out, prefix, m_longest <= kCopy ? kCopy : m_length[column]);
        return out + m_length[column];
    }

private:
    std::string m_block;
    std::vector<std::size_t> m_offset;
    std::vector<std::size_t> m_length;
    std::size_t m_longest = 0;
};

void writeJsonRows(const TableParts &table, const JsonPrefixes &prefixes, std::size_t begin, std::size_t end,
    OutputBuffer &out)
{
    const std::size_t columns = table.columnCount();
    const std::string_view rowEnd = columns == 0 ? "{}" : "\"}";
    std::vector<std::string_view> row(columns);
    for (std::size_t r = begin; r < end; ++r) {
        if (r > 0)
            out.append(",\n");
        const TableParts::Cells cells = table.cells(r);
        // The usual row has nothing to escape: its fields are looked at all at once, and the
        // row is written into room taken once.
        if (const auto fields = cells.allCellsIn(); fields && !anyOf(*fields, jsonWordNeedsEscape, kJsonSpecial)) {
            std::size_t textBytes = 0;
            for (std::size_t c = 0; c < columns; ++c) {
                row[c] = cells[c];
                textBytes += row[c].size();
            }
            if (char *const start = out.reserve(columns * prefixes.room() + textBytes + rowEnd.size())) {
                char *dst = start;
                for (std::size_t c = 0; c < columns; ++c) {
                    dst = prefixes.write(dst, c);
                    copyBytes(dst, row[c].data(), row[c].size());
                    dst += row[c].size();
                }
                std::memcpy(dst, rowEnd.data(), rowEnd.size());
                out.commit(static_cast<std::size_t>(dst - start) + rowEnd.size());
                continue;
            }
        }
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view cell = cells[c];
            const std::size_t room = prefixes.room() + 6 * cell.size();
            if (char *dst = out.reserve(room)) {
                out.commit(static_cast<std::size_t>(escapeJsonInto(prefixes.write(dst, c), cell) - dst));
            } else { // a cell larger than the whole buffer: rare
                std::string text(room, '\0');
                text.resize(static_cast<std::size_t>(escapeJsonInto(prefixes.write(text.data(), c), cell) - text.data()));
                out.append(text);
            }
        }
        out.append(rowEnd);
    }
}

// ---- CSV and TSV --------------------------------------------------------------------------------

constexpr ByteSet kCsvSpecial = byteSet({',', '"', '\r', '\n'});
constexpr ByteSet kTsvSpecial = byteSet({'\t', '\n', '\r', '\\'});

// Whether some byte of eight makes a CSV field quoted, or a TSV field escaped.
constexpr bool csvWordNeedsCare(std::uint64_t w) noexcept
{
    return hasByte(w, ',') || hasByte(w, '"') || hasByte(w, '\r') || hasByte(w, '\n');
}
constexpr bool tsvWordNeedsCare(std::uint64_t w) noexcept
{
    return hasByte(w, '\t') || hasByte(w, '\n') || hasByte(w, '\r') || hasByte(w, '\\');
}

void appendCsvField(OutputBuffer &out, std::string_view s, bool onlyField)
{
    if (!anyOf(s, csvWordNeedsCare, kCsvSpecial)) {
        if (s.empty() && onlyField)
            out.append("\"\"");
        else
            out.append(s);
        return;
    }
    out.put('"');
    std::size_t run = 0;
    for (std::size_t quote = s.find('"'); quote != std::string_view::npos; quote = s.find('"', quote + 1)) {
        out.append(s.substr(run, quote + 1 - run)); // up to the quote, which then comes once more
        out.put('"');
        run = quote + 1;
    }
    out.append(s.substr(run));
    out.put('"');
}

void appendTsvField(OutputBuffer &out, std::string_view s)
{
    if (!anyOf(s, tsvWordNeedsCare, kTsvSpecial)) {
        out.append(s);
        return;
    }
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (!kTsvSpecial[static_cast<unsigned char>(c)])
            continue;
        out.append(s.substr(run, i - run));
        out.put('\\');
        out.put(c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\');
        run = i + 1;
    }
    out.append(s.substr(run));
}

template <typename Field>
void writeDelimitedLine(OutputBuffer &out, std::size_t columns, char separator, std::string_view lineEnd,
    Field &&field)
{
    for (std::size_t c = 0; c < columns; ++c) {
        if (c > 0)
            out.put(separator);
        field(c);
    }
    out.append(lineEnd);
}

// ---- Rows on several threads ----------------------------------------------------------------

// Threads for writing rows: all the usable cores, up to 8.
std::size_t writerThreads() { return std::min<std::size_t>(8, usableCpus()); }

// Calls writeRows(begin, end, buffer) for consecutive chunks of rows and writes the chunks to out
// in order. Large tables are formatted by a few threads while this one writes.
template <typename WriteRows>
void writeRowChunks(std::size_t rows, OutputBuffer &out, WriteRows &&writeRows)
{
    constexpr std::size_t kChunkRows = 4096;
    const std::size_t threads = writerThreads();
    if (threads == 1 || rows < 4 * kChunkRows) {
        writeRows(std::size_t{0}, rows, out);
        return;
    }
    OrderedPipeline::Steps steps;
    steps.plan = [&] { return ChunkPlan{(rows + kChunkRows - 1) / kChunkRows, 0}; };
    steps.produce = [&](std::size_t chunk, ChunkText &slot) {
        slot.text.clear();
        OutputBuffer buffer(&slot.text, 64 * 1024);
        writeRows(chunk * kChunkRows, std::min(rows, (chunk + 1) * kChunkRows), buffer);
        buffer.flush();
    };
    // Once a write has failed, the output drops everything: nothing more is worth making.
    steps.consume = [&](ChunkText &slot) {
        out.appendBlock(slot.text.view());
        return out.error() == 0;
    };
    OrderedPipeline::run(steps, threads);
}

// ---- The terminal -------------------------------------------------------------------------------

bool isPlainAscii(std::string_view s) noexcept
{
    static constexpr ByteSet kNonPrintable = [] {
        ByteSet set{};
        for (int c = 0; c < 256; ++c)
            set[c] = c < 0x20 || c >= 0x7F;
        return set;
    }();
    return !anyOf(s, hasNonPrintable, kNonPrintable);
}

// Calls visible(text) for the runs that show as they are and escape(text) for the visible form
// of each control character (C0, DEL, C1).
template <typename Visible, typename Escape>
void forEachTerminalPiece(std::string_view s, Visible &&visible, Escape &&escape)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (c >= 0x20 && c != 0x7F && !c1) {
            ++i;
            continue;
        }
        visible(s.substr(run, i - run));
        char buffer[6] = {'\\'};
        std::size_t length = 2;
        if (c1) {
            const unsigned char code = static_cast<unsigned char>(s[i + 1]);
            buffer[1] = 'u';
            buffer[2] = '0';
            buffer[3] = '0';
            buffer[4] = kHex[code >> 4];
            buffer[5] = kHex[code & 15];
            length = 6;
            i += 2;
        } else {
            if (c == '\t' || c == '\n' || c == '\r') {
                buffer[1] = c == '\t' ? 't' : c == '\n' ? 'n' : 'r';
            } else {
                buffer[1] = 'x';
                buffer[2] = kHex[c >> 4];
                buffer[3] = kHex[c & 15];
                length = 4;
            }
            i += 1;
        }
        escape(std::string_view(buffer, length));
        run = i;
    }
    visible(s.substr(run));
}

std::size_t terminalWidth(std::string_view s) noexcept
{
    if (isPlainAscii(s))
        return s.size();
    std::size_t width = 0;
    forEachTerminalPiece(
        s, [&](std::string_view text) { width += utf8::displayWidth(text); },
        [&](std::string_view escape) { width += escape.size(); });
    return width;
}

void appendTerminalText(OutputBuffer &out, std::string_view s)
{
    if (isPlainAscii(s)) {
        out.append(s);
        return;
    }
    forEachTerminalPiece(
        s, [&](std::string_view text) { out.append(text); }, [&](std::string_view escape) { out.append(escape); });
}

} // namespace

TableParts::TableParts(std::span<const ParsedTable> parts) : m_parts(parts)
{
    for (const ParsedTable &part : parts) {
        m_firstRow.push_back(m_rowCount);
        m_rowCount += part.rowCount();
        if (!m_columns && !part.empty())
            m_columns = &part;
    }
}

TableParts::TableParts(const ParsedTable &table, std::span<const std::uint32_t> rows,
                       std::span<const std::size_t> columns, std::span<const CellTexts *const> texts)
    : m_parts(&table, 1), m_rowCount(rows.size()), m_view(true), m_viewRows(rows), m_viewColumns(columns),
      m_viewMap{columns, texts}
{
    m_firstRow.push_back(0);
    if (!columns.empty() && !table.empty())
        m_columns = &table;
}

TableParts::Cells TableParts::cells(std::size_t row) const noexcept
{
    if (m_view) {
        const std::uint32_t source = m_viewRows[row];
        return Cells(m_parts.front().cells(source), &m_viewMap, source);
    }
    const std::size_t part =
        static_cast<std::size_t>(std::upper_bound(m_firstRow.begin(), m_firstRow.end(), row) - m_firstRow.begin()) - 1;
    return Cells(m_parts[part].cells(row - m_firstRow[part]), nullptr, 0);
}

std::optional<OutputFormat> parseOutputFormat(std::string_view name)
{
    static constexpr std::pair<std::string_view, OutputFormat> kNames[] = {
        {"table", OutputFormat::table}, {"json", OutputFormat::json},
        {"csv", OutputFormat::csv}, {"tsv", OutputFormat::tsv}};
    for (const auto &[text, value] : kNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

namespace {

// The header line and the row lines of the CSV and TSV formats.
void writeDelimitedHeader(const TableParts &table, OutputFormat format, OutputBuffer &out)
{
    const std::size_t columns = table.columnCount();
    if (format == OutputFormat::csv)
        writeDelimitedLine(out, columns, ',', "\r\n",
            [&](std::size_t c) { appendCsvField(out, table.columnName(c), columns == 1); });
    else
        writeDelimitedLine(out, columns, '\t', "\n", [&](std::size_t c) { appendTsvField(out, table.columnName(c)); });
}

void writeDelimitedRows(const TableParts &table, OutputFormat format, std::size_t begin, std::size_t end,
    OutputBuffer &out)
{
    const std::size_t columns = table.columnCount();
    const bool csv = format == OutputFormat::csv;
    const std::string_view lineEnd = csv ? "\r\n" : "\n";
    std::vector<std::string_view> row(columns);
    for (std::size_t r = begin; r < end; ++r) {
        const TableParts::Cells cells = table.cells(r);
        // The usual row has nothing to quote or escape: its fields are looked at all at once,
        // and the line is written into room taken once. (A line of one field may need quotes
        // for being empty: it takes the way below.)
        const auto fields = columns > 1 ? cells.allCellsIn() : std::nullopt;
        if (fields
            && !(csv ? anyOf(*fields, csvWordNeedsCare, kCsvSpecial) : anyOf(*fields, tsvWordNeedsCare, kTsvSpecial))) {
            std::size_t textBytes = 0;
            for (std::size_t c = 0; c < columns; ++c) {
                row[c] = cells[c];
                textBytes += row[c].size();
            }
            if (char *const start = out.reserve(textBytes + columns + lineEnd.size())) {
                char *dst = start;
                for (std::size_t c = 0; c < columns; ++c) {
                    if (c > 0)
                        *dst++ = csv ? ',' : '\t';
                    copyBytes(dst, row[c].data(), row[c].size());
                    dst += row[c].size();
                }
                std::memcpy(dst, lineEnd.data(), lineEnd.size());
                out.commit(static_cast<std::size_t>(dst - start) + lineEnd.size());
                continue;
            }
        }
        if (format == OutputFormat::csv)
            writeDelimitedLine(out, columns, ',', "\r\n",
                [&](std::size_t c) { appendCsvField(out, cells[c], columns == 1); });
        else
            writeDelimitedLine(out, columns, '\t', "\n", [&](std::size_t c) { appendTsvField(out, cells[c]); });
    }
}

void writeDelimited(const TableParts &table, OutputFormat format, OutputBuffer &out)
{
    if (table.columnCount() == 0)
        return;
    writeDelimitedHeader(table, format, out);
    writeRowChunks(table.rowCount(), out, [&](std::size_t begin, std::size_t end, OutputBuffer &buffer) {
        writeDelimitedRows(table, format, begin, end, buffer);
    });
}

} // namespace

void writeJson(const TableParts &table, OutputBuffer &out)
{
    if (table.empty()) {
        out.append("[]\n");
        return;
    }
    const JsonPrefixes prefixes(table);
    out.append("[\n");
    writeRowChunks(table.rowCount(), out, [&](std::size_t begin, std::size_t end, OutputBuffer &buffer) {
        writeJsonRows(table, prefixes, begin, end, buffer);
    });
    out.append("\n]\n");
}

void writeCsv(const TableParts &table, OutputBuffer &out)
{
    writeDelimited(table, OutputFormat::csv, out);
}

void writeTsv(const TableParts &table, OutputBuffer &out)
{
    writeDelimited(table, OutputFormat::tsv, out);
}

namespace {

// The rows of the runs that makeRuns() gives, made once the input has passed the check.
template <typename MakeRuns>
StreamResult streamRuns(MakeRuns &&makeRuns, OutputFormat format, OutputBuffer &out, const InputCheck &check)
{
    if (format == OutputFormat::table)
        return StreamResult::notStreamable;
    const bool json = format == OutputFormat::json;
    // Room for the usual text of a run at once (JSON repeats the keys: a few times the run).
    const auto textRoom = [&](std::size_t runBytes) { return (json ? 4 : 2) * runBytes + 64 * 1024; };
    const OutputRuns *made = nullptr;
    const auto plan = [&] {
        const OutputRuns &runs = makeRuns();
        made = &runs;
        std::size_t longestRun = 0;
        for (std::size_t run = 0; run < runs.size(); ++run)
            longestRun = std::max(longestRun, runs.run(run).size());
        return ChunkPlan{runs.size(), textRoom(longestRun)};
    };
    bool anyRows = false;
    OrderedPipeline::Steps steps;
    steps.checks = check.parts;
    steps.check = [&](std::size_t part) { return check.passes(part); };
    steps.plan = plan;
    steps.produce = [&](std::size_t run, ChunkText &slot) {
        const OutputRuns &runs = *made;
        slot.text.clear();
        slot.head.clear();
        const ParsedTable part(runs.headers(), runs.parse(run));
        slot.rows = !part.empty();
        if (!slot.rows)
            return;
        const TableParts table(part);
        // A block grows by copying rarely, and only while it is first used.
        OutputBuffer buffer(&slot.text, textRoom(runs.run(run).size()));
        if (json) {
            // Every row after a separator; the stream's first row drops it.
            buffer.append(",\n");
            writeJsonRows(table, JsonPrefixes(table), 0, table.rowCount(), buffer);
        } else {
            OutputBuffer head(&slot.head, 4096);
            writeDelimitedHeader(table, format, head);
            head.flush();
            writeDelimitedRows(table, format, 0, table.rowCount(), buffer);
        }
        buffer.flush();
    };
    steps.consume = [&](ChunkText &slot) {
        if (!slot.rows)
            return true;
        std::string_view text = slot.text.view();
        if (!anyRows) {
            if (json) {
                out.append("[\n");
                text.remove_prefix(2);
            } else {
                out.append(slot.head.view());
            }
            anyRows = true;
        }
        out.appendBlock(text);
        // Once a write has failed, the output drops everything: nothing more is worth making.
        return out.error() == 0;
    };
    if (OrderedPipeline::run(steps, writerThreads()) == OrderedPipeline::End::rejected)
        return StreamResult::rejected;
    if (json)
        out.append(anyRows ? "\n]\n" : "[]\n");
    return StreamResult::written;
}

} // namespace

bool writeStreamed(const OutputRuns &runs, OutputFormat format, OutputBuffer &out)
{
    return writeStreamed(runs, format, out, InputCheck{}) == StreamResult::written;
}

StreamResult writeStreamed(const OutputRuns &runs, OutputFormat format, OutputBuffer &out, const InputCheck &check)
{
    return streamRuns([&]() -> const OutputRuns & { return runs; }, format, out, check);
}

StreamResult writeStreamed(std::string_view commandLine, std::string_view output, std::size_t runBytes,
    OutputFormat format, OutputBuffer &out, const InputCheck &check)
{
    std::optional<OutputRuns> runs;
    return streamRuns(
        [&]() -> const OutputRuns & {
            runBytes = std::max<std::size_t>(runBytes, 2);
            return runs.emplace(commandLine, output, std::max<std::size_t>(1, output.size() / runBytes), runBytes / 2);
        },
        format, out, check);
}

void writeAligned(const TableParts &table, OutputBuffer &out)
{
    const std::size_t columns = table.columnCount();
    if (columns == 0)
        return;
    std::vector<std::size_t> widths(columns);
    for (std::size_t c = 0; c < columns; ++c)
        widths[c] = terminalWidth(table.columnName(c));
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        const TableParts::Cells cells = table.cells(r);
        for (std::size_t c = 0; c + 1 < columns; ++c) // the last column is never padded
            widths[c] = std::max(widths[c], terminalWidth(cells[c]));
    }

    const auto writeLine = [&](OutputBuffer &buffer, auto &&cellText) {
        std::size_t pending = 0; // padding, written only when more text follows on the line
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view text = cellText(c);
            if (!text.empty()) {
                buffer.putSpaces(pending);
                pending = 0;
                appendTerminalText(buffer, text);
            }
            if (c + 1 < columns)
                pending += widths[c] - terminalWidth(text) + 2;
        }
        buffer.put('\n');
    };
    writeLine(out, [&](std::size_t c) { return std::string_view(table.columnName(c)); });
    writeRowChunks(table.rowCount(), out, [&](std::size_t begin, std::size_t end, OutputBuffer &buffer) {
        for (std::size_t r = begin; r < end; ++r) {
            const TableParts::Cells cells = table.cells(r);
            writeLine(buffer, [&](std::size_t c) { return cells[c]; });
        }
    });
}

void writeTable(const TableParts &table, OutputFormat format, OutputBuffer &out)
{
    switch (format) {
    case OutputFormat::table: writeAligned(table, out); break;
    case OutputFormat::json: writeJson(table, out); break;
    case OutputFormat::csv: writeCsv(table, out); break;
    case OutputFormat::tsv: writeTsv(table, out); break;
    }
}

void appendJsonString(OutputBuffer &out, std::string_view s)
{
    if (char *const start = out.reserve(6 * s.size() + 2)) {
        char *end = start;
        *end++ = '"';
        end = escapeJsonInto(end, s);
        *end++ = '"';
        out.commit(static_cast<std::size_t>(end - start));
    } else {
        out.append(jsonString(s));
    }
}
