#pragma once

#include "foundation/Mutex.h"
#include "objectpath/textures/PixelBuffer.h"
#include "objectpath/textures/Texture.h"
#include "render/device/Device.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// A texture whose image is text drawn in a text colour on a background
// colour, with optional margins, alignment and a one-pixel drop shadow.
// generate() renders on the CPU (any thread); load() uploads once (render
// thread unless the device allows uploads from any thread).
class CSignTexture : public zk::engine::Texture {
public:
    // Fixed type: world content may pass any number (drawn centred).
    enum Alignment : int { ALIGN_CENTER = 0, ALIGN_LEFT = 1, ALIGN_RIGHT = 2 };

    // Sign text comes from world content: longer text is cut (at a
    // character boundary), and no image grows beyond kMaxSide per side.
    static constexpr size_t kMaxTextBytes = 4096;
    static constexpr int kMaxSide = 4096;
    static constexpr int kMaxMargin = 1024;
    static constexpr int kMaxFontSize = 768;

    // The device is not used.
    CSignTexture(zkdeviceinterface::Device* device, std::string text, unsigned char textRed, unsigned char textGreen,
                 unsigned char textBlue, unsigned char textAlpha, unsigned char backRed, unsigned char backGreen,
                 unsigned char backBlue, unsigned char backAlpha);
    ~CSignTexture() override;

    void setText(const std::string& text);
    void setAlignment(Alignment alignment);
    void setMargin(int horizontal, int vertical);
    void setAntialias(bool antialias);
    void setShadow(bool shadow);
    void setFontSize(int size);
    void setNonPowerOfTwo(bool allowed) { m_nonPowerOfTwo = allowed; }
    // The text is a shown name (foundation/names/Badges.h): its badges are drawn
    // as boxes, and a name wider than kMaxShownNameEms font sizes is
    // shortened in its middle, its number kept whole. Off for a sign's own
    // text.
    void setShownText(bool shown) { m_shownText = shown; }
    static constexpr double kMaxShownNameEms = 24.0;

    // Any thread.
    void generate();
    // Render thread (or any thread with device capability 42).
    void load(zkdeviceinterface::Device* device);

    zkdeviceinterface::Texture* get() const override { return m_texture.load(); }
    bool hasAlpha() const override;

    int textWidth() const { return m_textWidth; }
    int textHeight() const { return m_textHeight; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int format() const { return m_format; }
    int fontSize() const { return m_fontSize; }
    // (font size / 3) x 4 in double precision.
    double fontPoints() const;
    // The pixels ("points") text of a font size is drawn at (fontPoints).
    static double pointsOf(int fontSize);
    // The generated pixels (empty after load), red, green, blue, alpha.
    std::vector<std::uint8_t> pixels() const;
    // Their size in bytes, without the copy.
    std::size_t pixelBytes() const;

    // The image and text sizes for a text block of w x h pixels.
    struct Geometry {
        int width, height, textWidth, textHeight;
    };
    static Geometry geometry(double w, double h, int horizontalMargin, int verticalMargin, bool shadow);

private:
    std::string m_text;
    Alignment m_alignment = ALIGN_CENTER;
    int m_horizontalMargin = 0;
    int m_verticalMargin = 0;
    std::atomic<zkdeviceinterface::Texture*> m_texture{nullptr}; // read by get() on the render thread
    unsigned char m_background[4];
    unsigned char m_colour[4];
    bool m_antialias;
    bool m_shadow = false;
    int m_fontSize;
    int m_textWidth = 1;
    int m_textHeight = 1;
    bool m_nonPowerOfTwo = true;
    bool m_shownText = false;
    int m_width = 1;
    int m_height = 1;
    int m_format = zkdeviceinterface::Device::TF_RGBA8;
    mutable ZKMutex m_mutex; // the pixels between generate and load
    zk::textureloader::PixelBuffer m_pixels;
};

namespace zk::texture {

// The key of the sign cache.
struct SignDescription {
    SignDescription(zkdeviceinterface::Device* device, const std::string& text, const unsigned char textColour[4],
                    const unsigned char backgroundColour[4], int alignment, int verticalMargin, int horizontalMargin,
                    bool shadow, bool antialias, bool nonPowerOfTwo);

    bool operator==(const SignDescription& other) const;
    bool operator<(const SignDescription& other) const;

    std::string text;
    int alignment;
    unsigned char textColour[4];
    unsigned char backgroundColour[4];
    int verticalMargin;
    int horizontalMargin;
    bool shadow;
    bool antialias;
    bool nonPowerOfTwo;
    zkdeviceinterface::Device* device;
};

// The process-wide weak cache of sign textures: equal descriptions share
// one texture while somebody holds it.
class SignTextureManager {
public:
    // Any thread. A new texture is generated here and uploaded at once when
    // the device allows uploads from any thread; otherwise the caller loads
    // it on the render thread.
    static std::shared_ptr<CSignTexture> get(const SignDescription& description);
    static void clean();
    static size_t size();
};

} // namespace zk::texture
