#include "foundation/HeapPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zk {

void keepFreedHeapForReuse()
{
#if defined(__GLIBC__)
    // Also fixes the mmap threshold, which glibc would otherwise raise as
    // large blocks come and go; blocks below it come from the heap.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeHeapBytes));
#endif
}

} // namespace zk
