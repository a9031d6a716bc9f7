/*
 * Turns the bytes of one image file into a single texture level and a pixel format. Both
 * constructors start from TF_RGBA8 and meet in decode(), which has decodeImage fill a DecodedImage
 * and moves its pixels into the level, first packing them to 16 bits if caller, format and
 * configuration all agree. Each path pushes one level, so a failed load is told apart by m_ok, set
 * only where pixels were moved in.
 */
#include "objectpath/textures/JPEGLoader.h"

#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "objectpath/textures/ImageDecoderLinux.h"

#include <cstdio>
#include <cstring>

namespace {

using Device = zkdeviceinterface::Device;

constexpr const char* kSixteenBitKey = "16bit_textures";

void report(const std::string& reason)
{
    // The reason is an argument, not the format string, because it can contain a path with percent
    // signs.
    LOG_WARNING("Texture Error: %s\n", reason.c_str());
}

} // namespace

CJPEGLoader::CJPEGLoader(const std::string& path, bool allow16Bit)
{
    m_format = Device::TF_RGBA8;
    const std::string fileArgument = "file://" + path;
    zk::textureloader::PixelBuffer bytes;
    if (!zk::textureloader::readWholeFile(path, texturelimits::kMaxImageFileBytes, bytes) || bytes.empty()) {
        report("File load error(" + fileArgument + ")");
        m_levels.push_back(std::make_unique<TextureLevel>());
        return;
    }
    decode(bytes.data(), bytes.size(), fileArgument, allow16Bit);
}

CJPEGLoader::CJPEGLoader(const std::uint8_t* data, std::size_t size, const std::string& fileArgument, bool allow16Bit)
{
    m_format = Device::TF_RGBA8;
    decode(data, size, fileArgument, allow16Bit);
}

void CJPEGLoader::decode(const std::uint8_t* data, std::size_t size, const std::string& fileArgument, bool allow16Bit)
{
    zk::imagedecoder::DecodedImage image;
    std::string error;
    auto level = std::make_unique<TextureLevel>();
    if (!data || !size) {
        report("File load error(" + fileArgument + ")");
    } else if (!zk::imagedecoder::decodeImage(data, size, fileArgument, image, error)) {
        report(error);
        // Sizes known so far, no usable pixels.
        level->width = image.width;
        level->height = image.height;
    } else {
        m_format = image.format;
        // Only TF_RGBX8 qualifies, since 565 has no room for alpha. The setting is looked up last,
        // so other images never touch the configuration.
        if (allow16Bit && m_format == Device::TF_RGBX8 &&
            ConfigFile::standardConfig()->getBool(kSixteenBitKey, false)) {
            convertToRGB565(image.pixels, image.width, image.height);
            m_format = Device::TF_RGB565;
        }
        level->width = image.width;
        level->height = image.height;
        level->frameWidth = image.width;
        level->frameHeight = image.height;
        level->data = std::move(image.pixels);
        m_ok = true;
    }
    m_levels.push_back(std::move(level));
}

void CJPEGLoader::convertToRGB565(zk::textureloader::PixelBuffer& pixels, int width, int height)
{
    const std::size_t count = std::size_t(width) * std::size_t(height);
    // Going forwards makes the in-place conversion work: pixel i is read at byte 4i and written at
    // 2i, so no unread pixel is overwritten. For example (255, 128, 8) gives 31 << 11 | 32 << 5 |
    // 1 = 0xFC01.
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* in = pixels.data() + 4 * i;
        const std::uint16_t value = static_cast<std::uint16_t>((in[0] >> 3) << 11 | (in[1] >> 2) << 5 | (in[2] >> 3));
        std::memcpy(pixels.data() + 2 * i, &value, 2); // host order, as the device reads it
    }
    pixels.shrink(count * 2);
}
