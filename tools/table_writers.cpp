/*
 * Renders a ParsedTable into an OutputBuffer as an aligned terminal table, a JSON array of
 * string-valued objects, CSV or TSV, and writeTable picks one of them by OutputFormat. Each format
 * checks bytes against a 256-entry table. The runs of bytes between those that need escaping are
 * copied in one piece, so text without special bytes costs a single copy. JSON reserves worst-case
 * room in the buffer and then commits only what it wrote. The terminal table measures every header
 * and cell in a first pass before it writes any line, so it needs the whole table at hand.
 */
#include "table_writers.h"

#include "utf8_text.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Indexed by one nibble: the byte 0x1B gives '1' and 'b'.
constexpr char kHex[] = "0123456789abcdef";

// The escape letter of each byte in a JSON string: 0 for none, 'u' for the \u00XX form.
constexpr auto kJsonEscape = [] {
    // Zero-initialised, so every byte from 0x20 up passes through unchanged, and that includes all
    // bytes of UTF-8 sequences. The assignments below replace the generic 'u' for the five control
    // bytes that JSON gives short forms.
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    // The quote and the backslash lie above 0x20, so they get an escape only here.
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

// Writes the JSON escape of s to out, which has room for 6 bytes per byte of s; returns the end.
char *escapeJsonInto(char *out, std::string_view s) noexcept
{
    // run marks the start of the bytes not yet copied. Each escaped byte first flushes them with
    // one memcpy. For a"b: at the quote, "a" is copied and \" is written, and run moves to 'b'.
    // The tail copy after the loop then writes "b", which gives a\"b.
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
    if (run != end) // an empty cell may have a null data()
        std::memcpy(out, run, static_cast<std::size_t>(end - run));
    // end - run is 0 when the last byte was escaped, so the result is then just out.
    return out + (end - run);
}

// prefix, then the JSON escape of s.
void appendJsonPiece(OutputBuffer &out, std::string_view prefix, std::string_view s)
{
    // Asks the buffer for the worst case and writes into it directly. commit receives the bytes
    // actually written, counted from dst, so the prefix is included.
    if (char *dst = out.reserve(prefix.size() + 6 * s.size())) {
        std::memcpy(dst, prefix.data(), prefix.size());
        out.commit(static_cast<std::size_t>(escapeJsonInto(dst + prefix.size(), s) - dst));
        return;
    }
    // Taken when reserve returns null. The cell is escaped into a temporary string sized for the
    // worst case, which is then trimmed to the length written.
    out.append(prefix);
    std::string escaped(6 * s.size(), '\0'); // a cell larger than the whole buffer: rare
    escaped.resize(static_cast<std::size_t>(escapeJsonInto(escaped.data(), s) - escaped.data()));
    out.append(escaped);
}

// Quoted JSON string for a column name. The two extra bytes hold the enclosing quotes.
std::string jsonString(std::string_view s)
{
    std::string escaped(6 * s.size() + 2, '\0');
    escaped[0] = '"';
    char *end = escapeJsonInto(escaped.data() + 1, s);
    *end++ = '"';
    escaped.resize(static_cast<std::size_t>(end - escaped.data()));
    return escaped;
}

// Byte classes for the delimited formats and the terminal: 1 marks a byte that needs care.
constexpr auto byteSet(std::initializer_list<unsigned char> bytes)
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : bytes)
        t[c] = 1;
    return t;
}
// CSV quotes a field that holds one of these bytes. TSV replaces each of its four bytes with a
// backslash pair, and escaping the backslash itself keeps \t in the data distinct from an escaped
// tab.
constexpr auto kCsvSpecial = byteSet({',', '"', '\r', '\n'});
constexpr auto kTsvSpecial = byteSet({'\t', '\n', '\r', '\\'});

