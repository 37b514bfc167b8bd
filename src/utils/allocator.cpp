#include "utils/allocator.h"

#if __has_include(<malloc.h>)
#include <malloc.h> // before the test below: it brings the glibc macros
#endif

namespace Allocator {

bool returnLargeBlocksWhenFreed()
{
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD)
    // Setting the bound at all also ends its raising.
    return mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;
#else
    return false;
#endif
}

} // namespace Allocator
