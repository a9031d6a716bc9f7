// RWX model data through the recording device: the buffer layout chosen by
// the device's flags, the bytes uploaded, when the buffer is made, the
// gamma-decoded groups, and the render modes the same rule gives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/rwx/RWXData.h"
#include "engine/rwx/RwxVertexLayout.h"
#include "objectpath/textures/RenderTaskQueue.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zktest::ObjectKind;
using zktest::RecordingBuffer;
using zktest::RecordingDevice;

// One triangle; the first vertex's prelight colour carries over to the
// other two (1, 0.5, 0 -> 255, 127, 0).
const char* const kPrelitTriangle = "clumpbegin\n"
                                    "vertex 0 0 0 uv 0 0 prelight 1 0.5 0\n"
                                    "vertex 1 0 0 uv 1 0\n"
                                    "vertex 0 1 0 uv 0 1\n"
                                    "triangle 1 2 3\n"
                                    "clumpend\n";

// Same geometry and uvs as the prelit triangle, with no prelight on any vertex, so a difference in
// buffer layout between the two models comes from the colours alone.
const char* const kPlainTriangle = "clumpbegin\n"
                                   "vertex 0 0 0 uv 0 0\n"
                                   "vertex 1 0 0 uv 1 0\n"
                                   "vertex 0 1 0 uv 0 1\n"
                                   "triangle 1 2 3\n"
                                   "clumpend\n";

// Starts from default caps and switches on one flag for each listed mode. An empty list returns
// the default caps unchanged, which is what the "no modes" rows rely on.
DeviceCaps capsWithModes(std::initializer_list<int> modes)
{
    DeviceCaps caps;
    for (int mode : modes)
        caps.set(DeviceCaps::renderModeFlag(mode));
    return caps;
}

DeviceCaps allModes()
{
    return capsWithModes({0, 1, 2, 3, 4, 6, 7, 8, 9, 10});
}

// The cast gives null both for a null buffer and for one that is not a RecordingBuffer, so one
// null check by the caller covers both before the contents are read.
RecordingBuffer* recorded(zkdeviceinterface::Buffer* buffer)
{
    return dynamic_cast<RecordingBuffer*>(buffer);
}

// The modes member views a backing array and does not own it. The rows are brace-initialised in
// place inside the test, which keeps those arrays alive as long as the rows; a row copied out of
// that scope would be left with a dangling list.
struct LayoutRow {
    const char* name;
    bool colored;
    std::initializer_list<int> modes;
    int stride;
    Device::VERTEXFORMAT format;
};

TEST(RwxData, BufferLayoutFollowsTheDeviceFlags)
{
    // Position, normal and uv take 8 floats, 32 bytes. Colours add 4 and tangents 16, so 32 + 4 +
    // 16 = 52, 32 + 16 = 48 and 32 + 4 = 36. Without mode 9 there is no layout with both extras,
    // and the second row shows tangents winning over colours. A plain model gets tangents from
    // mode 1, not from 8 and 9.
    const LayoutRow rows[] = {
        {"prelit, mode 9", true, {8, 9}, 52, Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F},
        {"prelit, mode 1 and 8 without 9", true, {1, 8}, 48, Device::VF_V3F_N3F_T2F_TANGENT4F},
        {"prelit, mode 8 only", true, {8}, 36, Device::VF_V3F_N3F_T2F_C4UB},
        {"prelit, no modes", true, {}, 32, Device::VF_V3F_N3F_T2F},
        {"plain, mode 1", false, {1}, 48, Device::VF_V3F_N3F_T2F_TANGENT4F},
        {"plain, modes 8 and 9", false, {8, 9}, 32, Device::VF_V3F_N3F_T2F},
        {"plain, no modes", false, {}, 32, Device::VF_V3F_N3F_T2F},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDevice device;
        // The caps are filled before the data is built, because stride and format are checked
        // below before a buffer has been asked for.
        device.caps() = capsWithModes(row.modes);
        auto loader = meshtest::readRwx(row.colored ? kPrelitTriangle : kPlainTriangle);
        CRWXData data(loader.get(), &device);
        EXPECT_EQ(data.hasVertexColors(), row.colored);
        EXPECT_EQ(data.vertexStride(), row.stride);
        EXPECT_EQ(data.layout().format, row.format);

        RecordingBuffer* buffer = recorded(data.getVertexBuffer());
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->format(), row.format);
        EXPECT_EQ(buffer->usage(), Device::USAGE_STATIC);
        // Three vertices at the row's stride, for example 3 x 52 = 156 bytes. This is an ASSERT
        // because the loop below reads raw bytes through a pointer and would run past the end of a
        // shorter buffer.
        ASSERT_EQ(buffer->contents().size(), size_t(row.stride) * 3);

        const zkdeviceinterface::VertexLayout layout = zkdeviceinterface::vertexLayout(row.format);
        for (int v = 0; v < 3; ++v) {
            const rwx_array_vertex& stored = loader->vertices[size_t(v)];
            const uint8_t* bytes = buffer->contents().data() + v * row.stride;
            // The stored record and the uploaded vertex must begin with the same 32 bytes in the
            // same order, whichever layout was chosen; what differs between layouts comes after
            // them.
            EXPECT_EQ(std::memcmp(bytes, &stored, 32), 0) << "position, normal, uv of vertex " << v;
            // A negative offset means that the layout lacks the attribute. The green value 0.5 x
            // 255 = 127.5 is cut down to 127, and alpha is 255 although prelight names just three
            // components. The loop checks all three vertices, so the carried-over colour is
            // covered too.
            if (layout.colorOffset >= 0) {
                EXPECT_EQ(bytes[layout.colorOffset + 0], 255);
                EXPECT_EQ(bytes[layout.colorOffset + 1], 127);
                EXPECT_EQ(bytes[layout.colorOffset + 2], 0);
                EXPECT_EQ(bytes[layout.colorOffset + 3], 255);
            }
            // Taking the offset from the layout lets one check serve both tangent layouts: in the
            // 48-byte one the tangent follows the uv directly, in the 52-byte one four colour
            // bytes lie between.
            if (layout.tangentOffset >= 0) {
                EXPECT_EQ(std::memcmp(bytes + layout.tangentOffset, &stored.tangent, 16), 0);
            }
        }
    }
}

