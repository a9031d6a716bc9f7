// Image decoding (JPEG, PNG, GIF, and BMP, TIFF and the other formats read
// through gdk-pixbuf) from memory. Every failing input writes
// one message; run with -close_fd_mask=2 to keep the log short.
#include "objectpath/textures/JPEGLoader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CJPEGLoader loader(data, size, "file://fuzz", false);
    if (loader.ok()) {
        const auto& level = *loader.levels().front();
        const size_t bpp = size_t(zkdeviceinterface::textureFormatInfo(
            static_cast<zkdeviceinterface::Device::TEXTUREFORMAT>(loader.format())).bytesPerPixel);
        if (level.data.size() != size_t(level.width) * size_t(level.height) * bpp)
            __builtin_trap();
    }
    return 0;
}
