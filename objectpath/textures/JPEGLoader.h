#pragma once

#include "objectpath/textures/FileTextureLoader.h"

#include <string>

// The loader for every image file that is not a mask archive or a DDS file
// (JPEG, PNG, GIF, BMP, TIFF...; see ImageDecoderLinux.h). Decodes the first image in its
// constructor on a loader thread and always leaves exactly one level; ok
// only when decoding completed. Errors go to the log as
// "Texture Error: <reason>".
class CJPEGLoader : public CFileTextureLoader {
public:
    // allow16Bit: honour "16bit_textures" (TF_RGBX8 -> TF_RGB565). The
    // texture passes false when it wants sRGB, which has no 565 form.
    explicit CJPEGLoader(const std::string& path, bool allow16Bit = true);

    // The same from bytes in memory (fuzzing, tests); fileArgument names the
    // file in messages.
    CJPEGLoader(const std::uint8_t* data, std::size_t size, const std::string& fileArgument, bool allow16Bit);

    // (r, g, b, x) -> (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3), in place.
    static void convertToRGB565(zk::textureloader::PixelBuffer& pixels, int width, int height);

private:
    void decode(const std::uint8_t* data, std::size_t size, const std::string& fileArgument, bool allow16Bit);
};
