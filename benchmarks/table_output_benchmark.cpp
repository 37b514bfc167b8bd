// The pieces of quorlen-table around the parse: checking the input is UTF-8 and writing a parsed
// table in each format, in bytes per second.

#include "output_generator.h"
#include "table_writers.h"

#include "services/parser_factory.h"
#include "utils/unicode.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Both 50 MiB texts (50u << 20 bytes) are function-local statics, so the first call builds the
// ASCII and the multi-byte text together, and later calls only pick one; generation never falls
// inside a timed loop.
const std::string &generic(Charset charset)
{
    static const std::string ascii = generateOutput(*findOutputKind("generic"), 50u << 20, Charset::ascii);
    static const std::string multiByte = generateOutput(*findOutputKind("generic"), 50u << 20, Charset::multiByte);
    return charset == Charset::ascii ? ascii : multiByte;
}

void validateBenchmark(benchmark::State &state, Charset charset)
{
    const std::string &text = generic(charset);
    for (auto _ : state)
        benchmark::DoNotOptimize(utf8::firstInvalid(text));
    // The throughput counts the whole text once per iteration, so the report reads as input bytes
    // scanned per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void writeBenchmark(benchmark::State &state, OutputFormat format, Charset charset)
{
    const OutputKind &ls = *findOutputKind("ls");
    // The ls-shaped output of 16 MiB is parsed once, before the loop, so each iteration times only
    // writing the table.
    const ParsedTable table = ParserFactory::parse(ls.commandLine, generateOutput(ls, 16u << 20, charset));
    std::string sink;
    std::size_t written = 0;
    for (auto _ : state) {
        // The sink is emptied and a fresh buffer made on each pass; the size is read after flush
        // so that written covers the whole output of this pass.
        sink.clear();
        OutputBuffer out(&sink);
        writeTable(table, format, out);
        out.flush();
        written = sink.size();
        benchmark::DoNotOptimize(sink.data());
    }
    // Bytes written per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(written));
    state.counters["output_MB"] = static_cast<double>(written) / 1e6;
}

// The lambda runs during static initialization, before the main from BENCHMARK_MAIN, and registers
// 2 charsets × (1 validate + 4 formats) = 10 benchmarks, named like "write/csv/multibyte"; the
// bool exists only to make it run.
const bool registered = [] {
    for (const auto &[charset, label] : {std::pair{Charset::ascii, "ascii"}, std::pair{Charset::multiByte, "multibyte"}}) {
        benchmark::RegisterBenchmark((std::string("validate_utf8/") + label).c_str(), validateBenchmark, charset)
            ->Unit(benchmark::kMillisecond);
        for (const auto &[format, name] : {std::pair{OutputFormat::json, "json"}, std::pair{OutputFormat::csv, "csv"},
                 std::pair{OutputFormat::tsv, "tsv"}, std::pair{OutputFormat::table, "table"}}) {
            benchmark::RegisterBenchmark((std::string("write/") + name + "/" + label).c_str(), writeBenchmark, format,
                charset)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime(); // the writers use several threads on large tables
        }
    }
    return true;
}();

} // namespace

BENCHMARK_MAIN();
