// Animated textures from vertical strips of square frames: whatever the
// decoded levels, the upload reads only inside them and makes at most
// kMaxStripFrames device textures. The first byte picks the source:
//   even: the rest is an image file (JPEG, PNG, GIF) loaded as a strip;
//   odd:  the next 10 bytes are a level's width, height, frame width and
//         frame height (16 bits each), its format and its level count,
//         and the rest its pixel bytes, shared by every level.
#include "objectpath/textures/FileTexture.h"
#include "objectpath/textures/JPEGLoader.h"
#include "tests/support/recording_device/RecordingDevice.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using Device = zkdeviceinterface::Device;

class FuzzLoader : public CFileTextureLoader {
public:
    FuzzLoader(const uint8_t* data, size_t size)
    {
        auto word = [&](int i) { return int(data[2 * i]) | int(data[2 * i + 1]) << 8; };
        m_format = data[8] % Device::TEXTUREFORMAT_COUNT;
        const int count = 1 + data[9] % 3;
        for (int i = 0; i < count; ++i) {
            auto level = std::make_unique<TextureLevel>();
            level->width = word(0) >> i;
            level->height = word(1) >> i;
            level->frameWidth = word(2);
            level->frameHeight = word(3);
            level->data = zk::textureloader::PixelBuffer(std::vector<std::uint8_t>(data + 10, data + size));
            m_levels.push_back(std::move(level));
        }
        m_ok = true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::unique_ptr<CFileTextureLoader> loader;
    if (data[0] & 1) {
        if (size < 11)
            return 0;
        loader = std::make_unique<FuzzLoader>(data + 1, size - 1);
    } else {
        loader = std::make_unique<CJPEGLoader>(data + 1, size - 1, "file://fuzz.jpg", false);
    }
    zktest::RecordingDevice device;
    CFileTexture texture("fuzz.jpg");
    texture.putLoader(std::move(loader), true);
    texture.uploadTexture(&device);
    if (const CFileTexture::Frames* frames = texture.getFrames())
        if (frames->textures.size() > texturelimits::kMaxStripFrames)
            __builtin_trap();
    return 0;
}
