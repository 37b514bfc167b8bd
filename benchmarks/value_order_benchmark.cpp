// The value order's own cost, one thread, no Qt: reading 1M cells into keys, and the plain stable
// sort of them (the grid splits the same work over its workers).

#include "services/value_order.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Cells as process and disk tables print them: decimals, integers, sizes, clock times, text.
const std::vector<std::string> &cells(int kind)
{
    // One cached column per kind, five kinds, each built on its first request; at() throws for a
    // kind outside 0 to 4.
    static std::vector<std::vector<std::string>> all(5);
    std::vector<std::string> &out = all.at(static_cast<std::size_t>(kind));
    if (!out.empty())
        return out;
    // A fixed seed makes every run produce the same cells; each draw takes the high bits (state >>
    // 33) modulo the bound.
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    };
    static const char *const units[] = {"K", "M", "G", "Ki", "Mi", "Gi", "B"};
    char buffer[64];
    out.reserve(1'000'000);
    // Each kind gets 1,000,000 cells, for example kind 3 with draws 7 and 5 gives "7:05", and kind
    // 2 with draws 512, 3 and 5 gives "512.3Mi".
    for (int i = 0; i < 1'000'000; ++i) {
        switch (kind) {
        case 0:
            std::snprintf(buffer, sizeof buffer, "%u.%u", next(100), next(10));
            break;
        case 1:
            std::snprintf(buffer, sizeof buffer, "%u", next(9'000'000));
            break;
        case 2:
            std::snprintf(buffer, sizeof buffer, "%u.%u%s", next(1000), next(10), units[next(7)]);
            break;
        case 3:
            std::snprintf(buffer, sizeof buffer, "%u:%02u", next(300), next(60));
            break;
        default:
            std::snprintf(buffer, sizeof buffer, "/usr/bin/python3 /opt/app/worker.py --id=%u", next(1'000'000));
            break;
        }
        out.emplace_back(buffer);
    }
    return out;
}

const char *const kLabels[] = {"decimals (%CPU)", "integers (VSZ)", "sizes (4.0K, 1.2Gi)", "durations (TIME)",
                               "text (COMMAND)"};

// Each cell is turned into its key one at a time, with no sorting, so the cost per cell is the key
// reading alone.
void BM_ValueKeys(benchmark::State &state)
{
    const auto &column = cells(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const std::string &cell : column)
            benchmark::DoNotOptimize(valueKey(cell));
    }
    // Items are cells, so the rate reads as cells keyed per second (iterations × 1,000,000).
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(column.size()));
    state.SetLabel(kLabels[state.range(0)]);
}
// DenseRange(0, 4) runs one benchmark for each of the five kinds, labelled from kLabels by the
// same index.
BENCHMARK(BM_ValueKeys)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_SortByValueOneThread(benchmark::State &state)
{
    const auto &column = cells(static_cast<int>(state.range(0)));
    // The row indices 0 to 999,999 are the items sorted; the projection hands back a view into the
    // column for each row, so no cell is copied.
    std::vector<std::uint32_t> rows(column.size());
    std::iota(rows.begin(), rows.end(), 0u);
    for (auto _ : state)
        benchmark::DoNotOptimize(sortByValue(rows, [&column](std::uint32_t r) { return std::string_view(column[r]); }, false));
    state.SetLabel(kLabels[state.range(0)]);
}
// DenseRange(0, 3) covers kinds 0 to 3 only, so the text column is keyed but not sorted here.
BENCHMARK(BM_SortByValueOneThread)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
