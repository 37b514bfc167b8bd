// quorlen-table's own code on arbitrary bytes: the fast UTF-8 check against a plain decoder (and
// the project's decoder against the check), and every output format read back into the table it
// was written from.
#include "services/parser/text_rules.h"
#include "services/parser_factory.h"
#include "table_writers.h"
#include "utils/unicode.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Aborting makes libFuzzer record the input as a crash, so each failed condition in this file
// keeps the bytes that broke it.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The UTF-8 definition, one code point at a time: the shortest form, no surrogates, <= U+10FFFF.
std::size_t referenceFirstInvalid(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length. For example, 0xC3 >> 5 is 0x6, so its length is 2. A
        // continuation byte (0x80–0xBF) or 0xF8 and above gives 0, and the scan stops at i.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > s.size())
            return i;
        // The lead byte's payload bits are kept by 0x7F >> length: 0x1F for two bytes, 0x0F for
        // three and 0x07 for four. A one-byte character is its own value.
        char32_t cp = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Indexed by length, this rejects overlong forms. For example, C0 80 decodes to 0, which
        // is below the two-byte minimum 0x80, so i is returned.
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += length;
    }
    return utf8::npos;
}

std::string written(const ParsedTable &table, OutputFormat format)
{
    std::string text;
    OutputBuffer out(&text, 64); // a small buffer: the paths that flush mid-cell too
    writeTable(table, format, out);
    // The flush must succeed so that text holds every byte that was written through the small
    // buffer.
    check(out.flush());
    return text;
}

std::vector<std::string> expectedLine(const ParsedTable &table, std::size_t row)
{
    std::vector<std::string> line;
    for (std::size_t c = 0; c < table.columnCount(); ++c)
        line.emplace_back(row == 0 ? std::string_view(table.columnName(c)) : table.cell(row - 1, c));
    return line;
}

// Reads RFC 4180 records back.
std::vector<std::vector<std::string>> readCsv(std::string_view text)
{
    std::vector<std::vector<std::string>> records;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> record;
        for (;;) {
            std::string field;
            // Inside quotes a doubled quote stands for one quote, and a single quote ends the
            // field. Reaching the end before the closing quote aborts.
            if (i < text.size() && text[i] == '"') {
                for (++i;; ++i) {
                    check(i < text.size());
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"')
                            ++i;
                        else
                            break;
                    }
                    field += text[i];
                }
                ++i;
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\r')
                    field += text[i++];
            }
            record.push_back(field);
            // Every record, the last one too, must end in CRLF. Text that ends right after a field
            // fails here.
            check(i < text.size());
            if (text[i] == ',') {
                ++i;
                continue;
            }
            check(text.substr(i, 2) == "\r\n");
            i += 2;
            break;
        }
        records.push_back(record);
    }
    return records;
}

std::vector<std::vector<std::string>> readTsv(std::string_view text)
{
    std::vector<std::vector<std::string>> lines;
    text::forEachLine(text, [&](std::string_view line) {
        if (line.data() == text.data() + text.size())
            return; // after the last line end
        // Starting with one field means n tabs give n + 1 fields, and an empty line reads as one
        // empty field.
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\t') {
                fields.emplace_back();
            } else if (line[i] == '\\') {
                // A backslash must be followed by t, n, r or another backslash. Because a bare CR
                // is refused below, a CR in a cell reaches the text only escaped.
                check(i + 1 < line.size());
                const char e = line[++i];
                check(e == 't' || e == 'n' || e == 'r' || e == '\\');
                fields.back() += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\\';
            } else {
                check(line[i] != '\r');
                fields.back() += line[i];
            }
        }
        lines.push_back(fields);
    });
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t firstBad = utf8::firstInvalid(input);
    check(firstBad == referenceFirstInvalid(input));
    if (size % 4 == 0) // threads are started for the parts: only every fourth input
        check(utf8::firstInvalidInParts(input, 5, 1 + size / 9) == firstBad);
    // The decoder keeps the check's rule: its first one-byte U+FFFD is where the check stops.
    std::size_t decoded = 0;
    while (decoded < size) {
        const utf8::CodePoint c = utf8::decode(input, decoded);
        // Only a one-byte replacement marks an error, because a real U+FFFD in the input decodes
        // with length 3.
        if (c.value == utf8::kReplacement && c.length == 1)
            break;
        decoded += c.length;
    }
    check((decoded == size ? utf8::npos : decoded) == firstBad);
    (void)utf8::displayWidth(input);
    // Parsing and writing are checked only for valid UTF-8, since the format checks below compare
    // cell text exactly.
    if (firstBad != utf8::npos)
        return 0;

    // As in parser_fuzz: the first line is the command line.
    const std::size_t newline = input.find('\n');
    // Without a newline, the command line is empty and the whole input is the output.
    const std::string_view commandLine = newline == std::string_view::npos ? "" : text::trim(input.substr(0, newline));
    const ParsedTable table = ParserFactory::parse(commandLine, input.substr(newline == std::string_view::npos ? 0 : newline + 1));

    // nlohmann::json::parse throws on malformed text, and an exception left uncaught ends the run
    // as a failure.
    const nlohmann::json json = nlohmann::json::parse(written(table, OutputFormat::json));
    check(json.size() == table.rowCount());
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        check(json[r].size() == table.columnCount());
        for (std::size_t c = 0; c < table.columnCount(); ++c)
            check(json[r][table.columnName(c)] == table.cell(r, c));
    }

    // The CSV and TSV forms write a header line and then one line per row, but nothing at all when
    // there are no columns.
    const std::size_t lines = table.columnCount() == 0 ? 0 : table.rowCount() + 1;
    const auto csv = readCsv(written(table, OutputFormat::csv));
    const auto tsv = readTsv(written(table, OutputFormat::tsv));
    check(csv.size() == lines && tsv.size() == lines);
    for (std::size_t l = 0; l < lines; ++l) {
        const std::vector<std::string> expected = expectedLine(table, l);
        check(tsv[l] == expected);
        // A record of one empty field is written "" and so reads back as that field.
        check(csv[l] == expected);
    }

    // The aligned text may hold no control byte except the newline and no DEL, must have exactly
    // one newline per line and must stay valid UTF-8.
    const std::string aligned = written(table, OutputFormat::table);
    std::size_t lineEnds = 0;
    for (const char c : aligned) {
        const unsigned char b = static_cast<unsigned char>(c);
        check(b >= 0x20 || c == '\n');
        check(b != 0x7F);
        lineEnds += c == '\n';
    }
    check(lineEnds == lines);
    check(utf8::firstInvalid(aligned) == utf8::npos);
    return 0;
}
