// Feeds arbitrary bytes to the row builder: the first line is the command line (trimmed, as the
// view model does), the rest the output. Checks what holds for every output: each row has every
// column, valid UTF-8 in gives valid UTF-8 cells out (white space is split only at whole
// characters), and parsing in parts gives the same rows.
#include "services/parser/text_rules.h"
#include "services/parser_factory.h"
#include "utils/unicode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    const std::string_view commandLine = text::trim(input.substr(0, newline));
    const std::string_view output = input.substr(newline + 1);

    const ParsedTable table = ParserFactory::parse(commandLine, output);
    const bool validInput = utf8::firstInvalid(output) == utf8::npos;
    for (std::size_t c = 0; c < table.columnCount(); ++c)
        if (validInput && utf8::firstInvalid(table.columnName(c)) != utf8::npos)
            std::abort();
    for (std::size_t r = 0; r < table.rowCount(); ++r) {
        const ParsedTable::Cells cells = table.cells(r);
        for (std::size_t c = 0; c < table.columnCount(); ++c) {
            const std::string_view cell = table.cell(r, c);
            if (cells[c] != cell || (validInput && utf8::firstInvalid(cell) != utf8::npos))
                std::abort();
        }
    }

    // Parsing in parts joins up to the same rows, wherever the cuts fall. Threads are started for
    // the parts, so only every fourth input (by its size) pays for that check.
    if (output.size() % 4 != 0)
        return 0;
    const std::vector<ParsedTable> parts = ParserFactory::parseInParts(commandLine, output, 5, 1 + output.size() / 7);
    std::size_t row = 0;
    for (const ParsedTable &part : parts) {
        for (std::size_t r = 0; r < part.rowCount(); ++r, ++row) {
            if (row >= table.rowCount() || part.row(r) != table.row(row))
                std::abort();
        }
    }
    if (row != table.rowCount())
        std::abort();
    // And so does the one joined table.
    if (!(ParserFactory::parseTable(commandLine, output, 5, 1 + output.size() / 7) == table))
        std::abort();
    return 0;
}
