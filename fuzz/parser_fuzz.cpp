// Feeds arbitrary bytes to the row builder under every command word (and an unknown one).
#include "services/parser/command_type.h"
#include "services/parser_factory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the command word, the rest is the output.
    const std::size_t pick = data[0] % (kCommandTypes.size() + 1);
    const std::string commandLine = pick < kCommandTypes.size()
        ? std::string(commandTypeName(kCommandTypes[pick])) + " -x"
        : std::string("unknown -x");
    const std::string_view output(reinterpret_cast<const char *>(data + 1), size - 1);
    const ParsedTable table = ParserFactory::parse(commandLine, output);
    for (std::size_t r = 0; r < table.rowCount(); ++r)
        for (std::size_t c = 0; c < table.columnCount(); ++c)
            (void)table.cell(r, c);
    return 0;
}
