// Parse plus row building (ParserFactory::parse) for every parser on large generated outputs,
// ASCII and multi-byte, in bytes of input per second; with the memory a parse needs.

#include "output_generator.h"
#include "process_memory.h"

#include "services/parser_factory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

void parseBenchmark(benchmark::State &state, const OutputKind *kind, Charset charset)
{
    const std::string &output = cachedOutput(*kind, charset);
    const double inputBytes = static_cast<double>(output.size());

    // One untimed parse for the memory figures: resident sizes, as the table's large buffers are
    // mappings of their own that no allocator count sees.
    resetPeak();
    const long before = statusKiB("VmRSS:");
    std::size_t rows = 0, resultBytes = 0;
    double retained = 0;
    {
        const ParsedTable table = ParserFactory::parse(kind->commandLine, output);
        rows = table.rowCount();
        resultBytes = table.memoryBytes();
        retained = double(statusKiB("VmRSS:") - before) * 1024.0;
    }
    const double peak = double(statusKiB("VmHWM:") - before) * 1024.0;

    for (auto _ : state) {
        const ParsedTable table = ParserFactory::parse(kind->commandLine, output);
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
    state.counters["input_MB"] = inputBytes / 1e6;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["multibyte_%"] = 100.0 * multiByteShare(output);
    // Sizes relative to the input: the result as it reports itself, the resident memory it holds,
    // and the resident high-water mark during the parse (the target is at most 2x plus a fixed
    // overhead).
    state.counters["result_x"] = static_cast<double>(resultBytes) / inputBytes;
    state.counters["held_x"] = retained / inputBytes;
    state.counters["peak_x"] = peak / inputBytes;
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
