#include "foundation/HeapPolicy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zk {

void keepFreedHeapForReuse()
{
#if defined(__GLIBC__)
    // Setting the trim threshold also fixes the mmap threshold, which glibc
    // would otherwise raise as large blocks come and go: set it as high as
    // glibc would, or every block over 128 KiB (a name's pictures, a
    // label's pixels) is mapped and unmapped, page faults and all.
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeHeapBytes));
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestHeapBlockBytes));
#endif
}

} // namespace zk
