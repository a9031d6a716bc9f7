// libFuzzer target: the open path and first reads of the Ogg Vorbis, Opus
// and MP3 streams. The decoders take a path, so the input goes into an
// in-memory file that they open through /proc.
#include "audio/FileStreams.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr long kReadSize = 38400;
constexpr int kMaxReads = 64; // bounds the work per input

void decode(zkaudio::IStreamSource* raw)
{
    std::unique_ptr<zkaudio::IStreamSource, zkaudio::Deleter> stream(raw);
    std::vector<char> buffer(kReadSize);
    zkaudio::IStreamSource::Info info{};
    for (int i = 0; i < kMaxReads; ++i) {
        const long n = stream->read(buffer.data(), kReadSize, &info);
        if (n > kReadSize)
            __builtin_trap(); // a stream must never write past the request
        if (n <= 0)
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("fuzz-sound", 0);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    for (bool loop : {false, true}) {
        decode(new zkaudio::VorbisFileStream(path.c_str(), loop));
        decode(new zkaudio::OpusFileStream(path.c_str(), loop));
        decode(new zkaudio::MpgFileStream(path.c_str(), loop));
    }
    return 0;
}

// libopusfile leaks its comment-header buffers when an open fails part-way
// through the tags (a program calling only op_open_memory and op_free on
// such input leaks the same). Its frames carry no frame pointers, so the
// reports stop at the library and can only be matched by its name.
extern "C" const char* quelora_program_leak_suppressions()
{
    return "leak:libopusfile.so\n";
}
