// Two ticks of a watch compared by key: a ps-like table of 100,000 rows, and the next run of it
// with 1% of the processes gone, 1% new, 10% with a changed %CPU and TIME, and a block of rows
// moved. Target: 50 ms for the comparison on the work pool.

#include "services/parser_factory.h"
#include "services/row_keys.h"
#include "services/table_changes.h"
#include "utils/work_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Process {
    std::uint32_t pid;
    std::uint32_t cpu; // tenths of a percent
    std::uint32_t seconds;
};

std::string psOutput(const std::vector<Process> &processes)
{
    std::string text = "USER         PID %CPU %MEM    VSZ   RSS TTY      STAT START   TIME COMMAND\n";
    char line[256];
    for (const Process &p : processes) {
        std::snprintf(line, sizeof line,
                      "user%-4u %7u %2u.%u  0.%u 167752 11924 ?        Ss   06:40   %u:%02u /usr/bin/worker --id=%u\n",
                      p.pid % 97, p.pid, p.cpu / 10, p.cpu % 10, p.pid % 10, p.seconds / 60, p.seconds % 60, p.pid);
        text += line;
    }
    return text;
}

struct Ticks {
    ParsedTable before;
    ParsedTable after;
};

const Ticks &ticks(std::size_t rows)
{
    static Ticks made;
    if (!made.before.empty())
        return made;
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state](std::uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    };
    std::vector<Process> first;
    for (std::uint32_t i = 0; i < rows; ++i)
        first.push_back(Process{1000 + 3 * i, next(1000), next(36000)});
    std::vector<Process> second;
    for (const Process &p : first) {
        const std::uint32_t roll = next(100);
        if (roll == 0)
            continue; // ended
        second.push_back(p);
        if (roll <= 10) {
            second.back().cpu = next(1000);
            second.back().seconds += 1 + next(5);
        }
        if (roll == 99)
            second.push_back(Process{1001 + 3 * static_cast<std::uint32_t>(second.size()), next(1000), 0}); // new
    }
    // A block of rows moved to the end, as a sort by %CPU would move them.
    std::rotate(second.begin() + 1000, second.begin() + 6000, second.end());
    made.before = ParserFactory::parse("ps aux", psOutput(first));
    made.after = ParserFactory::parse("ps aux", psOutput(second));
    return made;
}

void report(benchmark::State &state, const TableChanges &changes)
{
    state.counters["added"] = static_cast<double>(changes.added().size());
    state.counters["removed"] = static_cast<double>(changes.removed().size());
    state.counters["changed"] = static_cast<double>(changes.changed().size());
    state.counters["result_bytes"] = static_cast<double>(changes.memoryBytes());
}

// Both tables keyed and compared: what a first comparison costs.
void BM_CompareTicks(benchmark::State &state)
{
    const Ticks &t = ticks(static_cast<std::size_t>(state.range(0)));
    workPool().parallelFor(workPool().threadCount() + 1, [](std::size_t) {}); // threads started
    const RowKey key = defaultRowKey("ps aux", t.after.columns());
    TableChanges changes;
    for (auto _ : state) {
        changes = TableChanges::compare(t.before, t.after, key);
        benchmark::DoNotOptimize(changes.added().data());
    }
    report(state, changes);
}
BENCHMARK(BM_CompareTicks)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A watch keeps the last tick's keys: each tick keys the new table and compares.
void BM_NextTick(benchmark::State &state)
{
    const Ticks &t = ticks(static_cast<std::size_t>(state.range(0)));
    workPool().parallelFor(workPool().threadCount() + 1, [](std::size_t) {});
    const RowKey key = defaultRowKey("ps aux", t.after.columns());
    const KeyedRows before(t.before, key);
    state.counters["keys_bytes"] = static_cast<double>(before.memoryBytes());
    TableChanges changes;
    for (auto _ : state) {
        const KeyedRows after(t.after, key);
        changes = TableChanges::compare(before, after);
        benchmark::DoNotOptimize(changes.added().data());
    }
    report(state, changes);
}
BENCHMARK(BM_NextTick)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
