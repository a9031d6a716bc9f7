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
// Within the address space, with room for the copies above: 8 Mi pixels
// (4096 x 2048) of RGBA, from a file of at most 32 MiB.
inline constexpr std::uint64_t kMaxImageBytes = 32ull << 20;
inline constexpr std::uint64_t kMaxFileBytes = 32ull << 20;

// Processor time, in proportion to the work: kBaseProcessorSeconds for
// the program's start and any small image, and a second more per
// kBytesPerProcessorSecond of the file or of the decoded image (4 bytes a
// pixel), whichever is more: of the file from the start (reading it, and
// some loaders read a file whole before they announce a size), of the
// image once its size is announced and accepted (PixbufDecoder's checks:
// the file can fill it). A valid texture at the size cap took up to 3.3 s beside a full
// load on 8 cores, and gets 18 s; a small file, 3 s.
inline constexpr unsigned kBaseProcessorSeconds = 2;
inline constexpr std::uint64_t kBytesPerProcessorSecond = 2ull << 20;
static_assert(kMaxFileBytes <= kMaxImageBytes);
inline constexpr unsigned kMaxProcessorSeconds = kBaseProcessorSeconds +
                                                 unsigned(kMaxImageBytes / kBytesPerProcessorSecond);
// From the start to the last byte of the reply. The same texture took up
// to 25 s beside a load of 48 on 8 cores; a loader that sleeps or waits
// (it reads only memory) is cut off here.
inline constexpr std::chrono::milliseconds kWallClock{120000};

// The processor seconds a decode of this many bytes (of file or of
// decoded image) may take: kBaseProcessorSeconds and their share, at most
// kMaxProcessorSeconds.
unsigned processorSecondsFor(std::uint64_t bytes);

// The limits the decoder program runs under when it is built with a
// sanitizer (in ASAN_OPTIONS or TSAN_OPTIONS).
inline constexpr const char* kSanitizerLimits =
    "max_allocation_size_mb=256:allocator_may_return_null=1:hard_rss_limit_mb=256:detect_leaks=0";

// True in a build whose programs run under AddressSanitizer or
// ThreadSanitizer (the whole tree is built one way).
bool sanitizedBuild();

// In the decoder program, first thing: the address-space limit (except in
// a sanitized build), the processor-time limit (kBaseProcessorSeconds,
// kMaxProcessorSeconds at most) and no core files. False with the reason
// when the system refuses one.
bool applyToThisProcess(std::string& error);

// In the decoder program, for the file's length and once the image's size
// is known and accepted: the processor-time limit raised to
// processorSecondsFor those bytes (never lowered). False with the reason
// when the system refuses.
bool allowProcessorTimeFor(std::uint64_t bytes, std::string& error);

// The decoder program's environment: the parent's, with the sanitizer's
// allocation limits added to its options in a sanitized build.
std::vector<std::string> childEnvironment(char* const* parentEnvironment);

} // namespace zk::imagedecoder::decoderlimits
