// The debug text renderer on the recording device: font texture, glyph
// layout, buffer cycling and the draw.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/debugtext/DebugFont.h"
#include "engine/debugtext/DebugTextRenderer.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zkengine::DebugTextRenderer;
using zktest::RecordingDevice;
using Vertex = DebugTextRenderer::Vertex;

// Runs the text renderer on a recording device and reads back the draw call and the vertices left
// in the bound buffer. Text is laid out as six vertices per visible glyph, copied into one of
// three buffers used in turn, and drawn with a count that covers only those glyphs. The read-back
// returns the whole buffer, so vertices past the drawn count mean nothing. Font tests compare the
// bitmap with the expanded pixels directly, without drawing.
std::vector<Vertex> uploaded(RecordingDevice& device)
{
    auto* buffer = dynamic_cast<zktest::RecordingBuffer*>(device.boundVertexBuffer());
    if (!buffer)
        return {};
    std::vector<Vertex> vertices(buffer->contents().size() / sizeof(Vertex));
    std::memcpy(vertices.data(), buffer->contents().data(), buffer->contents().size());
    return vertices;
}

// Takes the number after the last blank of the newest draw call: "4, 0, 18" gives 18. No draw at
// all gives -1, which keeps it apart from a draw of 0 vertices.
int drawnVertexCount(const RecordingDevice& device)
{
    const auto* draw = device.log().last("drawPrimitive");
    if (!draw)
        return -1;
    return std::stoi(draw->args.substr(draw->args.rfind(' ') + 1));
}

TEST(DebugTextRenderer, FontTextureAndBuffers)
{
    for (bool srgb : {true, false}) {
        RecordingDevice device;
        device.caps().set(DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8), srgb);
        {
            DebugTextRenderer renderer(&device);
            // The sRGB format is used where the device offers it, otherwise the renderer falls
            // back to the plain one.
            EXPECT_EQ(device.log().last("createTexture")->args, srgb ? "13, 1, null" : "6, 1, null");
            EXPECT_EQ(device.log().count("createVertexBuffer"), 3u);
            // 294912 bytes are 2048 glyphs * 6 vertices * 24 bytes.
            EXPECT_EQ(device.log().last("createVertexBuffer")->args, "294912, 4, 1, 0");
            // One texture and three vertex buffers. The inner scope ends the renderer while the
            // device is still there to count the releases.
            EXPECT_EQ(device.live(), 4);
        }
        EXPECT_EQ(device.live(), 0);
    }
}

TEST(DebugTextRenderer, FontPixelsAreWhiteOnOpaqueBlack)
{
    const auto pixels = DebugTextRenderer::fontPixels();
    int set = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const unsigned char* p = &pixels[(y * 128 + x) * 4];
            // Each font row is 16 bytes with the highest bit on the left: x = 10 reads byte 1 with
            // the mask 0x80 >> 2 = 0x20.
            const bool bit = zkengine::kDebugFont[y * 16 + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(p[0], bit ? 255 : 0);
            ASSERT_EQ(p[1], p[0]);
            ASSERT_EQ(p[2], p[0]);
            ASSERT_EQ(p[3], 255);
            set += bit;
        }
    }
    EXPECT_GT(set, 0);
}

TEST(DebugTextRenderer, EveryCodeButZeroAndBlankHasAGlyph)
{
    for (int code = 0; code < 256; ++code) {
        int bits = 0;
        // Counts rows with something in them, not single pixels. Code 65 sits in column 1 of cell
        // row 4, so its rows start at byte (4 * 8) * 16 + 1 = 513.
        for (int row = 0; row < 8; ++row)
            bits += zkengine::kDebugFont[((code / 16) * 8 + row) * 16 + code % 16] != 0;
        if (code == 0 || code == 32)
            EXPECT_EQ(bits, 0) << code;
        else
            EXPECT_GT(bits, 0) << code;
    }
}

