// gen_output KIND SIZE [ascii|multibyte]: writes a generated command output of at least SIZE
// bytes (a number with an optional kB, MB or GB suffix, powers of 1000, or KiB, MiB, GiB) to
// standard output, for timing whole programs on the same input.

#include "output_generator.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool parseSize(std::string_view text, std::size_t &bytes)
{
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return false;
    const std::size_t number = std::stoull(std::string(text.substr(0, digits)));
    const std::string_view unit = text.substr(digits);
    static constexpr std::pair<std::string_view, std::size_t> kUnits[] = {{"", 1}, {"B", 1}, {"kB", 1000},
        {"KB", 1000}, {"MB", 1000000}, {"GB", 1000000000}, {"KiB", 1024}, {"MiB", 1u << 20}, {"GiB", 1u << 30}};
    for (const auto &[name, factor] : kUnits) {
        if (unit == name) {
            bytes = number * factor;
            return true;
        }
    }
    return false;
}

int usage()
{
    std::string kinds;
    for (const OutputKind &kind : outputKinds())
        kinds += (kinds.empty() ? "" : ", ") + std::string(kind.name);
    std::fprintf(stderr, "usage: gen_output KIND SIZE [ascii|multibyte]\nkinds: %s\n", kinds.c_str());
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return usage();
    const OutputKind *kind = findOutputKind(argv[1]);
    std::size_t bytes = 0;
    if (!kind || !parseSize(argv[2], bytes))
        return usage();
    Charset charset = Charset::ascii;
    if (argc == 4) {
        const std::string_view name = argv[3];
        if (name == "multibyte")
            charset = Charset::multiByte;
        else if (name != "ascii")
            return usage();
    }
    const std::string text = generateOutput(*kind, bytes, charset);
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
