#pragma once

// --watch of quorlen-table: the command runs at every tick (--run or --server, one run a tick),
// and each tick's rows are printed, or with --changes only what changed from the last good tick
// as JSON lines. Ticks never overlap: the next one starts the interval after the previous one
// started, or at once when the run took longer. A failed run is told on standard error and the
// watch goes on; --changes then compares the next tick with the last good one.

#include "tool_options.h"

#include <chrono>
#include <string>

// Runs the watch to its end: --count ticks (exit status 0, or 1 when the last tick's run failed),
// or a stop signal, by which it then ends, as a run does.
[[noreturn]] void watchMode(const ToolOptions &options, unsigned cores);

// The local time as "2025-03-04T10:15:02.123+01:00": milliseconds and the offset from UTC of that
// moment ("+00:00" for UTC itself).
std::string localIsoTime(std::chrono::system_clock::time_point time);
