// What a script waits for when it runs `quorlen-table --run true`: the whole process, from its
// start to its end, against a Qt Core program that runs `true` the same way (the floor), and the
// tool's stdin mode. Each iteration starts the program and waits for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool runToEnd(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void spawnLoop(benchmark::State &state, const std::vector<std::string> &argv)
{
    for (auto _ : state) {
        if (!runToEnd(argv)) {
            state.SkipWithError("the program failed");
            break;
        }
    }
}

void qtCoreFloor(benchmark::State &state) { spawnLoop(state, {QUORLEN_RUN_TRUE_FLOOR}); }
BENCHMARK(qtCoreFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

void tableRunTrue(benchmark::State &state) { spawnLoop(state, {QUORLEN_TABLE, "--run", "true"}); }
BENCHMARK(tableRunTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

void tableStdinTrue(benchmark::State &state) { spawnLoop(state, {QUORLEN_TABLE, "true"}); }
BENCHMARK(tableStdinTrue)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
