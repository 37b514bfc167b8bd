// Feeds arbitrary bytes to the aligned reader as an output. Checks what holds for every output:
// every line has one kind, every row has every column, the non-blank characters of each row's
// line are its cells' non-blank characters in the same order (nothing lost, nothing moved), and
// reading in parts gives the same rows.
#include "services/parser/aligned_reader.h"
#include "services/parser/text_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string nonBlank(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = text::spaceAt(s, i);
        if (n != 0) {
            i += n;
            continue;
        }
        out += s[i++];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view output(reinterpret_cast<const char *>(data), size);
    const ParsedTable table = AlignedReader::read(output);
    const std::vector<AlignedReader::LineKind> kinds = AlignedReader::lineKinds(output);
    const std::vector<std::string_view> lines = text::splitLines(output);
    if (kinds.size() != lines.size())
        std::abort();
    std::size_t row = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (kinds[i] != AlignedReader::LineKind::row)
            continue;
        if (row >= table.rowCount())
            std::abort();
        std::string cells;
        for (std::size_t c = 0; c < table.columnCount(); ++c)
            cells += nonBlank(table.cell(row, c));
        if (cells != nonBlank(lines[i]))
            std::abort();
        ++row;
    }
    if (row != table.rowCount())
        std::abort();

    // Threads are started for the parts, so only every fourth input (by its size) pays for that.
    if (output.size() % 4 != 0)
        return 0;
    row = 0;
    for (const ParsedTable &part : AlignedReader::readInParts(output, 5, 1 + output.size() / 7)) {
        for (std::size_t r = 0; r < part.rowCount(); ++r, ++row) {
            if (row >= table.rowCount() || part.row(r) != table.row(row))
                std::abort();
        }
    }
    if (row != table.rowCount())
        std::abort();
    return 0;
}
