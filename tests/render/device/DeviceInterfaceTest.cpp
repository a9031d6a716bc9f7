// The device contract: enumeration values and strides, the capability
// indices, the base bodies of Device, the deleter, the init result and the
// renderer choice.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "foundation/ConfigFile.h"
#include "render/device/Device.h"
#include "render/device/InitResult.h"
#include "render/device/RendererChoice.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zktest::RecordingDevice;

// --- enumerations -------------------------------------------------------------

struct VertexFormatRow {
    Device::VERTEXFORMAT format;
    int value;
    // Bytes from one vertex to the next. It is the sum of the parts: three floats of position,
    // three of normal and two of texture coordinate give 12 + 12 + 8 = 32.
    int stride;
    // Byte offsets from the start of a vertex; -1 marks an attribute the format does not carry.
    int normal, texCoord, color, tangent;
};

TEST(DeviceEnumerations, VertexFormatsHaveTheirValuesStridesAndOffsets)
{
    // The offsets follow from the order of the parts. For VF_V3F_N3F_T2F_C4UB_TANGENT4F the
    // position ends at 12, the normal at 24, the texture coordinate at 32 and the four colour
    // bytes at 36, where the tangent starts; its 16 bytes bring the stride to 52.
    const VertexFormatRow rows[] = {
        {Device::VF_V3F, 0, 12, -1, -1, -1, -1},
        {Device::VF_V3F_N3F_T2F, 1, 32, 12, 24, -1, -1},
        {Device::VF_V4F_C4UB, 2, 20, -1, -1, 16, -1},
        {Device::VF_V3F_N3F_T2F_TANGENT4F, 3, 48, 12, 24, -1, 32},
        {Device::VF_V3F_C4UB_T2F, 4, 24, -1, 16, 12, -1},
        {Device::VF_V3F_N3F_T2F_C4UB, 5, 36, 12, 24, 32, -1},
        {Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F, 6, 52, 12, 24, 32, 36},
    };
    for (const auto& row : rows) {
        // Adds the row's number to each failure message in this pass, since the expectations
        // themselves do not say which format they checked.
        SCOPED_TRACE(row.value);
        const auto layout = zkdeviceinterface::vertexLayout(row.format);
        EXPECT_EQ(static_cast<int>(row.format), row.value);
        EXPECT_EQ(zkdeviceinterface::vertexStride(row.format), row.stride);
        // VF_V4F_C4UB, value 2, is the one format with a four-float position, which is why its
        // colour starts at 16 and not at 12.
        EXPECT_EQ(layout.positionComponents, row.value == 2 ? 4 : 3);
        EXPECT_EQ(layout.normalOffset, row.normal);
        EXPECT_EQ(layout.texCoordOffset, row.texCoord);
        EXPECT_EQ(layout.colorOffset, row.color);
        EXPECT_EQ(layout.tangentOffset, row.tangent);
    }
    // 7 is the first number after the last format; an unknown format has to give stride 0 and not
    // the stride of some neighbour.
    EXPECT_EQ(zkdeviceinterface::vertexStride(static_cast<Device::VERTEXFORMAT>(7)), 0);
}

struct TextureFormatRow {
    Device::TEXTUREFORMAT format;
    int value;
    // 0 for the block-compressed formats, which have no whole number of bytes per pixel to report,
    // and for TF_UNSUPPORTED.
    int bytesPerPixel;
    // Non-zero only for the DXT formats: 8 for DXT1 and 16 for DXT3 and DXT5, in both the linear
    // and the sRGB variants.
    int bytesPerBlock;
    bool srgb;
    // True where the format stores no alpha, such as RGBX8, RGB565 or L8. The DXT formats count as
    // not opaque, DXT1 included.
    bool opaque;
};