// The prelight colour 255, 127, 0 must arrive in the buffer as 0, 127, 255. Mode 8 alone gives the
// 36-byte layout and 8 with 9 the 52-byte one, so both layouts that carry colours are covered.
TEST(RwxData, BlueFirstDevicesGetRedAndBlueSwappedInEveryColouredLayout)
{
    for (std::initializer_list<int> modes : {std::initializer_list<int>{8}, std::initializer_list<int>{8, 9}}) {
        RecordingDevice device;
        device.caps() = capsWithModes(modes);
        device.caps().set(DeviceCaps::BGRA_VERTEX_COLORS);
        auto data = meshtest::rwxData(kPrelitTriangle, &device);
        RecordingBuffer* buffer = recorded(data->getVertexBuffer());
        ASSERT_NE(buffer, nullptr);
        // Colours start right after the 32 bytes of position, normal and uv in both layouts, so a
        // fixed offset is enough here.
        const uint8_t* colour = buffer->contents().data() + 32;
        EXPECT_EQ(colour[0], 0) << "stride " << data->vertexStride();
        EXPECT_EQ(colour[1], 127);
        EXPECT_EQ(colour[2], 255);
        // The stored records keep red first for collision and animation.
        EXPECT_EQ(data->vertices()[0].color[0], 255);
    }
}

// The flag moves the moment of creation and nothing else: with it the buffer exists once the data
// is built, without it the first request makes it. Either way later requests return the same
// pointer, and dropping the data releases the buffer.
TEST(RwxData, BufferIsMadeAtLoadOnlyWhenTheDeviceAllowsIt)
{
    for (bool loadTime : {true, false}) {
        RecordingDevice device;
        device.caps().set(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS, loadTime);
        auto data = meshtest::rwxData(kPlainTriangle, &device);
        EXPECT_EQ(device.created(ObjectKind::Buffer), loadTime ? 1 : 0);
        EXPECT_NE(data->getVertexBuffer(), nullptr);
        EXPECT_EQ(data->getVertexBuffer(), data->getVertexBuffer());
        EXPECT_EQ(device.created(ObjectKind::Buffer), 1) << "made once";
        data.reset();
        EXPECT_EQ(device.live(), 0);
    }
}

// A failed creation is not remembered. Two requests give two createVertexBuffer calls, which also
// shows that building the data made no attempt on this device, and the third request succeeds as
// soon as the device allows it.
TEST(RwxData, RefusedBufferIsTriedAgainAtTheNextRequest)
{
    RecordingDevice device;
    device.setFailBufferCreation(true);
    auto data = meshtest::rwxData(kPlainTriangle, &device);
    EXPECT_EQ(data->getVertexBuffer(), nullptr);
    EXPECT_EQ(data->getVertexBuffer(), nullptr);
    EXPECT_EQ(device.log().count("createVertexBuffer"), 2u);
    device.setFailBufferCreation(false);
    EXPECT_NE(data->getVertexBuffer(), nullptr);
}