// Linear scan starting at from. Returns npos when no byte from there on is in the set.
std::size_t findSpecial(std::string_view s, const std::array<std::uint8_t, 256> &special, std::size_t from = 0)
{
    for (std::size_t i = from; i < s.size(); ++i)
        if (special[static_cast<unsigned char>(s[i])])
            return i;
    return std::string_view::npos;
}

void appendCsvField(OutputBuffer &out, std::string_view s, bool onlyField)
{
    // Only the first special byte decides whether the field is quoted. Commas and line ends then
    // stay inside the quotes unchanged.
    std::size_t special = findSpecial(s, kCsvSpecial);
    if (special == std::string_view::npos) {
        // A lone empty field would leave a blank line. With more columns the separators already
        // keep the line non-empty.
        if (s.empty() && onlyField)
            out.append("\"\"");
        else
            out.append(s);
        return;
    }
    out.put('"');
    std::size_t run = 0;
    // The scan visits every special byte, but only quotes split the run. For a"b the output is
    // "a""b".
    for (; special != std::string_view::npos; special = findSpecial(s, kCsvSpecial, special + 1)) {
        if (s[special] != '"')
            continue;
        out.append(s.substr(run, special + 1 - run)); // the quote, then once more below
        out.put('"');
        run = special + 1;
    }
    out.append(s.substr(run));
    out.put('"');
}

// Each special byte flushes the run before it, then writes a backslash and a letter. For example,
// a<tab>b becomes a\tb.
void appendTsvField(OutputBuffer &out, std::string_view s)
{
    std::size_t run = 0;
    for (std::size_t i = findSpecial(s, kTsvSpecial); i != std::string_view::npos;
         i = findSpecial(s, kTsvSpecial, i + 1)) {
        out.append(s.substr(run, i - run));
        const char c = s[i];
        out.put('\\');
        // The last branch can only be the backslash, the fourth byte of kTsvSpecial.
        out.put(c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\');
        run = i + 1;
    }
    out.append(s.substr(run));
}

// Writes the header, then each row, with separator between cells and lineEnd after every line, the
// last included. With no columns nothing is written, not even a line end per row.
template <typename Field>
void writeDelimited(const ParsedTable &table, OutputBuffer &out, char separator, std::string_view lineEnd,
    Field &&appendField)
{
    const std::size_t columns = table.columnCount();
    if (columns == 0)
        return;
    for (std::size_t c = 0; c < columns; ++c) {
        if (c > 0)
            out.put(separator);
        appendField(table.columnName(c));
    }
    out.append(lineEnd);
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0)
                out.put(separator);
            appendField(table.cell(r, c));
        }
        out.append(lineEnd);
    }
}

// Printable ASCII, which the terminal shows one column a byte.
constexpr auto kPlainAscii = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c)
        t[c] = 1;
    return t;
}();

// Fast path for cells whose width is their byte count.
bool isPlainAscii(std::string_view s) noexcept
{
    for (const char c : s)
        if (!kPlainAscii[static_cast<unsigned char>(c)])
            return false;
    return true;
}

// Calls visible(text) for the runs that show as they are and escape(text) for the visible form
// of each control character (C0, DEL, C1).
template <typename Visible, typename Escape>
void forEachTerminalPiece(std::string_view s, Visible &&visible, Escape &&escape)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // C1 controls U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F. The
        // i + 1 test keeps a trailing 0xC2 from reading past the end.
        const bool c1 = c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        // Every other byte from 0x20 up, except DEL, stays in the run, including UTF-8 lead and
        // continuation bytes.
        if (c >= 0x20 && c != 0x7F && !c1) {
            ++i;
            continue;
        }
        // This run may be empty, for example when s begins with a control byte. Both callers
        // accept empty text.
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
                // Other C0 bytes and DEL are shown in the \xHH form: 0x1B gives \x1b and 0x7F
                // gives \x7f.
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

// Measures exactly the pieces that appendTerminalText writes. Visible runs count by
// utf8::displayWidth and escapes by their byte length, so the padding lines up with the text
// written.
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

