/*
 * Turns an image file into device textures in two steps. loadFile builds a loader for the file and
 * parks it in m_loader; uploadTexture later takes it out, makes the textures and swaps them into
 * m_frames. m_mutex guards the parked loader and its strip flag, while get reads the atomic
 * m_frames without the lock. A tall strip becomes several square frames, which get plays by the
 * clock.
 */
#include "objectpath/textures/FileTexture.h"

#include "foundation/FrameClock.h"
#include "objectpath/textures/DDSLoader.h"
#include "objectpath/textures/JPEGLoader.h"
#include "objectpath/textures/MaskLoader.h"

#include <algorithm>

namespace {

using Device = zkdeviceinterface::Device;

// The text after the last dot, without the dot and with its case kept; empty when there is no dot.
// "sky.dds.gz" gives "gz".
std::string endingOf(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

} // namespace

// The slots start null, so deleteFrames can clean up a set that was only partly filled.
CFileTexture::Frames* CFileTexture::createFrames(unsigned count)
{
    auto* frames = new Frames;
    frames->textures.assign(count, nullptr);
    return frames;
}

// Gives back the textures and then the set itself. Null is accepted because the destructor passes
// whatever m_frames held, which is null if nothing was uploaded.
void CFileTexture::deleteFrames(Frames* frames)
{
    if (!frames)
        return;
    for (zkdeviceinterface::Texture* texture : frames->textures)
        if (texture)
            texture->release();
    delete frames;
}

CFileTexture::CFileTexture() = default;

CFileTexture::CFileTexture(std::string fileName) : m_fileName(std::move(fileName)) {}

CFileTexture::~CFileTexture()
{
    deleteFrames(m_frames.exchange(nullptr));
}

// Maps a format to its sRGB twin. RGB565 has none and becomes TF_UNSUPPORTED; formats not listed,
// the sRGB ones among them, come back unchanged.
int CFileTexture::sRGBFormat(int format)
{
    switch (format) {
    case Device::TF_RGBA8:
        return Device::TF_SRGB_RGBA8;
    case Device::TF_RGBX8:
        return Device::TF_SRGB_RGBX8;
    case Device::TF_RGB565:
        return Device::TF_UNSUPPORTED;
    case Device::TF_BGRA8:
        return Device::TF_SRGB_BGRA8;
    case Device::TF_BGRX8:
        return Device::TF_SRGB_BGRX8;
    case Device::TF_DXT1:
        return Device::TF_SRGB_DXT1;
    case Device::TF_DXT3:
        return Device::TF_SRGB_DXT3;
    case Device::TF_DXT5:
        return Device::TF_SRGB_DXT5;
    case Device::TF_L8:
        return Device::TF_SRGB_L8;
    case Device::TF_LA8:
        return Device::TF_SRGB_LA8;
    default:
        return format;
    }
}

// Picks the loader by the path's ending, with CJPEGLoader taking whatever no other branch claims.
// strip is set for zip and jpg, the two kinds whose images may be cut into frames.
std::unique_ptr<CFileTextureLoader> CFileTexture::makeLoader(const std::string& path, bool* strip) const
{
    const std::string ending = endingOf(path);
    *strip = ending == "zip" || ending == "jpg";
    if (ending == "zip")
        return std::make_unique<CMaskLoader>(path);
    if (ending == "dds")
        return std::make_unique<zk::textureloader::DDSLoader>(path);
    // Dropping the three characters of ".gz" exposes the inner ending: "sky.dds.gz" becomes
    // "sky.dds", hence "dds". A gz around another kind falls through to CJPEGLoader.
    if (ending == "gz" && endingOf(path.substr(0, path.size() - 3)) == "dds")
        return std::make_unique<zk::textureloader::DDSLoader>(path);
    // No 565 form has an sRGB twin: an sRGB texture stays 32-bit.
    return std::make_unique<CJPEGLoader>(path, !m_sRGB);
}

void CFileTexture::loadFile(const std::string& path)
{
    bool strip = false;
    std::unique_ptr<CFileTextureLoader> loader = makeLoader(path, &strip);
    putLoader(std::move(loader), strip);
}

void CFileTexture::putLoader(std::unique_ptr<CFileTextureLoader> loader, bool strip)
{
    // Decoded outside the lock, then put into the slot under it; a loader
    // that was still waiting (two refreshes overlapping) is dropped.
    ZKMutex::Lock lock(m_mutex);
    // Set under the same lock as the loader, so uploadTexture can't pair one file's flag with
    // another file's loader.
    m_strip = strip;
    // The swap leaves the displaced loader in the parameter, which is destroyed after the lock is
    // released.
    m_loader.swap(loader);
}

void CFileTexture::uploadTexture(zkdeviceinterface::Device* device)
{
    Frames* replaced = nullptr;
    {
        ZKMutex::Lock lock(m_mutex);
        // Moving the loader out empties the slot, so one load is uploaded at most once and a call
        // with nothing waiting returns at once.
        std::unique_ptr<CFileTextureLoader> loader = std::move(m_loader);
        if (!loader || !loader->ok() || loader->levels().empty() || !device)
            return;
        const CFileTextureLoader::TextureLevel& first = *loader->levels().front();
        int format = loader->format();
        // The format is changed before framesFrom runs, because the textures are created with it
        // and the size checks use it.
        if (m_sRGB) {
            format = sRGBFormat(format);
            loader->setFormat(format);
        }
        // When no frames come back, the function leaves before touching m_frames or the size, and
        // the previous textures stay in place.
        Frames* frames = framesFrom(device, *loader, format);
        if (!frames)
            return;
        // The size of the whole image, not of one frame: a 64 x 640 strip reports a height of 640.
        m_width = first.width;
        m_height = first.height;
        m_format = format;
        replaced = m_frames.exchange(frames);
    }
    if (replaced)
        retireFrames(replaced);
}

// Builds the textures for one loaded image, or returns null when its data is too short for its
// size. The pixel pointers handed to the device point into the loader's own buffers, so the loader
// must outlive the createTexture calls.
CFileTexture::Frames* CFileTexture::framesFrom(zkdeviceinterface::Device* device, CFileTextureLoader& loader,
                                               int format)
{
    const auto& levels = loader.levels();
    const auto deviceFormat = static_cast<Device::TEXTUREFORMAT>(format);
    // Several levels are taken as the mip chain of a single texture and are never cut into frames.
    if (levels.size() >= 2) {
        std::vector<Device::TextureLevel> mips;
        for (const auto& level : levels) {
            // A level shorter than its size claims would be read past its end.
            if (level->data.size() < zkdeviceinterface::textureLevelBytes(deviceFormat, level->width, level->height))
                return nullptr;
            mips.push_back({level->width, level->height, level->data.data()});
        }
        Frames* frames = createFrames(1);
        frames->textures[0] = device->createTexture(deviceFormat, static_cast<int>(mips.size()), mips.data(),
                                                    m_fileName.c_str());
        return frames;
    }

    CFileTextureLoader::TextureLevel& level = *levels.front();
    if (level.width < 1 || level.height < 1)
        return nullptr;
    // Zero means the loader gave no frame size, and the image's own stands in. This also keeps the
    // modulo by frameWidth below from dividing by zero.
    if (level.frameWidth == 0)
        level.frameWidth = level.width;
    if (level.frameHeight == 0)
        level.frameHeight = level.height;
    const size_t bytesPerPixel = size_t(zkdeviceinterface::textureFormatInfo(deviceFormat).bytesPerPixel);
    // A frame is square, with the strip's width as its side: at 64 wide and 4 bytes a pixel it
    // takes 16384 bytes.
    const size_t frameBytes = size_t(level.width) * size_t(level.width) * bytesPerPixel;
    // The height must be a whole number of widths, in the frame size as well as the image size. A
    // 64 x 640 strip gives 10 frames; 64 x 600 stays one texture. Compressed formats are excluded
    // because the frame offsets are computed from bytes per pixel.
    const bool split = m_strip && level.height % level.width == 0 && level.frameHeight % level.frameWidth == 0 &&
                       !zkdeviceinterface::isCompressedFormat(deviceFormat) && bytesPerPixel > 0;
    // Each frame is a device texture: a strip of thin frames (1 x 16384 is
    // 16384 frames) shows only its first kMaxStripFrames.
    const unsigned count = split ? std::min(unsigned(level.height / level.width), texturelimits::kMaxStripFrames) : 1;
    const int frameHeight = split ? level.width : level.height;
    // Covers the frames actually made, so rows beyond the frame cap aren't required.
    const size_t needed = split ? frameBytes * count
                                : zkdeviceinterface::textureLevelBytes(deviceFormat, level.width, level.height);
    if (level.data.size() < needed)
        return nullptr;

    Frames* frames = createFrames(count);
    for (unsigned i = 0; i < count; ++i) {
        // Frames lie one after another from the top, so frame i starts i x frameBytes into the
        // data; an unsplit image has just i = 0.
        Device::TextureLevel one{level.width, frameHeight, level.data.data() + i * frameBytes};
        frames->textures[i] = device->createTexture(deviceFormat, 1, &one, m_fileName.c_str());
        if (!frames->textures[i]) {
            // The frames made so far are not shown yet: released at once.
            deleteFrames(frames);
            return nullptr;
        }
    }
    return frames;
}

void CFileTexture::retireFrames(Frames* frames)
{
    deleteFrames(frames);
}

// The texture to show now, or null before the first upload. The set keeps ownership, so the
// pointer is good until that set is retired.
zkdeviceinterface::Texture* CFileTexture::get() const
{
    const Frames* frames = m_frames.load();
    if (!frames || frames->textures.empty())
        return nullptr;
    if (frames->textures.size() == 1)
        return frames->textures[0];
    // The frame follows the clock rather than a counter of calls, so calling more often doesn't
    // speed it up. With 10 frames, the 23rd interval shows index 3, and after index 9 it starts
    // over.
    const std::uint64_t index = CTiming::getTimeMilliseconds() / kFrameMilliseconds % frames->textures.size();
    return frames->textures[index];
}

// Judged from the file name's ending, not from decoded pixels, so it can answer before anything is
// loaded. A name without a dot counts as opaque.
bool CFileTexture::hasAlpha() const
{
    const size_t dot = m_fileName.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string ending = m_fileName.substr(dot + 1);
    return ending == "png" || ending == "gif" || ending.size() >= 4;
}