TEST(DeviceEnumerations, TextureFormatsHaveTheirValuesAndPixelSizes)
{
    const TextureFormatRow rows[] = {
        {Device::TF_RGBA8, 0, 4, 0, false, false},        {Device::TF_RGBX8, 1, 4, 0, false, true},
        {Device::TF_A8, 2, 1, 0, false, false},           {Device::TF_RGB8, 3, 3, 0, false, true},
        {Device::TF_RGB565, 4, 2, 0, false, true},        {Device::TF_BGRA8, 5, 4, 0, false, false},
        {Device::TF_BGRX8, 6, 4, 0, false, true},         {Device::TF_DXT1, 7, 0, 8, false, false},
        {Device::TF_DXT3, 8, 0, 16, false, false},        {Device::TF_DXT5, 9, 0, 16, false, false},
        {Device::TF_SRGB_RGBA8, 10, 4, 0, true, false},   {Device::TF_SRGB_RGBX8, 11, 4, 0, true, true},
        {Device::TF_SRGB_BGRA8, 12, 4, 0, true, false},   {Device::TF_SRGB_BGRX8, 13, 4, 0, true, true},
        {Device::TF_UNSUPPORTED, 14, 0, 0, false, false}, {Device::TF_SRGB_DXT1, 15, 0, 8, true, false},
        {Device::TF_SRGB_DXT3, 16, 0, 16, true, false},   {Device::TF_SRGB_DXT5, 17, 0, 16, true, false},
        {Device::TF_L8, 18, 1, 0, false, true},           {Device::TF_LA8, 19, 2, 0, false, false},
        {Device::TF_SRGB_L8, 20, 1, 0, true, true},       {Device::TF_SRGB_LA8, 21, 2, 0, true, false},
    };
    // Forces one row per enumerator: a format added to the enumeration without a row here stops
    // the test before the loop. The count is 22, for the values 0 to 21.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(Device::TEXTUREFORMAT_COUNT));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto info = zkdeviceinterface::textureFormatInfo(row.format);
        EXPECT_EQ(static_cast<int>(row.format), row.value);
        EXPECT_EQ(info.bytesPerPixel, row.bytesPerPixel);
        EXPECT_EQ(info.bytesPerBlock, row.bytesPerBlock);
        EXPECT_EQ(info.srgb, row.srgb);
        EXPECT_EQ(info.opaque, row.opaque);
        // The block size decides what counts as compressed, so TF_UNSUPPORTED, with 0 for both
        // sizes, is reported as uncompressed.
        EXPECT_EQ(zkdeviceinterface::isCompressedFormat(row.format), row.bytesPerBlock != 0);
    }
}

TEST(DeviceEnumerations, SmallEnumerationsHaveTheirFixedValues)
{
    // Enumerators of different types convert to int, so a single table can hold them all. The MAP_
    // values are single bits (1, 2, 4, 8) and can be combined in one flags argument; the other
    // groups are plain consecutive numbers.
    const std::pair<int, int> rows[] = {
        {Device::PT_POINTS, 1},
        {Device::PT_LINES, 2},
        {Device::PT_LINE_STRIP, 3},
        {Device::PT_TRIANGLES, 4},
        {Device::PT_TRIANGLE_STRIP, 5},
        {Device::PT_TRIANGLE_FAN, 6},
        {Device::BM_OPAQUE, 0},
        {Device::BM_ALPHA, 1},
        {Device::BM_PREMULTIPLIED_ALPHA, 2},
        {Device::BM_ADDITIVE, 3},
        {Device::RM_DEFAULT, 0},
        {Device::RM_NORMALMAP, 1},
        {Device::RM_NORMALMAP_SPECULARMAP, 2},
        {Device::RM_BACKGROUND, 3},
        {Device::RM_WHITE, 4},
        {Device::RM_TERRAIN_GRID, 5},
        {Device::RM_VERTEXCOLOR, 6},
        {Device::RM_MATERIALCOLOR, 7},
        {Device::RM_PRELIGHT, 8},
        {Device::RM_NORMALMAP_PRELIGHT, 9},
        {Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP, 10},
        {zkdeviceinterface::FOG_NONE, 0},
        {zkdeviceinterface::FOG_EXP, 1},
        {zkdeviceinterface::FOG_EXP2, 2},
        {zkdeviceinterface::FOG_LINEAR, 3},
        {zkdeviceinterface::LIGHT_POINT, 1},
        {zkdeviceinterface::LIGHT_SPOT, 2},
        {zkdeviceinterface::LIGHT_DIRECTIONAL, 3},
        {Device::UNIT_COLOR, 0},
        {Device::UNIT_MASK, 1},
        {Device::UNIT_NORMAL_MAP, 2},
        {Device::UNIT_SPECULAR_MAP, 3},
        {zkdeviceinterface::Buffer::MAP_READ, 1},
        {zkdeviceinterface::Buffer::MAP_WRITE, 2},
        {zkdeviceinterface::Buffer::MAP_DISCARD, 4},
        {zkdeviceinterface::Buffer::MAP_NO_SYNC, 8},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);
}

