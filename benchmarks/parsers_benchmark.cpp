// Parse plus row building (ParserFactory::parse) for every parser on large generated outputs,
// ASCII and multi-byte, in bytes of input per second; with the heap a parse needs.

#include "output_generator.h"

#include "services/parser_factory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Every allocation of this program is counted here, below operator new, so that the heap's
// high-water mark during one parse can be read off: the peak memory a parse needs, its result
// included. glibc's own entry points do the work.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *p);
}

namespace heap {
std::size_t current = 0;
std::size_t peak = 0;

void add(void *p)
{
    if (p) {
        current += malloc_usable_size(p);
        peak = std::max(peak, current);
    }
}
// A block glibc made with mmap of its own (bit 1 of the chunk's size word): realloc moves such
// blocks by remapping their pages, never holding old and new copies at once.
bool isMapped(void *p) { return (reinterpret_cast<const std::size_t *>(p)[-1] & 2) != 0; }
} // namespace heap

extern "C" {
void *malloc(std::size_t size)
{
    void *p = __libc_malloc(size);
    heap::add(p);
    return p;
}
void *calloc(std::size_t count, std::size_t size)
{
    void *p = __libc_calloc(count, size);
    heap::add(p);
    return p;
}
void *realloc(void *p, std::size_t size)
{
    if (!p)
        return malloc(size);
    const std::size_t old = malloc_usable_size(p);
    const bool wasMapped = heap::isMapped(p);
    void *q = __libc_realloc(p, size);
    if (!q && size != 0)
        return q; // failed: p is untouched
    if (q && q != p && !(wasMapped && heap::isMapped(q)))
        heap::peak = std::max(heap::peak, heap::current + malloc_usable_size(q)); // copied: both existed
    heap::current -= old;
    heap::add(q);
    return q;
}
void *memalign(std::size_t alignment, std::size_t size)
{
    void *p = __libc_memalign(alignment, size);
    heap::add(p);
    return p;
}
void *aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    void *p = memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
void free(void *p)
{
    if (p) {
        heap::current -= malloc_usable_size(p);
        __libc_free(p);
    }
}
}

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

// The same in parts on every core (ParserFactory::parseInParts), as quorlen-table parses: wall
// time; parsers that cannot cut their output run as one part.
void partsBenchmark(benchmark::State &state, const OutputKind *kind, Charset charset)
{
    const std::string &output = cachedOutput(*kind, charset);
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::size_t parts = 0;
    for (auto _ : state) {
        const std::vector<ParsedTable> tables = ParserFactory::parseInParts(kind->commandLine, output, threads);
        parts = tables.size();
        benchmark::DoNotOptimize(tables.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
    state.counters["parts"] = static_cast<double>(parts);
}

// One joined table from the parts (ParserFactory::parseTable), as the window gets it: wall time.
void tableBenchmark(benchmark::State &state, const OutputKind *kind, Charset charset)
{
    const std::string &output = cachedOutput(*kind, charset);
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        const ParsedTable table = ParserFactory::parseTable(kind->commandLine, output, threads);
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
}

const bool registered = [] {
    for (const OutputKind &kind : outputKinds()) {
        for (const auto &[charset, label] : {std::pair{Charset::ascii, "ascii"}, std::pair{Charset::multiByte, "multibyte"}}) {
            benchmark::RegisterBenchmark(("parse/" + std::string(kind.name) + "/" + label).c_str(), parseBenchmark,
                &kind, charset)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const OutputKind &kind : outputKinds()) {
        for (const auto &[charset, label] : {std::pair{Charset::ascii, "ascii"}, std::pair{Charset::multiByte, "multibyte"}}) {
            benchmark::RegisterBenchmark(("parse_in_parts/" + std::string(kind.name) + "/" + label).c_str(),
                partsBenchmark, &kind, charset)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (const OutputKind &kind : outputKinds()) {
        benchmark::RegisterBenchmark(("parse_table/" + std::string(kind.name) + "/ascii").c_str(), tableBenchmark,
            &kind, Charset::ascii)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
