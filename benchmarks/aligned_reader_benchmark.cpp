// The aligned reader on the generated command outputs: one core (AlignedReader::read) and in
// parts on every core (readInParts), in MB/s of input.
#include "output_generator.h"

#include "services/parser/aligned_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

namespace {

// Times AlignedReader::read on one kind's output in one charset; the table's size is kept for the
// counters rather than checked.
void readBenchmark(benchmark::State &state, const OutputKind *kind, Charset charset)
{
    const std::string &output = cachedOutput(*kind, charset);
    // Declared outside the loop so the counters report the last iteration's table.
    std::size_t rows = 0, columns = 0;
    for (auto _ : state) {
        const ParsedTable table = AlignedReader::read(output);
        rows = table.rowCount();
        columns = table.columnCount();
        benchmark::DoNotOptimize(rows);
    }
    // Iterations times input size lets the library report throughput; for example, 50 iterations
    // over 2,000,000 bytes is 100 MB processed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
    state.counters["input_MB"] = static_cast<double>(output.size()) / 1e6;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["columns"] = static_cast<double>(columns);
}

// In parts on every core and joined into one table, as the window reads an aligned output.
void partsBenchmark(benchmark::State &state, const OutputKind *kind, Charset charset)
{
    const std::string &output = cachedOutput(*kind, charset);
    // hardware_concurrency may return 0, so the part count is at least 1.
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::size_t parts = 0;
    for (auto _ : state) {
        std::vector<ParsedTable> tables = AlignedReader::readInParts(output, threads);
        parts = tables.size();
        // Joining is inside the timed loop, so the figure covers splitting, parallel reading and
        // merging.
        const ParsedTable table = ParsedTable::joined(std::move(tables));
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(output.size()));
    state.counters["parts"] = static_cast<double>(parts);
}

// Registration runs during static initialisation, before BENCHMARK_MAIN's main calls the library.
const bool registered = [] {
    for (const OutputKind &kind : outputKinds()) {
        // Each kind gets four benchmarks: both readers in ascii and in multibyte.
        for (const auto &[charset, label] : {std::pair{Charset::ascii, "ascii"}, std::pair{Charset::multiByte, "multibyte"}}) {
            benchmark::RegisterBenchmark(("aligned_read/" + std::string(kind.name) + "/" + label).c_str(),
                readBenchmark, &kind, charset)
                ->Unit(benchmark::kMillisecond);
            // Real time, since CPU time of the calling thread would miss the work of the other
            // threads.
            benchmark::RegisterBenchmark(("aligned_read_in_parts/" + std::string(kind.name) + "/" + label).c_str(),
                partsBenchmark, &kind, charset)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