TEST(RwxData, EmptyModelMakesNoBuffer)
{
    RecordingDevice device;
    // Load-time creation is switched on so that both chances to make a buffer, at construction and
    // at the request, are shown to pass over a model with no vertices.
    device.caps().set(DeviceCaps::LOAD_TIME_VERTEX_BUFFERS);
    auto data = meshtest::rwxData("# nothing but a comment\n", &device);
    EXPECT_EQ(data->vertexCount(), 0u);
    EXPECT_EQ(data->vertices(), nullptr);
    EXPECT_EQ(data->getVertexBuffer(), nullptr);
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u);
    CRWXData noLoader(nullptr, nullptr);
    EXPECT_EQ(noLoader.getVertexBuffer(), nullptr);
    EXPECT_EQ(noLoader.groupCount(), 0u);
}

TEST(RwxData, GroupsGetVertexRangesAndDecodedColours)
{
    RecordingDevice device;
    device.setGamma(2.2f);
    // An empty model gives a loader to which a group can be added by hand. The group's triangles
    // do not exist, so the ranges checked below are pure arithmetic on its two triangle numbers.
    auto loader = meshtest::readRwx("");
    rwx_group group;
    group.firstTriangle = 4;
    group.triangleCount = 10;
    group.red = 0.5f;
    group.green = 1.0f;
    group.blue = 0.0f;
    group.opacity = 0.8f;
    group.ambient = 0.3f;
    group.diffuse = 0.6f;
    group.specular = 0.1f;
    group.clump = 2;
    group.tag = 100;
    group.texture = "brick";
    group.mask = "brickm.zip";
    loader->groups.push_back(group);
    CRWXData data(loader.get(), &device);
    ASSERT_EQ(data.groupCount(), 1u);
    const CRWXData::Group& g = data.group(0);
    // Triangles become vertices by a factor of three: 4 x 3 = 12 and 10 x 3 = 30. Of the values
    // below, the colour alone is gamma-decoded, 0.5 ^ 2.2 = 0.2176, with 1 and 0 as fixed points;
    // opacity and the lighting factors pass through unchanged.
    EXPECT_EQ(g.firstVertex, 12);
    EXPECT_EQ(g.vertexCount, 30);
    EXPECT_NEAR(g.red, 0.2176f, 1e-4f);
    EXPECT_FLOAT_EQ(g.green, 1.0f);
    EXPECT_FLOAT_EQ(g.blue, 0.0f);
    EXPECT_FLOAT_EQ(g.opacity, 0.8f);
    EXPECT_FLOAT_EQ(g.ambient, 0.3f);
    EXPECT_FLOAT_EQ(g.diffuse, 0.6f);
    EXPECT_FLOAT_EQ(g.specular, 0.1f);
    EXPECT_EQ(g.clump, 2);
    EXPECT_EQ(g.tag, 100);
    EXPECT_EQ(g.texture, "brick");
    EXPECT_EQ(g.mask, "brickm.zip");
    EXPECT_EQ(data.clumpTag(2), 0) << "a clump index out of range has no tag";
}

TEST(RwxData, ColoursAndOpacityOutsideTheirRangeAreClamped)
{
    RecordingDevice device;
    device.setGamma(2.2f);
    auto loader = meshtest::readRwx("");
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Row {
        float in;
        float color;
        float opacity;
    };
    // NaN needs its own answer, as it is neither below nor above a limit: a colour becomes 0 and
    // an opacity becomes 1. Exact comparison works because 0 and 1 survive gamma decoding
    // unchanged.
    const Row rows[] = {
        {-1.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.0f}, {nan, 0.0f, 1.0f}, {inf, 1.0f, 1.0f}, {-inf, 0.0f, 0.0f}};
    for (const Row& row : rows) {
        rwx_group group;
        group.red = group.green = group.blue = row.in;
        group.opacity = row.in;
        loader->groups.push_back(group);
    }
    CRWXData data(loader.get(), &device);
    // The same index is used for groups and rows, so this relies on the data keeping the loader's
    // group order.
    for (unsigned i = 0; i < data.groupCount(); ++i) {
        EXPECT_EQ(data.group(i).red, rows[i].color) << rows[i].in;
        EXPECT_EQ(data.group(i).blue, rows[i].color) << rows[i].in;
        EXPECT_EQ(data.group(i).opacity, rows[i].opacity) << rows[i].in;
    }
}