// The flags form one array of consecutive ranges: render modes from 0, texture formats from 11,
// vertex formats from 33 and five single capabilities from 40. A helper adds the enumeration value
// to the start of its range, so TF_SRGB_BGRA8, value 12, lands on 11 + 12 = 23. Adding an
// enumerator to an earlier range shifts the later indices.
TEST(DeviceCapsRecord, StartsClearAndMapsEnumerationsToFlagIndices)
{
    const DeviceCaps caps;
    for (int i = 0; i < DeviceCaps::FLAG_COUNT; ++i)
        EXPECT_FALSE(caps.flags[i]) << i;
    EXPECT_EQ(caps.lightCount, 0);
    // 11 render modes + 22 texture formats + 7 vertex formats + 5 single capabilities = 45.
    EXPECT_EQ(DeviceCaps::FLAG_COUNT, 45);

    const std::pair<int, int> rows[] = {
        {DeviceCaps::renderModeFlag(Device::RM_TERRAIN_GRID), 5},
        {DeviceCaps::renderModeFlag(Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP), 10},
        {DeviceCaps::textureFormatFlag(Device::TF_RGBA8), 11},
        {DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRA8), 23},
        {DeviceCaps::textureFormatFlag(Device::TF_SRGB_BGRX8), 24},
        {DeviceCaps::textureFormatFlag(Device::TF_SRGB_LA8), 32},
        {DeviceCaps::vertexFormatFlag(Device::VF_V3F), 33},
        {DeviceCaps::vertexFormatFlag(Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F), 39},
        {DeviceCaps::BGRA_VERTEX_COLORS, 40},
        {DeviceCaps::BASE_VERTEX_DRAWS, 41},
        {DeviceCaps::ANY_THREAD_TEXTURES, 42},
        {DeviceCaps::LOAD_TIME_VERTEX_BUFFERS, 43},
        {DeviceCaps::PER_PIXEL_LIGHTING, 44},
    };
    for (const auto& [actual, expected] : rows)
        EXPECT_EQ(actual, expected);

    DeviceCaps set;
    set.set(44);
    set.set(45); // out of range: ignored
    set.set(-1);
    EXPECT_TRUE(set.has(44));
    // 45 is the first index past the array; has() answers false for it and for -1 instead of
    // reading outside the flags.
    EXPECT_FALSE(set.has(45));
    EXPECT_FALSE(set.has(-1));
}

// --- base bodies --------------------------------------------------------------

