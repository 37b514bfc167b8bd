#include "utils/allocator.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Allocator {

bool returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__)
    // Setting the bound at all also ends its raising.
    return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
#else
    return false;
#endif
}

} // namespace Allocator
