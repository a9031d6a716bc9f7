// BMP mask decoding from memory, as a zip entry and as a plain stream.
#include "objectpath/textures/MaskLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (CMaskLoader::Source source : {CMaskLoader::Source::ZipEntry, CMaskLoader::Source::Stream}) {
        CFileTextureLoader::TextureLevel level;
        if (CMaskLoader::decodeBitmap(data, size, source, level) &&
            level.data.size() != size_t(level.width) * size_t(level.height))
            __builtin_trap();
    }
    return 0;
}