TEST(RwxData, ModelFactsComeFromTheReader)
{
    RecordingDevice device;
    auto data = meshtest::rwxData(
        "axisalignment zorienty\n"
        "clumpbegin\ntag 7\nvertex -1 0 0\nvertex 2 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n",
        &device);
    EXPECT_TRUE(data->isFacer());
    // The radius is measured from the model's origin to the farthest vertex, (2, 0, 0), and not
    // from the centre of the box.
    EXPECT_FLOAT_EQ(data->boundingRadius(), 2.0f);
    EXPECT_EQ(data->boundingBoxMin(), glm::vec3(-1, 0, 0));
    EXPECT_EQ(data->boundingBoxMax(), glm::vec3(2, 1, 0));
    EXPECT_EQ(data->vertexCount(), 3u);
    ASSERT_EQ(data->groupCount(), 1u);
    // A group stores the index of its clump, not the tag, so reading the tag takes this second
    // step.
    EXPECT_EQ(data->clumpTag(data->group(0).clump), 7);
}

TEST(RwxData, ReleaseQueueTakesTheBufferToTheRenderThread)
{
    RecordingDevice device;
    auto queue = std::make_shared<zk::engine::RenderTaskQueue>();
    auto loader = meshtest::readRwx(kPlainTriangle);
    auto data = std::make_unique<CRWXData>(loader.get(), &device, queue);
    ASSERT_NE(data->getVertexBuffer(), nullptr);
    // With a queue, dropping the data hands the buffer over as one pending task. The device object
    // therefore outlives its owner until runPending is called, which in a program belongs on the
    // render thread.
    data.reset();
    EXPECT_EQ(device.live(), 1) << "not released on the dropping thread";
    EXPECT_EQ(queue->runPending(), 1u);
    EXPECT_EQ(device.live(), 0);
}

struct ModeRow {
    const char* name;
    bool normal;
    bool specular;
    bool colored;
    DeviceCaps caps;
    Device::RENDERMODE mode;
};

TEST(RwxRenderMode, ModesAreThoseTheBufferCanFeed)
{
    // With both maps but no mode 10, the choice gives up the colours and keeps the maps. A
    // specular map without a normal map has no effect on the mode, and a map that the caps or the
    // layout cannot serve falls back to the prelit or the default mode.
    const ModeRow rows[] = {
        {"prelit plain on mode 8 and 9", false, false, true, capsWithModes({8, 9}), Device::RM_PRELIGHT},
        // The buffer has no colour here: prelit modes would read colours that are not there.
        {"prelit plain on 1 and 8 without 9", false, false, true, capsWithModes({1, 8}), Device::RM_DEFAULT},
        {"prelit normal map on 1 and 8 without 9", true, false, true, capsWithModes({1, 8}), Device::RM_NORMALMAP},
        // The 36-byte buffer has no tangents for a normal map.
        {"prelit normal map on mode 8 only", true, false, true, capsWithModes({8}), Device::RM_PRELIGHT},
        {"prelit both maps, every mode", true, true, true, allModes(), Device::RM_NORMALMAP_PRELIGHT_SPECULARMAP},
        {"prelit both maps without 10", true, true, true, capsWithModes({1, 2, 8, 9}),
         Device::RM_NORMALMAP_SPECULARMAP},
        {"prelit specular map alone", false, true, true, allModes(), Device::RM_PRELIGHT},
        {"plain normal map on mode 1", true, false, false, capsWithModes({1, 9}), Device::RM_NORMALMAP},
        {"plain normal map, no modes", true, false, false, DeviceCaps(), Device::RM_DEFAULT},
        {"plain, every mode", false, false, false, allModes(), Device::RM_DEFAULT},
    };
    for (const ModeRow& row : rows) {
        // The layout is chosen first and then handed to the mode rule together with the same caps.
        // That order keeps the mode from asking for vertex data that the buffer lacks.
        const zk::engine::RwxVertexLayout layout = zk::engine::chooseRwxVertexLayout(row.colored, row.caps);
        EXPECT_EQ(zk::engine::rwxRenderMode(row.normal, row.specular, layout, row.caps), row.mode) << row.name;
        // Whatever the mode, what it reads is in the buffer.
        const int mode = zk::engine::rwxRenderMode(row.normal, row.specular, layout, row.caps);
        // Both checks lean on the numeric order of the enum: modes from RM_PRELIGHT upwards read
        // colours, and those above it read tangents as well. A new mode placed elsewhere in the
        // order would need its own condition here.
        if (mode >= Device::RM_PRELIGHT) {
            EXPECT_TRUE(layout.colors) << row.name;
        }
        if (mode == Device::RM_NORMALMAP || mode == Device::RM_NORMALMAP_SPECULARMAP || mode > Device::RM_PRELIGHT) {
            EXPECT_TRUE(layout.tangents) << row.name;
        }
    }
}

} // namespace
