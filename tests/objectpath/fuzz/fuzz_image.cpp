// Image decoding from memory: the signature check, JPEG, PNG and GIF, and
// BMP, TIFF, TGA and PNM through gdk-pixbuf as the decoder program runs it
// (here in this process, so that its loaders are fuzzed with the rest).
// Built with an allocation limit (MALLOC_LIMIT_MB in tests/objectpath/
// textures.cmake): a loader that reserves gigabytes from a header is a
// finding, not a stall.
#include "objectpath/textures/ImageDecoderLinux.h"

#include "render/device/Device.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zk::imagedecoder::DecodedImage image;
    std::string error;
    if (zk::imagedecoder::decodeImageInProcess(data, size, "file://fuzz", image, error)) {
        const size_t bpp = size_t(
            zkdeviceinterface::textureFormatInfo(static_cast<zkdeviceinterface::Device::TEXTUREFORMAT>(image.format))
                .bytesPerPixel);
        if (image.pixels.size() != size_t(image.width) * size_t(image.height) * bpp)
            __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap(); // every refusal says why
    }
    return 0;
}
