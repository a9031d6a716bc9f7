/*
 * Turns a text and its style into an image on the CPU, then hands that image once to the device as
 * a texture. Settings are stored first, generate() measures the text, sizes the image and draws it
 * into m_pixels, and load() uploads those bytes and drops them. The mutex guards the pixels
 * between these two steps, while the texture pointer is atomic so that get() needs no lock.
 * SignTextureManager runs the same sequence for callers and shares the result through a map of
 * weak pointers keyed by SignDescription.
 */
#include "objectpath/textures/SignTexture.h"

#include "foundation/ConfigFile.h"
#include "objectpath/textures/SignTextRendererPango.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace {

using Device = zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

constexpr const char* kFontSizeKey = "signfontsize";
constexpr const char* kAntialiasKey = "signfontantialias";
constexpr int kDefaultFontSize = 24;

// Cuts text to at most limit bytes without splitting a UTF-8 character.
std::string capText(const std::string& text, size_t limit)
{
    if (text.size() <= limit)
        return text;
    // Steps back while the first byte to be cut is a continuation byte (10xxxxxx). With limit 4096
    // and a two-byte character at bytes 4095 and 4096, end becomes 4095 and the whole character
    // goes. Text made only of continuation bytes ends up empty.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

CSignTexture::CSignTexture(zkdeviceinterface::Device*, std::string text, unsigned char textRed, unsigned char textGreen,
                           unsigned char textBlue, unsigned char textAlpha, unsigned char backRed,
                           unsigned char backGreen, unsigned char backBlue, unsigned char backAlpha)
    : m_text(capText(text, kMaxTextBytes)), m_background{backRed, backGreen, backBlue, backAlpha}, m_colour{textRed,
                                                                                                            textGreen,
                                                                                                            textBlue,
                                                                                                            textAlpha},
      m_antialias(ConfigFile::standardConfig()->getBool(kAntialiasKey, true))
{
    // The font size comes from the configuration at construction and is not part of
    // SignDescription, so a cached texture keeps the size it was built with. Antialiasing is read
    // there too, but the manager replaces it with the description's value.
    setFontSize(ConfigFile::standardConfig()->getInteger(kFontSizeKey, kDefaultFontSize));
}

CSignTexture::~CSignTexture()
{
    // The exchange leaves null behind, so the pointer is released exactly once.
    if (zkdeviceinterface::Texture* texture = m_texture.exchange(nullptr))
        texture->release();
}

void CSignTexture::setText(const std::string& text)
{
    m_text = capText(text, kMaxTextBytes);
}

void CSignTexture::setAlignment(Alignment alignment)
{
    m_alignment = alignment;
}

void CSignTexture::setMargin(int horizontal, int vertical)
{
    // Negative margins become 0. At the upper bound both sides together take 2048 pixels, which
    // still leaves room for text within kMaxSide.
    m_horizontalMargin = std::clamp(horizontal, 0, kMaxMargin);
    m_verticalMargin = std::clamp(vertical, 0, kMaxMargin);
}

void CSignTexture::setAntialias(bool antialias)
{
    m_antialias = antialias;
}

void CSignTexture::setShadow(bool shadow)
{
    m_shadow = shadow;
}

void CSignTexture::setFontSize(int size)
{
    m_fontSize = std::clamp(size, 1, kMaxFontSize);
}

double CSignTexture::fontPoints() const
{
    return pointsOf(m_fontSize);
}

double CSignTexture::pointsOf(int fontSize)
{
    // Size 24 gives 32 pixels, size 10 gives 13.33; the fraction is kept for the layout.
    return static_cast<double>(fontSize) / 3.0 * 4.0;
}

bool CSignTexture::hasAlpha() const
{
    // Must stay the same test as the format choice in generate(): only an opaque text on an opaque
    // background gets the format without alpha.
    return !(m_colour[3] == 255 && m_background[3] == 255);
}

CSignTexture::Geometry CSignTexture::geometry(double w, double h, int horizontalMargin, int verticalMargin, bool shadow)
{
    // The extra pixel leaves room for fractional extents. A block 100.4 wide with margins of 5
    // gives 111.4, so the image is 112 wide and textWidth is 102.
    double width = w + 2.0 * horizontalMargin + 1.0;
    double height = h + 2.0 * verticalMargin + 1.0;
    if (width == 0)
        width = 1;
    if (height == 0)
        height = 1;
    // The shadow is drawn one pixel right and down, so the image grows by that pixel; the text
    // size derived below grows with it.
    if (shadow) {
        width += 1;
        height += 1;
    }
    // The image is the rounded-up size, so that the text size never exceeds
    // it (labels take text size / image size as texture extent).
    const int imageWidth = std::clamp(static_cast<int>(std::ceil(std::min(width, double(kMaxSide)))), 1, kMaxSide);
    // The cap is applied before the cast because converting a double beyond the range of int is
    // undefined.
    const int imageHeight = std::clamp(static_cast<int>(std::ceil(std::min(height, double(kMaxSide)))), 1, kMaxSide);
    Geometry g;
    g.width = imageWidth;
    g.height = imageHeight;
    // Callers may pass margins wider than the capped image, so the text size is held at 1 or more.
    g.textWidth = std::max(1, imageWidth - 2 * horizontalMargin);
    g.textHeight = std::max(1, imageHeight - 2 * verticalMargin);
    return g;
}

void CSignTexture::generate()
{
    // The settings are read here without the lock, so the setters have to be finished before this
    // call.
    zk::texture::platform::SignTextStyle style;
    style.points = fontPoints();
    style.alignment = m_alignment == ALIGN_LEFT || m_alignment == ALIGN_RIGHT ? m_alignment : ALIGN_CENTER;
    style.antialias = m_antialias;
    style.shown = m_shownText;
    // At size 24 a shown name may be 24 x 32 = 768 pixels wide; 0 leaves a sign's own text
    // unlimited.
    style.maxWidth = m_shownText ? kMaxShownNameEms * style.points : 0.0;
    const zk::texture::platform::TextExtent extent = zk::texture::platform::measureSignText(m_text, style);
    const Geometry g = geometry(extent.width, extent.height, m_horizontalMargin, m_verticalMargin, m_shadow);

    zk::texture::platform::SignDrawing drawing;
    drawing.width = g.width;
    drawing.height = g.height;
    std::memcpy(drawing.background, m_background, 4);
    std::memcpy(drawing.colour, m_colour, 4);
    drawing.textX = m_horizontalMargin;
    drawing.textY = m_verticalMargin;
    drawing.boxWidth = std::max(1.0, extent.width + 1.0);
    drawing.shadow = m_shadow;
    const int format = m_colour[3] == 255 && m_background[3] == 255 ? Device::TF_RGBX8 : Device::TF_RGBA8;
    // With alpha, the texture's colours are straight (its blending is not
    // premultiplied); undone in the drawing's own pass over the pixels.
    drawing.straightAlpha = format == Device::TF_RGBA8;
    zk::textureloader::PixelBuffer rgba;
    // A failed drawing still yields a buffer of the full size, all zero, so load() has an image
    // that matches m_width and m_height.
    if (!zk::texture::platform::drawSignText(m_text, style, drawing, rgba))
        rgba = zk::textureloader::PixelBuffer(std::size_t(g.width) * std::size_t(g.height) * 4, 0);

    // Taken only now, so that pixels() and load() never wait for the rendering and see sizes,
    // format and bytes from the same run.
    ZKMutex::Lock lock(m_mutex);
    m_textWidth = g.textWidth;
    m_textHeight = g.textHeight;
    m_width = g.width;
    m_height = g.height;
    m_format = format;
    m_pixels = std::move(rgba);
}

void CSignTexture::load(zkdeviceinterface::Device* device)
{
    ZKMutex::Lock lock(m_mutex);
    // Makes repeated calls harmless: nothing happens once a texture exists, before generate() has
    // run, or without a device.
    if (m_texture || m_pixels.empty() || !device)
        return;
    int format = m_format;
    const DeviceCaps& caps = device->getDeviceCaps();
    // The sRGB variant is used only when the device offers it both with and without alpha. Only
    // the local format changes; m_format keeps what generate() chose.
    if (caps.has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8)) &&
        caps.has(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8))) {
        switch (format) {
        case Device::TF_RGBA8:
            format = Device::TF_SRGB_RGBA8;
            break;
        case Device::TF_RGBX8:
            format = Device::TF_SRGB_RGBX8;
            break;
        case Device::TF_BGRA8:
            format = Device::TF_SRGB_BGRA8;
            break;
        case Device::TF_BGRX8:
            format = Device::TF_SRGB_BGRX8;
            break;
        default:
            break;
        }
    }
    Device::TextureLevel level{m_width, m_height, m_pixels.data()};
    m_texture = device->createTexture(static_cast<Device::TEXTUREFORMAT>(format), 1, &level, "sign");
    // The level points into m_pixels, so the bytes may go only after createTexture() has returned.
    m_pixels.clear();
}

