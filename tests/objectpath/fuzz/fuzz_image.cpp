// Image decoding as the client does it in its own process: the signature
// check, JPEG, PNG and GIF, and the reading of the decoder program's reply
// (every input is read as one too). BMP, TIFF, TGA and PNM go no further
// than their signature here: gdk-pixbuf's loaders for them run only in the
// decoder program, whose limits contain what they allocate (some reserve
// gigabytes from a header). Built with an allocation limit (MALLOC_LIMIT_MB
// in tests/objectpath/textures.cmake): a decoder of ours that reserves
// gigabytes from a header is a finding, not a stall.
#include "foundation/Log.h"
#include "objectpath/textures/DecoderReply.h"
#include "objectpath/textures/ImageDecoderLinux.h"
#include "objectpath/textures/ImageMagic.h"

#include "render/device/Device.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace zk::imagedecoder;
using Device = zkdeviceinterface::Device;

void decodeHere(const uint8_t* data, size_t size)
{
    if (pixbufModuleFor(recogniseImage(data, size)))
        return; // the decoder program's
    DecodedImage image;
    std::string error;
    if (decodeImage(data, size, "file://fuzz", image, error)) {
        const size_t bpp = size_t(
            zkdeviceinterface::textureFormatInfo(static_cast<Device::TEXTUREFORMAT>(image.format)).bytesPerPixel);
        if (image.pixels.size() != size_t(image.width) * size_t(image.height) * bpp)
            __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap(); // every refusal says why
    }
}

void readAsReply(const uint8_t* data, size_t size)
{
    size_t at = 0;
    const DecoderReplyReader read = [&](void* buffer, size_t wanted) {
        const size_t count = std::min(wanted, size - at);
        if (count > 0)
            std::memcpy(buffer, data + at, count);
        at += count;
        return count == wanted ? ReplyRead::Complete : ReplyRead::Ended;
    };
    DecodedImage image;
    std::string message;
    const ReplyVerdict verdict = readDecoderReply(read, "file://fuzz", image, message);
    if (verdict == ReplyVerdict::Image) {
        if ((image.format != Device::TF_RGBA8 && image.format != Device::TF_RGBX8) || image.width < 1 ||
            image.height < 1 || image.pixels.size() != size_t(image.width) * size_t(image.height) * 4)
            __builtin_trap();
        return;
    }
    // Nothing of a refused or broken reply is taken over.
    if (image.width != 0 || image.height != 0 || !image.pixels.empty())
        __builtin_trap();
    if (verdict != ReplyVerdict::Refused && message.empty())
        __builtin_trap();
    // The text goes to the log as the decoder said it; the log writes no
    // control of it.
    for (char c : zk::log::escaped(message)) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    decodeHere(data, size);
    readAsReply(data, size);
    return 0;
}