TEST(DeviceBaseBodies, ColorMaterialBuildsTheMaterial)
{
    RecordingDevice device;
    // The arguments are the ambient, diffuse and specular factors, the specular alpha, the
    // shininess and the colour. Ambient and diffuse scale the colour's RGB and keep its alpha: 0.5
    // * (1, 0.5, 0) gives (0.5, 0.25, 0) with alpha 1.
    device.setColorMaterial(0.5f, 1.0f, 0.0f, 0.0f, 10.0f, glm::vec4(1.0f, 0.5f, 0.0f, 1.0f));
    const auto& m = device.material();
    EXPECT_EQ(m.ambient, glm::vec4(0.5f, 0.25f, 0.0f, 1.0f));
    EXPECT_EQ(m.diffuse, glm::vec4(1.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(m.specular, glm::vec4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(m.emissive, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(m.shininess, 10.0f);
    // Joining the three words with OR lets one comparison catch a stray bit in any of them.
    EXPECT_EQ(m.reserved[0] | m.reserved[1] | m.reserved[2], 0u);

    // Here the colour's alpha (0.5) and the specular alpha (0.7) differ, which shows where each
    // one goes: ambient is 0.2 * (0.5, 1, 0.25) with alpha 0.5, while specular is a grey 0.3 that
    // ignores the colour and takes alpha 0.7.
    device.setColorMaterial(0.2f, 0.8f, 0.3f, 0.7f, 4.0f, glm::vec4(0.5f, 1.0f, 0.25f, 0.5f));
    EXPECT_EQ(device.material().ambient, glm::vec4(0.1f, 0.2f, 0.05f, 0.5f));
    EXPECT_EQ(device.material().specular, glm::vec4(0.3f, 0.3f, 0.3f, 0.7f));
    // The base body hands its result on through setMaterial, once per call.
    EXPECT_EQ(device.log().count("setMaterial"), 2u);
}

TEST(DeviceBaseBodies, BaseVertexDrawsOnlyAtZero)
{
    const std::pair<int, size_t> rows[] = {{0, 1}, {5, 0}, {-1, 0}};
    for (const auto& [baseVertex, draws] : rows) {
        // A new device for each row, so that the count starts at zero and a draw from an earlier
        // row cannot hide a missing one.
        RecordingDevice device;
        device.drawIndexedPrimitive(Device::PT_TRIANGLES, 3, 6, baseVertex);
        EXPECT_EQ(device.log().count("drawIndexedPrimitive"), draws) << baseVertex;
        if (draws) {
            // The base body passes the call on without the base vertex. The leading 4 is the value
            // of PT_TRIANGLES.
            EXPECT_EQ(device.log().last("drawIndexedPrimitive")->args, "4, 3, 6");
        }
    }
}

TEST(DeviceBaseBodies, DefaultsOfTheOptionalOperations)
{
    RecordingDevice device;
    zkdeviceinterface::InitResult result;
    device.reloadShaders(&result);
    ASSERT_EQ(result.errors().size(), 1u);
    EXPECT_EQ(result.errors()[0], "Current renderer does not support reloading of shaders");
    device.reloadShaders(nullptr); // no result to report on: nothing happens

    EXPECT_STREQ(device.getFrameDiagnosticsText(), "No diagnostic information available for this renderer.");
    unsigned char pixels[16] = {};
    // false means no pixels were delivered. The array has room for 2 x 2 pixels of four bytes, so
    // the refusal is not about its size.
    EXPECT_FALSE(device.copyPixels(pixels, 2, 2));
    // Null is the normal answer of a device without a sky or MD5 support, so callers have to check
    // for it.
    EXPECT_EQ(device.createSky(), nullptr);
    zkdeviceinterface::MD5DataDescription description;
    EXPECT_EQ(device.createMD5RenderData(description), nullptr);
    device.setMaterial(zkdeviceinterface::DeviceMaterial{}); // accepted, ignored
    // A direct call with a DeviceMaterial leaves no entry in the log, whereas each
    // setColorMaterial call in ColorMaterialBuildsTheMaterial leaves one.
    EXPECT_EQ(device.log().count("setMaterial"), 0u);
}

TEST(DeviceBaseBodies, UnsupportedTextureFormatIsRefused)
{
    RecordingDevice device;
    unsigned char pixel[4] = {};
    Device::TextureLevel level{1, 1, pixel};
    EXPECT_EQ(device.createTexture(Device::TF_UNSUPPORTED, 1, &level, nullptr), nullptr);
    // A refused creation must not leave an object counted as live.
    EXPECT_EQ(device.live(), 0);
}

// A new device has nothing bound; binding the same buffer twice reaches a
// recording device once and a non-recording (Metal/Vulkan-like) twice.
TEST(DeviceVertexBinding, SecondBindOfTheSameBufferIsSkippedOnlyWhenRecorded)
{
    // Each row pairs whether the device records bindings with the number of binds that must reach
    // it out of two equal requests.
    const std::pair<bool, size_t> rows[] = {{true, 1}, {false, 2}};
    for (const auto& [records, binds] : rows) {
        RecordingDevice device;
        device.setRecordsBindings(records);
        EXPECT_EQ(device.boundVertexBuffer(), nullptr);
        // Declared after the device and therefore destroyed before it, so the buffer is released
        // while its device still exists.
        zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer(
            device.createVertexBuffer(64, Device::VF_V3F_N3F_T2F, 0, nullptr));
        ASSERT_TRUE(buffer);
        // bindVertexBuffer returns true for failure, so false is the good result here.
        EXPECT_FALSE(device.bindVertexBuffer(buffer.get(), Device::VF_V3F_N3F_T2F));
        EXPECT_FALSE(device.bindVertexBuffer(buffer.get(), Device::VF_V3F_N3F_T2F));
        EXPECT_EQ(device.log().count("internalBindVertexBuffer"), binds) << records;
        // The arguments are the buffer's label and the stride that the base class derived from the
        // format, 32 for VF_V3F_N3F_T2F.
        EXPECT_EQ(device.log().last("internalBindVertexBuffer")->args, "buffer#1, 32");
    }
}

// A released buffer no longer counts as bound, so a new buffer that happens
// to get its address is really bound.
TEST(DeviceVertexBinding, ReleasedBufferIsForgotten)
{
    RecordingDevice device;
    // A raw pointer, because the test has to release the buffer halfway through while the device
    // lives on.
    auto* first = device.createVertexBuffer(32, Device::VF_V3F_N3F_T2F, 0, nullptr);
    EXPECT_FALSE(device.bindVertexBuffer(first, Device::VF_V3F_N3F_T2F));
    EXPECT_EQ(device.boundVertexBuffer(), first);
    first->release();
    EXPECT_EQ(device.boundVertexBuffer(), nullptr);
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> second(
        device.createVertexBuffer(32, Device::VF_V3F_N3F_T2F, 0, nullptr));
    EXPECT_FALSE(device.bindVertexBuffer(second.get(), Device::VF_V3F_N3F_T2F));
    // Both binds must arrive, whether or not the allocator reuses the address. If the device kept
    // the old pointer, a reused address would look already bound and the count would stay at 1.
    EXPECT_EQ(device.log().count("internalBindVertexBuffer"), 2u);
}

TEST(DeviceVertexBinding, FailureIsReportedAsTrue)
{
    RecordingDevice device;
    device.setFailBinding(true);
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer(
        device.createVertexBuffer(24, Device::VF_V3F_C4UB_T2F, 0, nullptr));
    EXPECT_TRUE(device.bindVertexBuffer(buffer.get(), Device::VF_V3F_C4UB_T2F));
    // A failed bind must not be remembered; otherwise a retry with the same buffer would be
    // skipped as already bound.
    EXPECT_EQ(device.boundVertexBuffer(), nullptr);
}

// --- deleter ------------------------------------------------------------------

TEST(DeviceObjectDeleter, ReleasesOnceAndNeverNull)
{
    RecordingDevice device;
    {
        auto shared = zkdeviceinterface::makeDeviceShared(device.createIndexBuffer(12, 0, nullptr));
        // Two owners share one object, which is released once, when the last of them goes at the
        // end of the block.
        auto copy = shared;
        zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> empty;
        // std::unique_ptr skips its deleter for null, but std::shared_ptr made from a null pointer
        // does call it, so the deleter has to handle null itself.
        zkdeviceinterface::DeviceObjectDeleter<zkdeviceinterface::Buffer>()(nullptr);
        EXPECT_EQ(device.live(), 1);
    }
    EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 1);
    EXPECT_EQ(device.released(zktest::ObjectKind::Buffer), 1);
    EXPECT_EQ(device.live(), 0);
}

// --- sizes and names ------------------------------------------------------------

TEST(TextureLevelBytes, CoversFormatsBlocksAndBadSizes)
{
    struct Row {
        Device::TEXTUREFORMAT format;
        int width, height;
        size_t bytes;
    };
    // Uncompressed levels are tightly packed: RGB8 at 3 x 3 takes 27 bytes, not the 36 that rows
    // padded to four bytes would need. Compressed sizes round up to whole 4 x 4 blocks: DXT1 at 5
    // x 3 needs 2 x 1 blocks of 8 bytes, so 16, and a single DXT5 pixel still costs a full block.
    // An unsupported format or a width or height below 1 gives 0.
    const Row rows[] = {
        {Device::TF_RGBA8, 3, 2, 24},
        {Device::TF_RGB8, 3, 3, 27},
        {Device::TF_A8, 5, 1, 5},
        {Device::TF_LA8, 2, 2, 8},
        {Device::TF_RGB565, 4, 1, 8},
        {Device::TF_DXT1, 4, 4, 8},
        {Device::TF_DXT1, 5, 3, 16},
        {Device::TF_DXT5, 1, 1, 16},
        {Device::TF_SRGB_DXT3, 8, 8, 64},
        {Device::TF_UNSUPPORTED, 4, 4, 0},
        {Device::TF_RGBA8, -1, 4, 0},
        {Device::TF_RGBA8, 0, 4, 0},
        {static_cast<Device::TEXTUREFORMAT>(40), 4, 4, 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(zkdeviceinterface::textureLevelBytes(row.format, row.width, row.height), row.bytes)
            << row.format << " " << row.width << "x" << row.height;
}

TEST(MD5Names, AreCutTo63CharactersAndTerminated)
{
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"origin", "origin"},
        {std::string(62, 'a'), std::string(62, 'a')},
        {std::string(63, 'b'), std::string(63, 'b')},
        {std::string(64, 'c'), std::string(63, 'c')},
        {std::string(200, 'd'), std::string(63, 'd')},
    };
    for (const auto& [input, stored] : rows) {
        char name[zkdeviceinterface::MD5DataDescription::NAME_CAPACITY];
        // Filling the array with a visible character exposes a missing terminator, which fresh
        // memory might hide by happening to hold a zero.
        std::memset(name, 'x', sizeof name);
        zkdeviceinterface::copyMD5Name(name, input.c_str());
        EXPECT_EQ(std::string(name), stored);
        // The last byte is zero for short names too, not only for those that were cut.
        EXPECT_EQ(name[63], '\0');
    }
}

// --- init result and renderer choice ---------------------------------------------

TEST(InitResultRecord, KeepsCopiesOfErrorsAndWarnings)
{
    zkdeviceinterface::InitResult result;
    EXPECT_FALSE(result.hasErrors());
    std::string text = "fell back";
    result.addWarning(text.c_str());
    // Changing the string after the call shows that the result holds its own copy and not the
    // caller's pointer.
    text = "changed";
    EXPECT_FALSE(result.hasErrors());
    result.addError("no context");
    // A null message is ignored: the list below still has one entry.
    result.addError(nullptr);
    EXPECT_TRUE(result.hasErrors());
    EXPECT_EQ(result.warnings(), std::vector<std::string>{"fell back"});
    EXPECT_EQ(result.errors(), std::vector<std::string>{"no context"});
}

TEST(RendererChoice, DefaultsToOpenGL4AndReplacesMetal)
{
    struct Row {
        const char* stored; // null: key absent
        int chosen;
        bool message;
    };
    // Only 7 is replaced and reported. Text that is not a number falls back to 4 without a
    // message, and other numbers pass through unchanged, even 9, so the caller has to cope with a
    // value it does not know.
    const Row rows[] = {
        {nullptr, 4, false}, {"7", 4, true},  {"6", 6, false}, {"0", 0, false},    {"1", 1, false},
        {"5", 5, false},     {"4", 4, false}, {"9", 9, false}, {"junk", 4, false},
    };
    for (const auto& row : rows) {
        ConfigFile settings;
        if (row.stored)
            settings.setString("renderer", row.stored);
        std::ostringstream errors;
        EXPECT_EQ(zkdeviceinterface::chooseRenderer(settings, errors), row.chosen)
            << (row.stored ? row.stored : "absent");
        const std::string text = errors.str();
        if (row.message) {
            // The message is exactly one line and names the rejected value.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_NE(text.find("7"), std::string::npos);
        } else {
            EXPECT_TRUE(text.empty()) << text;
        }
    }
}

} // namespace