std::vector<std::uint8_t> CSignTexture::pixels() const
{
    ZKMutex::Lock lock(m_mutex);
    return std::vector<std::uint8_t>(m_pixels.begin(), m_pixels.end());
}

std::size_t CSignTexture::pixelBytes() const
{
    ZKMutex::Lock lock(m_mutex);
    return m_pixels.size();
}

namespace zk::texture {

namespace {

ZKMutex& cacheMutex()
{
    static ZKMutex mutex;
    return mutex;
}

std::map<SignDescription, std::weak_ptr<CSignTexture>>& cache()
{
    static std::map<SignDescription, std::weak_ptr<CSignTexture>> map;
    return map;
}

// The caller must hold cacheMutex(), as no lock is taken here.
void cleanLocked()
{
    std::erase_if(cache(), [](const auto& entry) { return entry.second.expired(); });
}

} // namespace

SignDescription::SignDescription(zkdeviceinterface::Device* device, const std::string& text,
                                 const unsigned char textColour[4], const unsigned char backgroundColour[4],
                                 int alignment, int verticalMargin, int horizontalMargin, bool shadow, bool antialias,
                                 bool nonPowerOfTwo)
    : text(text), alignment(alignment), textColour{textColour[0], textColour[1], textColour[2], textColour[3]},
      backgroundColour{backgroundColour[0], backgroundColour[1], backgroundColour[2], backgroundColour[3]},
      verticalMargin(verticalMargin), horizontalMargin(horizontalMargin), shadow(shadow), antialias(antialias),
      nonPowerOfTwo(nonPowerOfTwo), device(device)
{
}

namespace {

// Ties references, so the result must not outlive d. The colours are listed byte by byte because
// tied arrays would be compared by address. The device is left to the callers.
auto fields(const SignDescription& d)
{
    return std::tie(d.text, d.alignment, d.textColour[0], d.textColour[1], d.textColour[2], d.textColour[3],
                    d.backgroundColour[0], d.backgroundColour[1], d.backgroundColour[2], d.backgroundColour[3],
                    d.verticalMargin, d.horizontalMargin, d.shadow, d.antialias, d.nonPowerOfTwo);
}

} // namespace

bool SignDescription::operator==(const SignDescription& other) const
{
    return fields(*this) == fields(other) && device == other.device;
}

bool SignDescription::operator<(const SignDescription& other) const
{
    if (fields(*this) != fields(other))
        return fields(*this) < fields(other);
    // std::less gives a total order even for unrelated pointers, which the built-in < does not
    // promise and the map needs.
    return std::less<const zkdeviceinterface::Device*>()(device, other.device);
}

std::shared_ptr<CSignTexture> SignTextureManager::get(const SignDescription& description)
{
    std::shared_ptr<CSignTexture> texture;
    {
        ZKMutex::Lock lock(cacheMutex());
        // Inserts an empty weak pointer for a new key; an entry whose texture has died is reused
        // the same way.
        std::weak_ptr<CSignTexture>& entry = cache()[description];
        if ((texture = entry.lock()))
            return texture;
        const unsigned char* c = description.textColour;
        const unsigned char* b = description.backgroundColour;
        texture = std::make_shared<CSignTexture>(description.device, description.text, c[0], c[1], c[2], c[3], b[0],
                                                 b[1], b[2], b[3]);
        entry = texture;
        // Runs after the assignment: the local shared pointer keeps the new entry from counting as
        // expired.
        cleanLocked();
    }
    // Configured and rendered outside the lock; other callers may get the
    // texture before it is loaded (get() is null until then).
    texture->setAlignment(static_cast<CSignTexture::Alignment>(description.alignment));
    texture->setShadow(description.shadow);
    texture->setMargin(description.horizontalMargin, description.verticalMargin);
    texture->setNonPowerOfTwo(description.nonPowerOfTwo);
    texture->setAntialias(description.antialias);
    // Comes after the setters, whose values it reads, and before load(), which would find no
    // pixels.
    texture->generate();
    if (description.device &&
        description.device->getDeviceCaps().has(zkdeviceinterface::DeviceCaps::ANY_THREAD_TEXTURES))
        texture->load(description.device);
    return texture;
}

void SignTextureManager::clean()
{
    ZKMutex::Lock lock(cacheMutex());
    cleanLocked();
}

size_t SignTextureManager::size()
{
    ZKMutex::Lock lock(cacheMutex());
    return cache().size();
}

} // namespace zk::texture
