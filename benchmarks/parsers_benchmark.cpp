// Parse plus row building (ParserFactory::parse) for every parser on large generated outputs,
// ASCII and multi-byte, in bytes of input per second; with the heap a parse needs.

#include "output_generator.h"

#include "services/parser_factory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <malloc.h>
#include <map>
#include <new>
#include <string>
#include <utility>

// Every allocation of this program goes through these, so that the heap's high-water mark
// during one parse can be read off: the peak memory a parse needs, result included.
namespace heap {
std::size_t current = 0;
std::size_t peak = 0;
} // namespace heap

void *operator new(std::size_t size)
{
    void *p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    heap::current += malloc_usable_size(p);
    if (heap::current > heap::peak)
        heap::peak = heap::current;
    return p;
}
void operator delete(void *p) noexcept
{
    if (p) {
        heap::current -= malloc_usable_size(p);
        std::free(p);
    }
}
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }

namespace {

const std::string &cachedOutput(const OutputKind &kind, Charset charset)
{
    static std::map<std::pair<std::string_view, Charset>, std::string> outputs;
    auto it = outputs.find({kind.name, charset});
    if (it == outputs.end())
        it = outputs.emplace(std::pair{kind.name, charset}, generateOutput(kind, kind.defaultBytes, charset)).first;
    return it->second;
}

void parseBenchmark(benchmark::State &state, const OutputKind *kind, Charset charset)
{
    const std::string &output = cachedOutput(*kind, charset);
    const double inputBytes = static_cast<double>(output.size());

    // One untimed parse for the memory figures.
    const std::size_t before = heap::current;
    heap::peak = before;
    std::size_t rows = 0, resultBytes = 0, retained = 0;
    {
        const ParsedTable table = ParserFactory::parse(kind->commandLine, output);
        rows = table.rowCount();
        resultBytes = table.memoryBytes();
        retained = heap::current - before;
    }
    const std::size_t peak = heap::peak - before;

    for (auto _ : state) {
        const ParsedTable table = ParserFactory::parse(kind->commandLine, output);
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
    state.counters["input_MB"] = inputBytes / 1e6;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["multibyte_%"] = 100.0 * multiByteShare(output);
    // Sizes relative to the input: the result as it reports itself, the heap it holds, and the
    // heap's high-water mark during the parse (the target is at most 2x plus a fixed overhead).
    state.counters["result_x"] = static_cast<double>(resultBytes) / inputBytes;
    state.counters["held_x"] = static_cast<double>(retained) / inputBytes;
    state.counters["peak_x"] = static_cast<double>(peak) / inputBytes;
}

const bool registered = [] {
    for (const OutputKind &kind : outputKinds()) {
        for (const auto &[charset, label] : {std::pair{Charset::ascii, "ascii"}, std::pair{Charset::multiByte, "multibyte"}}) {
            benchmark::RegisterBenchmark(("parse/" + std::string(kind.name) + "/" + label).c_str(), parseBenchmark,
                &kind, charset)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