TEST(DebugTextRenderer, LaysOutGlyphsAndLines)
{
    RecordingDevice device;
    DebugTextRenderer renderer(&device);
    renderer.render(&device, "A B\nC");
    // Three visible glyphs at 6 vertices each; the blank and the newline only move the pen.
    EXPECT_EQ(drawnVertexCount(device), 18);
    const auto v = uploaded(device);
    ASSERT_EQ(v.size(), 12288u);
    struct Corner {
        float x, y, u, v;
    };
    const float cell = 1.0f / 16;
    // A (65): column 1, row 4; the first vertex is the bottom-left corner.
    const Corner a[6] = {{0, 8, cell, 5 * cell},     {8, 8, 2 * cell, 5 * cell}, {0, 0, cell, 4 * cell},
                         {8, 8, 2 * cell, 5 * cell}, {8, 0, 2 * cell, 4 * cell}, {0, 0, cell, 4 * cell}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(v[i].x, a[i].x) << i;
        EXPECT_EQ(v[i].y, a[i].y) << i;
        EXPECT_EQ(v[i].z, 0.0f) << i;
        EXPECT_FLOAT_EQ(v[i].u, a[i].u) << i;
        EXPECT_FLOAT_EQ(v[i].v, a[i].v) << i;
        EXPECT_EQ(std::vector<int>(v[i].color, v[i].color + 4), std::vector<int>(4, 255));
    }
    // Vertex 2 of each glyph is its top-left corner. B starts at vertex 6, right after A, although
    // the blank moved it to x = 2 * 8 = 16. Lines are 10 apart.
    EXPECT_EQ(v[6 + 2].x, 16.0f); // B after the blank
    EXPECT_EQ(v[6 + 2].y, 0.0f);
    EXPECT_EQ(v[12 + 2].x, 0.0f); // C on the next line
    EXPECT_EQ(v[12 + 2].y, 10.0f);

    EXPECT_EQ(device.renderMode(), Device::RM_VERTEXCOLOR);
    EXPECT_EQ(device.log().last("setWorldMatrix")->args, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
    EXPECT_EQ(device.texture(1), nullptr);
    EXPECT_NE(device.texture(0), nullptr);
    EXPECT_EQ(device.log().last("drawPrimitive")->args, "4, 0, 18");
}

TEST(DebugTextRenderer, HighCodesUseTheirCell)
{
    // 200 is negative where char is signed, so the code has to be read as unsigned: 200 = 12 * 16
    // + 8.
    const char text[] = {static_cast<char>(200), 0};
    std::vector<Vertex> v(12288);
    // Layout returns glyphs, not vertices, and the array has room for the full 2048 glyphs.
    ASSERT_EQ(DebugTextRenderer::layout(text, v.data()), 1);
    EXPECT_FLOAT_EQ(v[2].u, 8.0f / 16);  // column 8
    EXPECT_FLOAT_EQ(v[2].v, 12.0f / 16); // row 12
}

TEST(DebugTextRenderer, LongTextIsCutAndBlankTextStillDraws)
{
    RecordingDevice device;
    DebugTextRenderer renderer(&device);
    renderer.render(&device, std::string(3000, 'x').c_str());
    EXPECT_EQ(drawnVertexCount(device), 2048 * 6);

    // Newlines and blanks count towards the 2048 bytes read.
    renderer.render(&device, (std::string(100, '\n') + std::string(3000, 'x')).c_str());
    // 2048 bytes read less 100 newlines leaves 1948 glyphs.
    EXPECT_EQ(drawnVertexCount(device), 1948 * 6);

    device.log().clear();
    renderer.render(&device, "  \n \n");
    // The whole buffer is copied whatever the length of the text, even when no glyph is visible.
    EXPECT_EQ(device.log().last("buffer.copy")->args.substr(device.log().last("buffer.copy")->args.find(", ")),
              ", 0, 294912");
    EXPECT_EQ(drawnVertexCount(device), 0);
}

TEST(DebugTextRenderer, CyclesThreeBuffersAndSkipsEmptyText)
{
    RecordingDevice device;
    DebugTextRenderer renderer(&device);
    std::vector<zkdeviceinterface::Buffer*> used;
    for (int frame = 0; frame < 4; ++frame) {
        renderer.render(&device, "x");
        used.push_back(device.boundVertexBuffer());
    }
    EXPECT_NE(used[0], used[1]);
    EXPECT_NE(used[1], used[2]);
    EXPECT_NE(used[0], used[2]);
    // The fourth frame comes back to the first buffer, so a buffer rests for two draws before it
    // is written again.
    EXPECT_EQ(used[3], used[0]);

    device.log().clear();
    renderer.render(&device, "");
    // Null is treated like empty text: no buffer is touched and no state is set, unlike text made
    // of blanks.
    renderer.render(&device, nullptr);
    EXPECT_TRUE(device.log().calls().empty());
}

TEST(DebugTextRenderer, RefusedBuffersDrawNothing)
{
    RecordingDevice device;
    device.setFailBufferCreation(true);
    device.setFailTextureCreation(true);
    DebugTextRenderer renderer(&device);
    // Drops the constructor's refused creation calls; the renderer still exists and has to accept
    // render without drawing.
    device.log().clear();
    renderer.render(&device, "hello");
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
}

} // namespace
