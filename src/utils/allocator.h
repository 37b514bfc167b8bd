#pragma once

// How the process's allocator hands large blocks back to the system: part of the one policy for
// large memory (utils/mapped_buffer.h).
namespace Allocator {

// Blocks of 1 MiB and more get a mapping of their own and go back to the system when freed.
// Left to itself, glibc raises that bound to the size of every large block freed (up to
// 32 MiB), after which each run's output-sized buffers are carved from the heaps of the UI
// thread and the worker threads, where freed pieces stay resident: under watch mode the
// resident size climbed run after run while the live heap stayed flat. Call once, at start,
// before other threads run. False where the allocator does not take the setting.
bool returnLargeBlocksWhenFreed();

} // namespace Allocator
