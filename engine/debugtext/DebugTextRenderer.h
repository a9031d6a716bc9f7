#pragma once
// Plain text over the frame in a built-in 8 x 8 font, drawn through the
// device interface alone so that it works on every device. The world makes
// it when the debug text setting is on and draws the device's frame
// diagnostics with it in its 2D pass. Render thread only.

#include <array>
#include <cstddef>

#include "render/device/Device.h"

namespace zkengine {

class DebugTextRenderer {
public:
    static constexpr int kMaxGlyphs = 2048;
    static constexpr int kVerticesPerGlyph = 6;
    static constexpr int kBufferCount = 3; // the device may still draw from the two previous frames
    static constexpr int kGlyphAdvance = 8;
    static constexpr int kLineHeight = 10;

    // VF_V3F_C4UB_T2F: z is 0, the colour opaque white.
    struct Vertex {
        float x, y, z;
        unsigned char color[4];
        float u, v;
    };
    static_assert(sizeof(Vertex) == 24, "the glyph vertex is VF_V3F_C4UB_T2F");
    static constexpr size_t kBufferBytes = sizeof(Vertex) * kMaxGlyphs * kVerticesPerGlyph;

    // Makes the font texture (sRGB when the device takes TF_SRGB_BGRX8) and
    // the three dynamic vertex buffers. Whatever the device refuses stays
    // null and is simply not drawn.
    explicit DebugTextRenderer(zkdeviceinterface::Device* device);
    ~DebugTextRenderer();
    DebugTextRenderer(const DebugTextRenderer&) = delete;
    DebugTextRenderer& operator=(const DebugTextRenderer&) = delete;

    // Draws text from the top-left corner of the overlay, 8 pixels a glyph
    // and 10 a line; only newline and blank are interpreted. At most the
    // first kMaxGlyphs bytes are used. The caller has set the 2D projection.
    void render(zkdeviceinterface::Device* device, const char* text);

    // The 128 x 128 font picture as 4-byte pixels: set bits opaque white,
    // clear bits opaque black.
    static std::array<unsigned char, 128 * 128 * 4> fontPixels();

    // Lays out text into vertices; returns the number of glyphs written.
    static int layout(const char* text, Vertex* vertices);

private:
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> font_;
    std::array<zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer>, kBufferCount> buffers_;
    int currentBuffer_ = 0;
    std::array<Vertex, kMaxGlyphs * kVerticesPerGlyph> vertices_{};
};

} // namespace zkengine
