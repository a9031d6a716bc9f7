#pragma once
// How freed heap memory goes back to the system. A software rasteriser
// (llvmpipe) builds each frame's binned scene in large blocks and frees
// them once the frame is drawn. With glibc's default policy the top of the
// heap is then handed back after every frame and faulted in again for the
// next: on a view with many draws that took two thirds of a frame's time
// on the render thread. Keeping a bounded amount of freed memory for reuse
// costs no more than the largest frame already needed.

#include <cstddef>

namespace zk {

// Freed memory at the top of the heap kept for reuse before any is given
// back: more than one frame's scene of a lit village at 1280 x 720.
inline constexpr std::size_t kKeptFreeHeapBytes = std::size_t(64) << 20;
// Blocks up to this size come from the heap (and are kept for reuse)
// rather than being mapped and unmapped one by one: glibc's own largest
// threshold, which fixing the trim threshold would otherwise hold at 128 KiB.
inline constexpr std::size_t kLargestHeapBlockBytes = std::size_t(32) << 20;

// Sets that policy for the whole process; early in main, and in programs
// that measure frames the way the client draws them.
void keepFreedHeapForReuse();

} // namespace zk
