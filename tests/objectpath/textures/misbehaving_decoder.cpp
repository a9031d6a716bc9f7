// A stand-in for the decoder program that misbehaves as its input says,
// under the same limits (DecoderLimits.h) the real one sets itself: tests
// of what the client does when a loader crashes, loops, allocates without
// bound, hangs, answers nonsense (too big, too short, too long), claims a
// size with its refusal or leaves a process behind that holds the reply
// pipe. "limits" answers with the limits it runs under, "limits-for-cap"
// with those once an image at the size cap is announced.
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/DecoderReply.h"
#include "render/device/Device.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zk::imagedecoder;

std::string readInput()
{
    std::string bytes;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, std::size_t(got));
    return bytes;
}

std::string limitsText()
{
    rlimit cpu{};
    rlimit space{};
    rlimit core{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    ::getrlimit(RLIMIT_AS, &space);
    ::getrlimit(RLIMIT_CORE, &core);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const auto number = [](rlim_t value) {
        return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
    };
    return "cpu=" + number(cpu.rlim_cur) + "/" + number(cpu.rlim_max) + " as=" + number(space.rlim_cur) +
           " core=" + number(core.rlim_max) + " tsan=" + (tsan ? tsan : "") + " asan=" + (asan ? asan : "");
}

// A process holding the reply pipe after this one has ended: in this
// process group, until it is killed; or in a session of its own, until
// the reading end is closed. The reply names it.
int leaveProcessBehind(bool escape)
{
    int started[2];
    if (::pipe(started) != 0)
        return 1;
    const pid_t pid = ::fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        // Should nothing end it, it ends by itself some time after any test.
        constexpr unsigned kLastResortSeconds = 900;
        ::alarm(kLastResortSeconds);
        if (escape)
            ::setsid();
        if (::write(started[1], "s", 1) != 1)
            ::_exit(1);
        if (escape) {
            // A pipe's writing end polls as an error once no reader is left.
            pollfd readerGone{kDecoderReplyDescriptor, 0, 0};
            while (::poll(&readerGone, 1, -1) != 1) {
            }
            ::_exit(0);
        }
        for (;;)
            ::pause();
    }
    char byte = 0;
    if (::read(started[0], &byte, 1) != 1)
        return 1;
    DecodedImage none;
    const std::string name = std::string(escape ? "escaped=" : "grandchild=") + std::to_string(pid);
    return writeDecoderReply(kDecoderReplyDescriptor, false, none, name) ? 0 : 1;
}

} // namespace

int main()
{
    std::string error;
    if (!decoderlimits::applyToThisProcess(error))
        return 1;
    const std::string mode = readInput();
    DecodedImage none;
    if (mode == "limits")
        return writeDecoderReply(kDecoderReplyDescriptor, false, none, limitsText()) ? 0 : 1;
    if (mode == "limits-for-cap") {
        // Raised for an image at the cap; a smaller one later lowers nothing.
        const bool raised = decoderlimits::allowProcessorTimeFor(decoderlimits::kMaxImageBytes, error) &&
                            decoderlimits::allowProcessorTimeFor(1, error);
        return writeDecoderReply(kDecoderReplyDescriptor, false, none, raised ? limitsText() : error) ? 0 : 1;
    }
    if (mode == "refused-with-size") {
        DecodedImage claimed;
        claimed.width = claimed.height = 60000;
        return writeDecoderReply(kDecoderReplyDescriptor, false, claimed, "refused") ? 0 : 1;
    }
    if (mode == "grandchild" || mode == "escaped-grandchild")
        return leaveProcessBehind(mode == "escaped-grandchild");
    if (mode == "crash")
        std::raise(SIGSEGV);
    if (mode == "spin") {
        volatile unsigned long turns = 0;
        for (;;)
            turns = turns + 1UL;
    }
    if (mode == "allocate") {
        // As a loader on g_malloc would: every block kept and touched,
        // until the allocator refuses and it aborts.
        std::vector<void*> blocks;
        constexpr std::size_t kBlock = 8 << 20;
        for (;;) {
            void* block = std::malloc(kBlock);
            if (!block)
                std::abort();
            std::memset(block, 1, kBlock);
            blocks.push_back(block);
        }
    }
    if (mode == "hang")
        ::pause();
    if (mode == "huge-reply") {
        DecoderReplyHeader header;
        header.ok = 1;
        header.width = header.height = 60000;
        header.format = zkdeviceinterface::Device::TF_RGBA8;
        header.payloadBytes = std::uint64_t(60000) * 60000 * 4;
        return ::write(kDecoderReplyDescriptor, &header, sizeof header) == sizeof header ? 0 : 1;
    }
    if (mode == "short-reply") {
        DecodedImage image;
        image.width = image.height = 8;
        image.pixels = zk::textureloader::PixelBuffer(8 * 8 * 4);
        DecoderReplyHeader header;
        header.ok = 1;
        header.width = header.height = 8;
        header.format = zkdeviceinterface::Device::TF_RGBA8;
        header.payloadBytes = image.pixels.size();
        const bool sent = ::write(kDecoderReplyDescriptor, &header, sizeof header) == sizeof header &&
                          ::write(kDecoderReplyDescriptor, image.pixels.data(), 100) == 100;
        return sent ? 0 : 1;
    }
    if (mode == "trailing") {
        const bool sent = writeDecoderReply(kDecoderReplyDescriptor, false, none, "fine") &&
                          ::write(kDecoderReplyDescriptor, "more", 4) == 4;
        return sent ? 0 : 1;
    }
    return writeDecoderReply(kDecoderReplyDescriptor, false, none, "unknown mode\n\x1b[31m") ? 0 : 1;
}
