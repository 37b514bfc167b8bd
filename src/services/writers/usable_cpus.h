#pragma once

// The CPUs this process may run on (its affinity mask, as `taskset` sets it), at least 1; the
// hardware's count only where the mask cannot be read. Thread pools are sized from this, so a
// run confined to one core does not start a thread per core of the machine.
unsigned usableCpus();
