#pragma once
// What one run of the decoder program may cost (DecoderChild.h): its
// address space and processor time, set by the program itself before it
// reads a byte of the image, and the wall-clock time its parent waits for
// it. Sanitizer builds reserve terabytes of address space for shadow
// memory, so there the sanitizer's own allocation limits, passed in the
// program's environment, stand in for the address-space limit.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zk::imagedecoder::decoderlimits {

// The whole program: its libraries (gdk-pixbuf, GLib, libtiff...), the
// file, the loader's buffers, the pixbuf and its copy.
inline constexpr std::uint64_t kAddressSpaceBytes = 256ull << 20;
inline constexpr unsigned kProcessorSeconds = 2;
// Ten times the processor limit, so that a decode on a machine busy with
// other work is not cut short (2 s of processor time took 6 s and more on
// a loaded 8-core machine); a loader that sleeps or waits is.
inline constexpr std::chrono::milliseconds kWallClock{20000};
// Within the address space, with room for the copies above: 8 Mi pixels
// (4096 x 2048) of RGBA, from a file of at most 32 MiB.
inline constexpr std::uint64_t kMaxImageBytes = 32ull << 20;
inline constexpr std::uint64_t kMaxFileBytes = 32ull << 20;

// The limits the decoder program runs under when it is built with a
// sanitizer (in ASAN_OPTIONS or TSAN_OPTIONS).
inline constexpr const char* kSanitizerLimits =
    "max_allocation_size_mb=256:allocator_may_return_null=1:hard_rss_limit_mb=256:detect_leaks=0";

// True in a build whose programs run under AddressSanitizer or
// ThreadSanitizer (the whole tree is built one way).
bool sanitizedBuild();

// In the decoder program, first thing: the address-space limit (except in
// a sanitized build), the processor-time limit and no core files. False with the reason
// when the system refuses one.
bool applyToThisProcess(std::string& error);

// The decoder program's environment: the parent's, with the sanitizer's
// allocation limits added to its options in a sanitized build.
std::vector<std::string> childEnvironment(char* const* parentEnvironment);

} // namespace zk::imagedecoder::decoderlimits
