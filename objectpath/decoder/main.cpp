// quelora-image-decoder: decodes one BMP, TIFF, TGA or PNM file with
// gdk-pixbuf for the client, within limits on its own address space and
// processor time (objectpath/textures/DecoderChild.h says why and how it is
// started). The file arrives on standard input; the reply (DecoderReply.h)
// goes to descriptor 3. The one argument names the file in messages.
#include "objectpath/textures/DecodeFailures.h"
#include "objectpath/textures/DecoderLimits.h"
#include "objectpath/textures/DecoderReply.h"
#include "objectpath/textures/ImageMagic.h"
#include "objectpath/textures/PixbufDecoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using namespace zk::imagedecoder;

constexpr int kExitUsage = 2;
constexpr int kExitNoReply = 3;
constexpr std::size_t kReadChunk = 1 << 16;

// The length of standard input when it is a file (the client's memory
// file), at most just past the file limit; 0 when it cannot tell (a pipe:
// then only the image's size raises the processor time).
std::uint64_t inputLength()
{
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode) || input.st_size < 0)
        return 0;
    return std::min<std::uint64_t>(std::uint64_t(input.st_size), decoderlimits::kMaxFileBytes + 1);
}

// Standard input whole, up to the file limit; false when it is longer or
// unreadable. length: what it is expected to hold.
bool readInput(std::uint64_t length, std::string& bytes)
{
    bytes.reserve(std::size_t(length) + kReadChunk);
    for (;;) {
        const std::size_t at = bytes.size();
        if (at > decoderlimits::kMaxFileBytes)
            return false;
        bytes.resize(at + kReadChunk);
        const ssize_t got = ::read(STDIN_FILENO, bytes.data() + at, kReadChunk);
        if (got < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (got < 0)
            return false;
        bytes.resize(at + std::size_t(got));
        if (got == 0)
            return true;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return kExitUsage;
    const std::string file = argv[1];
    DecodedImage image;
    std::string error;
    bool ok = false;
    std::string bytes;
    // Processor time in proportion to the file from the start: reading it
    // is part of the work.
    const std::uint64_t length = inputLength();
    if (!decoderlimits::applyToThisProcess(error) || !decoderlimits::allowProcessorTimeFor(length, error)) {
        error = "Image decoder: " + error;
    } else if (!readInput(length, bytes)) {
        error = kNoBuffer;
    } else {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        const ImageKind kind = recogniseImage(data, bytes.size());
        // And to the image once its size is known and accepted.
        const auto allowTime = [](int width, int height, std::string& refused) {
            const std::uint64_t imageBytes = std::uint64_t(width) * std::uint64_t(height) * 4;
            if (!decoderlimits::allowProcessorTimeFor(imageBytes, refused))
                refused = "Image decoder: " + refused;
        };
        if (pixbufModuleFor(kind))
            ok = decodeWithPixbuf(kind, data, bytes.size(), file, image, error, allowTime);
        else
            error = invalidDimensions(0, 0, file);
    }
    return writeDecoderReply(kDecoderReplyDescriptor, ok, image, error) ? 0 : kExitNoReply;
}
