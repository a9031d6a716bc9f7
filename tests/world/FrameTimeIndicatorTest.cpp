// The frame-time graph: the baseline, the bars it writes (every vertex
// component, w = 1), the ring of 400 slots, its draw, and silence on a
// device that cannot give it a buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/support/recording_device/RecordingObjects.h"
#include "world/FrameTimeIndicator.h"

namespace {

using Graph = zk::util::FrameTimeIndicator;

// Reads one vertex back from whatever buffer the device has bound at the moment, so it also shows
// which buffer that is. The index counts vertices, not bars: bar n owns vertices 2n and 2n + 1,
// and 799 is the last one.
Graph::Vertex vertexAt(zktest::RecordingDevice& device, int index)
{
    // The cast gives null both for no bound buffer and for one of another type. ASSERT_NE cannot
    // be used in a function that returns a value, so the check below records the failure and a
    // zeroed vertex is returned.
    const auto* buffer = dynamic_cast<const zktest::RecordingBuffer*>(device.boundVertexBuffer());
    EXPECT_NE(buffer, nullptr);
    Graph::Vertex vertex{};
    if (buffer)
        std::memcpy(&vertex, buffer->contents().data() + index * sizeof(Graph::Vertex), sizeof vertex);
    return vertex;
}

// `color` must hold four entries, since the loop indexes it without a check. x and y may differ by
// float rounding; z, w and the colour must match exactly.
void expectVertex(const Graph::Vertex& v, float x, float y, std::vector<int> color, const std::string& what)
{
    EXPECT_FLOAT_EQ(v.position[0], x) << what;
    EXPECT_FLOAT_EQ(v.position[1], y) << what;
    EXPECT_EQ(v.position[2], 0.0f) << what;
    EXPECT_EQ(v.position[3], 1.0f) << what << ": w is written";
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(v.color[c], color[c]) << what << " colour " << c;
}

TEST(FrameTimeIndicatorTest, StartsWithDashesOnTheBaseLine)
{
    zktest::RecordingDevice device;
    Graph graph(&device);
    ASSERT_TRUE(graph.active());
    // 400 slots of two vertices make 800, so 16000 bytes leave 20 for each vertex.
    EXPECT_EQ(device.log().last("createVertexBuffer")->args, "16000, 2, 1, 0");
    // Only the last two characters are compared; the arguments before them are left open.
    EXPECT_EQ(device.log().last("buffer.map")->args.substr(device.log().last("buffer.map")->args.size() - 2), "10");
    // The first two slots, a middle one and the last, whose vertices are 798 and 799.
    for (int bar : {0, 1, 200, 399}) {
        // Both ends lie at height 0, so the half unit in x is what gives the line a length: bar
        // 200 runs from 200.5 to 200. Its alpha of 160 tells an unused slot from a written one,
        // which has 255.
        expectVertex(vertexAt(device, 2 * bar), bar + 0.5f, 0.0f, {0, 160, 0, 160},
                     "dash start " + std::to_string(bar));
        expectVertex(vertexAt(device, 2 * bar + 1), float(bar), 0.0f, {0, 160, 0, 160},
                     "dash end " + std::to_string(bar));
    }
}

TEST(FrameTimeIndicatorTest, BarsAreGreenUpToASixtiethOfASecondAndBlueBeyond)
{
    struct Row {
        double milliseconds;
        std::vector<int> color;
    };
    // The first two rows sit on either side of the limit: 1000 / 60 itself is still green, 16.67
    // is already blue.
    const Row rows[] = {
        {16.666666666666668, {0, 160, 0, 255}},
        {16.67, {0, 0, 160, 255}},
        {0.0, {0, 160, 0, 255}},
        {100.0, {0, 0, 160, 255}},
    };
    zktest::RecordingDevice device;
    Graph graph(&device);
    int bar = 0;
    for (const Row& row : rows) {
        // The bar is read back straight afterwards, so addFrame has to write it without waiting
        // for a render.
        graph.addFrame(row.milliseconds);
        const std::string what = std::to_string(row.milliseconds) + " ms";
        expectVertex(vertexAt(device, 2 * bar), float(bar), 0.0f, row.color, what);
        // Five units a millisecond with no upper limit: 100 ms gives a height of 500.
        expectVertex(vertexAt(device, 2 * bar + 1), float(bar), static_cast<float>(row.milliseconds * 5.0), row.color,
                     what);
        ++bar;
    }
    EXPECT_EQ(graph.nextBar(), 4);
}

TEST(FrameTimeIndicatorTest, The401stFrameOverwritesTheFirstBar)
{
    zktest::RecordingDevice device;
    Graph graph(&device);
    for (int i = 0; i < 400; ++i)
        graph.addFrame(1.0);
    EXPECT_EQ(graph.nextBar(), 0);
    graph.addFrame(20.0);
    // Vertex 1 is the upper end of slot 0: 20 ms times 5 is 100. Vertex 3, that of slot 1, keeps
    // the 5 of its 1 ms frame.
    expectVertex(vertexAt(device, 1), 0.0f, 100.0f, {0, 0, 160, 255}, "slot 0 again");
    expectVertex(vertexAt(device, 3), 1.0f, 5.0f, {0, 160, 0, 255}, "slot 1 untouched");
}

TEST(FrameTimeIndicatorTest, DrawsAllBarsAsLinesWithoutDepthTest)
{
    zktest::RecordingDevice device;
    Graph graph(&device);
    // Drops the calls made by the constructor, so that the list and the indices below cover render
    // alone.
    device.log().clear();
    graph.render();
    EXPECT_EQ(device.log().names(),
              (std::vector<std::string>{"setWorldMatrix", "setTexture", "setTexture", "setMaterial", "setDepthMode",
                                        "setRenderMode", "drawPrimitive", "setDepthMode"}));
    const auto& calls = device.log().calls();
    EXPECT_EQ(calls[1].args, "null, 0");
    EXPECT_EQ(calls[2].args, "null, 1");
    EXPECT_EQ(calls[4].args, "0, 1");
    EXPECT_EQ(calls[5].args, "6");
    // Two vertices for each of the 400 slots: the whole ring is drawn even though no frame has
    // been added.
    EXPECT_EQ(calls[6].args, "2, 0, 800");
    // The depth mode is set again after the draw, so the mode used for the graph does not carry
    // over to what is drawn next.
    EXPECT_EQ(calls[7].args, "1, 1");
    EXPECT_EQ(device.material().ambient, glm::vec4(0.0f, 0.0f, 0.0f, 0.5f));
    EXPECT_EQ(device.material().emissive, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(device.material().shininess, 1.0f);
}

TEST(FrameTimeIndicatorTest, ADeviceWithoutBuffersLeavesItInactiveAndSilent)
{
    zktest::RecordingDevice device;
    // Must come before the graph is made, because the constructor is what asks for the buffer.
    device.setFailBufferCreation(true);
    Graph graph(&device);
    EXPECT_FALSE(graph.active());
    device.log().clear();
    graph.addFrame(5.0);
    graph.render();
    EXPECT_TRUE(device.log().calls().empty());
    EXPECT_EQ(graph.nextBar(), 0);

    Graph none(nullptr);
    none.addFrame(1.0);
    none.render();
    EXPECT_FALSE(none.active());
}

TEST(FrameTimeIndicatorTest, ALostBindingMakesAFreshBufferWithTheBaseline)
{
    zktest::RecordingDevice device;
    Graph graph(&device);
    {
        // The inner block frees this buffer before the count of live objects below, which would
        // otherwise include it. Binding it takes the graph's own buffer off the device, so the
        // next addFrame has to bind again.
        zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> foreign(
            device.createVertexBuffer(64, zkdeviceinterface::Device::VF_V3F, 0, nullptr));
        device.bindVertexBuffer(foreign.get(), zkdeviceinterface::Device::VF_V3F);
    }
    // Set only now, since the graph and the other buffer had to bind normally first. Both the
    // graph's old buffer and its replacement then fail to bind.
    device.setFailBinding(true);
    graph.addFrame(5.0);
    EXPECT_FALSE(graph.active()) << "the fresh buffer cannot be bound either";
    EXPECT_EQ(device.created(zktest::ObjectKind::Buffer), 3) << "the graph's, the other, the fresh one";
    EXPECT_EQ(device.live(), 0);
    graph.render();
    EXPECT_EQ(device.log().count("drawPrimitive"), 0u);

    // A new device, as binding on the first one still fails.
    zktest::RecordingDevice other;
    Graph second(&other);
    // Another buffer bound in between: the graph binds its own again.
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> foreign(
        other.createVertexBuffer(64, zkdeviceinterface::Device::VF_V3F, 0, nullptr));
    other.bindVertexBuffer(foreign.get(), zkdeviceinterface::Device::VF_V3F);
    second.addFrame(2.0);
    EXPECT_TRUE(second.active());
    // vertexAt reads the bound buffer, so finding 2 ms times 5 here also shows that the graph's
    // buffer has replaced the other one.
    expectVertex(vertexAt(other, 1), 0.0f, 10.0f, {0, 160, 0, 255}, "written after rebinding");
}

} // namespace