// An exact, case-sensitive match. format is left unchanged when false is returned.
bool parseOutputFormat(std::string_view name, OutputFormat &format)
{
    static constexpr std::pair<std::string_view, OutputFormat> kNames[] = {
        {"table", OutputFormat::table}, {"json", OutputFormat::json},
        {"csv", OutputFormat::csv}, {"tsv", OutputFormat::tsv}};
    for (const auto &[text, value] : kNames) {
        if (name == text) {
            format = value;
            return true;
        }
    }
    return false;
}

void writeJson(const ParsedTable &table, OutputBuffer &out)
{
    const std::size_t rows = table.rowCount();
    // Checked before the columns, so a table with columns but no rows still gives [].
    if (rows == 0) {
        out.append("[]\n");
        return;
    }
    const std::size_t columns = table.columnCount();
    // What stands before each cell's text: the row opening or the previous value's end, the key.
    std::vector<std::string> prefixes(columns);
    for (std::size_t c = 0; c < columns; ++c)
        prefixes[c] = (c == 0 ? "{" : "\",") + jsonString(table.columnName(c)) + ":\"";
    // rowEnd closes the last value's string and the object. Without columns no string was opened,
    // so each row is {}.
    const std::string_view rowEnd = columns == 0 ? "{}" : "\"}";

    out.append("[\n");
    for (std::size_t r = 0; r < rows; ++r) {
        // Objects are separated by a comma and line feed, so each row sits on its own line with no
        // trailing comma.
        if (r > 0)
            out.append(",\n");
        for (std::size_t c = 0; c < columns; ++c)
            appendJsonPiece(out, prefixes[c], table.cell(r, c));
        out.append(rowEnd);
    }
    out.append("\n]\n");
}

void writeCsv(const ParsedTable &table, OutputBuffer &out)
{
    // Decided once for the whole table. With a single column every record is that one field.
    const bool onlyField = table.columnCount() == 1;
    writeDelimited(table, out, ',', "\r\n", [&](std::string_view s) { appendCsvField(out, s, onlyField); });
}

void writeTsv(const ParsedTable &table, OutputBuffer &out)
{
    writeDelimited(table, out, '\t', "\n", [&](std::string_view s) { appendTsvField(out, s); });
}

void writeAligned(const ParsedTable &table, OutputBuffer &out)
{
    const std::size_t columns = table.columnCount();
    if (columns == 0)
        return;
    std::vector<std::size_t> widths(columns);
    // The header takes part in the width, so a column is never narrower than its name.
    for (std::size_t c = 0; c < columns; ++c)
        widths[c] = terminalWidth(table.columnName(c));
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        for (std::size_t c = 0; c + 1 < columns; ++c) // the last column is never padded
            widths[c] = std::max(widths[c], terminalWidth(table.cell(r, c)));

    const auto writeLine = [&](auto &&cellText) {
        std::size_t pending = 0; // padding written only when more text follows on the line
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string_view text = cellText(c);
            if (!text.empty()) {
                out.putSpaces(pending);
                pending = 0;
                appendTerminalText(out, text);
            }
            // widths[c] is the largest width in its column, so this difference cannot go below
            // zero. Example: width 5 and cell "ab" add 5 spaces before the next non-empty cell.
            // Spaces owed to empty cells at the line's end are never written.
            if (c + 1 < columns)
                pending += widths[c] - terminalWidth(text) + 2;
        }
        out.put('\n');
    };
    writeLine([&](std::size_t c) { return std::string_view(table.columnName(c)); });
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        writeLine([&](std::size_t c) { return table.cell(r, c); });
}

// Sends each OutputFormat to its writer.
void writeTable(const ParsedTable &table, OutputFormat format, OutputBuffer &out)
{
    switch (format) {
    case OutputFormat::table: writeAligned(table, out); break;
    case OutputFormat::json: writeJson(table, out); break;
    case OutputFormat::csv: writeCsv(table, out); break;
    case OutputFormat::tsv: writeTsv(table, out); break;
    }
}
