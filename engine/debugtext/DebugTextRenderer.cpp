/*
 * Draws a string as textured glyph quads. The constructor expands the one-bit font into a texture
 * and makes a ring of vertex buffers; each render lays the string out in a staging array, copies
 * that into the next buffer of the ring and draws from it. Font expansion and layout are static
 * and touch no device, so they work without a renderer. Drawing sets its own render mode, world
 * matrix and textures and does not put the former ones back.
 */
#include "engine/debugtext/DebugTextRenderer.h"

#include <cstring>

#include "engine/debugtext/DebugFont.h"

namespace zkengine {

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

constexpr unsigned char kNewline = 10;
constexpr unsigned char kBlank = 32;
constexpr float kCellUv = 1.0f / kDebugFontCellsPerRow;
constexpr float kGlyphSize = kDebugFontCellSize;

} // namespace

std::array<unsigned char, 128 * 128 * 4> DebugTextRenderer::fontPixels()
{
    static_assert(kDebugFontSize == 128, "the pixel array is sized for a 128-pixel font");
    std::array<unsigned char, 128 * 128 * 4> pixels{};
    for (int y = 0; y < kDebugFontSize; ++y) {
        for (int x = 0; x < kDebugFontSize; ++x) {
            // Eight pixels share a byte, leftmost in the top bit: x = 10 tests byte 1 of the row
            // with the mask 0x80 >> 2 = 0x20.
            const bool set = kDebugFont[y * (kDebugFontSize / 8) + x / 8] & (0x80 >> (x % 8));
            unsigned char* p = &pixels[(y * kDebugFontSize + x) * 4];
            p[0] = p[1] = p[2] = set ? 255 : 0;
            p[3] = 255;
        }
    }
    return pixels;
}

DebugTextRenderer::DebugTextRenderer(Device* device)
{
    auto pixels = fontPixels();
    const Device::TEXTUREFORMAT format = device->getDeviceCaps().has(
                                             DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8))
                                             ? Device::TF_SRGB_BGRX8
                                             : Device::TF_BGRX8;
    Device::TextureLevel level{kDebugFontSize, kDebugFontSize, pixels.data()};
    font_.reset(device->createTexture(format, 1, &level, nullptr));
    for (auto& buffer : buffers_)
        buffer.reset(device->createVertexBuffer(kBufferBytes, Device::VF_V3F_C4UB_T2F, Device::USAGE_DYNAMIC, nullptr));
}

DebugTextRenderer::~DebugTextRenderer()
{
    for (auto& buffer : buffers_)
        buffer.reset();
    font_.reset();
}

int DebugTextRenderer::layout(const char* text, Vertex* vertices)
{
    // The cap counts bytes, so newlines and blanks use it up too. It also bounds the output:
    // vertices needs room for at most kMaxGlyphs * kVerticesPerGlyph entries.
    const size_t length = strnlen(text, kMaxGlyphs);
    float x = 0.0f;
    float y = 0.0f;
    int glyphs = 0;
    for (size_t i = 0; i < length; ++i) {
        // Where char is signed, a code above 127 would be negative and give a cell outside the
        // font.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == kNewline) {
            y += kLineHeight;
            x = 0.0f;
            continue;
        }
        if (c == kBlank) {
            x += kGlyphAdvance;
            continue;
        }
        // Code 65, for example, lies in column 1, row 4, so its cell starts at u = 0.0625, v =
        // 0.25.
        const float uLeft = static_cast<float>(c % kDebugFontCellsPerRow) * kCellUv;
        const float vTop = static_cast<float>(c / kDebugFontCellsPerRow) * kCellUv;
        const float uRight = uLeft + kCellUv;
        const float vBottom = vTop + kCellUv;
        const auto corner = [](float cx, float cy, float u, float v) {
            return Vertex{cx, cy, 0.0f, {255, 255, 255, 255}, u, v};
        };
        Vertex* out = vertices + glyphs * kVerticesPerGlyph;
        // Two triangles share the diagonal from bottom right to top left and wind the same way. y
        // grows downwards, so y + kGlyphSize is the bottom edge and takes vBottom.
        out[0] = corner(x, y + kGlyphSize, uLeft, vBottom);
        out[1] = corner(x + kGlyphSize, y + kGlyphSize, uRight, vBottom);
        out[2] = corner(x, y, uLeft, vTop);
        out[3] = corner(x + kGlyphSize, y + kGlyphSize, uRight, vBottom);
        out[4] = corner(x + kGlyphSize, y, uRight, vTop);
        out[5] = corner(x, y, uLeft, vTop);
        ++glyphs;
        x += kGlyphAdvance;
    }
    return glyphs;
}

void DebugTextRenderer::render(Device* device, const char* text)
{
    if (!text || !*text)
        return;
    // Stepping on before writing leaves the buffers of the two previous draws untouched. The ring
    // advances per drawn text, so the first call uses buffer 1.
    currentBuffer_ = (currentBuffer_ + 1) % kBufferCount;
    const int glyphs = layout(text, vertices_.data());
    Buffer* buffer = buffers_[currentBuffer_].get();
    if (!buffer)
        return;
    // The whole staging copy goes up every frame: the device never reads
    // past the glyphs drawn, and a fixed size keeps the upload uniform.
    buffer->copy(0, kBufferBytes, vertices_.data());
    // A nonzero result counts as failure and ends the call before the render mode, matrix or
    // textures are changed.
    if (device->bindVertexBuffer(buffer, Device::VF_V3F_C4UB_T2F))
        return;
    device->setRenderMode(Device::RM_VERTEXCOLOR);
    device->setWorldMatrix(glm::dmat4(1.0));
    device->setTexture(font_.get(), Device::UNIT_COLOR);
    device->setTexture(nullptr, Device::UNIT_MASK);
    device->drawPrimitive(Device::PT_TRIANGLES, 0, glyphs * kVerticesPerGlyph);
}

} // namespace zkengine
