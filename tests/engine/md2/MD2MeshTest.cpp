// The MD2 mesh: files written by the test's own writer (header checks,
// every refusal, key-frame decoding, winding, the played range and frame
// rate, buffer failures), and the real MD2 files of Debian's
// assimp-testmodels.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/md2/MD2Mesh.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/engine/mesh/MeshTestSupport.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace {

using modeltest::Md2File;
using modeltest::md2Triangle;
using zkdeviceinterface::Buffer;
using zktest::RecordingBuffer;
using zktest::RecordingDevice;

// Drives CMD2Mesh from bytes in memory to recorded draw calls. Most tests start from the
// one-triangle file of md2Triangle, change a field or two, pass the bytes through build, and
// compare vertices, error text or the device's log with values worked out by hand. Tests of motion
// also hold a StepClock, which they move forward before a render so that the frame drawn is exact.
// The last test repeats the basic checks on two full models and skips itself when they are not
// installed.
struct Built {
    std::unique_ptr<CMD2Mesh> mesh;
    std::string errors;
};

// The constructor runs between the start and the end of the stderr capture, so errors holds just
// what loading printed. The stream is local and gone on return, so the mesh must have read all it
// needs by then. The device may be null for tests that never draw.
Built build(const std::string& bytes, zkdeviceinterface::Device* device)
{
    std::istringstream input(bytes);
    testing::internal::CaptureStderr();
    auto mesh = std::make_unique<CMD2Mesh>(input, device);
    return Built{std::move(mesh), testing::internal::GetCapturedStderr()};
}

// x of the drawn vertex made from the file's vertex 0 (the third corner).
float drawnX(const CMD2Mesh& mesh)
{
    // Vertex 0 is the one to watch because it moves one file unit along x per frame: at frame n
    // its drawn x is -n / 100, so a position can be read back as a frame number.
    return mesh.blendBuffer()[2].position[0];
}

// Pins the decoded layout float by float: a change in axis order, scale, winding or vertex layout
// shows up here first.
TEST(MD2Mesh, DecodesATwoFrameTriangle)
{
    RecordingDevice device;
    const Built built = build(md2Triangle(2).bytes(), &device);
    const CMD2Mesh& mesh = *built.mesh;
    EXPECT_EQ(built.errors, "");
    ASSERT_TRUE(mesh.valid());
    EXPECT_EQ(mesh.frameCount(), 2);
    EXPECT_EQ(mesh.lastFrame(), 1);
    // MD2 files carry no frame rate, so this is the mesh's own default. The step times in the loop
    // test below depend on it.
    EXPECT_FLOAT_EQ(mesh.frameRate(), 10.0f);
    EXPECT_TRUE(mesh.isTriangleMesh());
    EXPECT_EQ(mesh.getVertexCount(), 3u);
    int stride = 0;
    const float* vertices = mesh.getVertices(stride);
    ASSERT_NE(vertices, nullptr);
    // Eight floats of four bytes: position (3), normal (3) and texture coordinate (2). The index v
    // * 8 + k below relies on this layout.
    EXPECT_EQ(stride, 32);
    // Corners third, second, first; file (x, y, z) becomes (-x, z, y) / 100.
    const float expected[3][8] = {
        {0, 0.2f, 0, 0, 1, 0, 0, 1},  // file vertex 2 (0, 0, 20), texture (0, 32) / (64, 32)
        {-0.1f, 0, 0, 0, 1, 0, 1, 0}, // file vertex 1 (10, 0, 0)
        {0, 0, 0, 0, 1, 0, 0, 0},     // file vertex 0
    };
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(vertices[v * 8 + k], expected[v][k], 1e-6f) << "vertex " << v << " float " << k;
    // The farthest vertex is (0, 0, 20) in the file, which is 0.2 from the origin after the
    // division by 100; the next one is at 0.1.
    EXPECT_FLOAT_EQ(mesh.boundingRadius(), 0.2f);
    // The normal table's entry 5 is (0, 0, 1): up once z becomes y.
    EXPECT_EQ(mesh.getGroupCount(), 1u);
}

// The file is held as a struct and turned into bytes in the test, so a row can carry header values
// that contradict its data.
struct RefusalCase {
    const char* name;
    Md2File file;
    std::string errors;
};

// Each row breaks one thing in an otherwise valid file, so the message it gets shows which check
// refused it. An empty errors text means the file is refused silently, as for a wrong magic or
// version.
std::vector<RefusalCase> refusalCases()
{
    std::vector<RefusalCase> rows;
    // Starts from a fresh copy for each row, so changes do not add up from one row to the next.
    auto row = [&rows](const char* name, std::string errors, auto change) {
        Md2File file = md2Triangle(2);
        change(file);
        rows.push_back(RefusalCase{name, file, std::move(errors)});
    };
    row("version 7", "", [](Md2File& f) { f.version = 7; });
    row("another magic", "", [](Md2File& f) { f.magic = "IDP3"; });
    // Three vertices need 40 + 4 x 3 = 52 bytes per frame, so 51 is the largest size that must be
    // refused.
    row("frame size too small", "Incorrect frame size\n", [](Md2File& f) { f.frameSize = 51; });
    // 40 + 4 x 2^30 wraps to 40 in 32 bits.
    row("frame size product beyond 32 bits", "Incorrect frame size\n", [](Md2File& f) { f.numVertices = 1 << 30; });
    row("negative vertex count", "Invalid MD2 file: negative count\n", [](Md2File& f) { f.numVertices = -1; });
    row("negative triangle count", "Invalid MD2 file: negative count\n", [](Md2File& f) { f.numTriangles = -1; });
    row("negative texture coordinate count", "Invalid MD2 file: negative count\n",
        [](Md2File& f) { f.numTexCoords = -5; });
    row("negative frame count", "Invalid MD2 file: negative count\n", [](Md2File& f) { f.numFrames = -1; });
    // Zero passes a test for negative counts, yet leaves no frame to draw, hence a message of its
    // own.
    row("no frames", "Invalid MD2 file: no frames\n", [](Md2File& f) { f.numFrames = 0; });
    row("frames past the end", "Invalid MD2 file: frames beyond the end of the file\n",
        [](Md2File& f) { f.numFrames = 100000; });
    row("frames at a negative offset", "Invalid MD2 file: frames beyond the end of the file\n",
        [](Md2File& f) { f.offsetFrames = -4; });
    // Three corners each make 6000000, which still fits an int, so this row reaches the check
    // against the file's length. The row with 0x7fffffff triangles does not: three times that
    // overflows, and it must be stopped by the earlier limit.
    row("triangles past the end", "Invalid MD2 file: triangles beyond the end of the file\n",
        [](Md2File& f) { f.numTriangles = 2000000; });
    // The offset is the largest int, so adding the section's size to it in 32 bits would overflow
    // and could seem to lie inside the file.
    row("texture coordinates past the end", "Invalid MD2 file: texture coordinates beyond the end of the file\n",
        [](Md2File& f) { f.offsetTexCoords = 0x7fffffff; });
    row("more triangles than an int can draw", "Invalid MD2 file: too many triangles\n",
        [](Md2File& f) { f.numTriangles = 0x7fffffff; });
    // Three vertices have indices 0 to 2, so 3 is the first one out of range.
    row("triangle past the vertices", "Invalid MD2 file: triangle vertex index out of range\n",
        [](Md2File& f) { f.triangles[0].vertex[1] = 3; });
    row("triangle past the texture coordinates", "Invalid MD2 file: triangle texture coordinate index out of range\n",
        [](Md2File& f) { f.triangles[0].texCoord[2] = 3; });
    return rows;
}

// A refused mesh must stay harmless, not just report itself invalid: callers may still ask for
// vertices, set a texture or render, and get nothing.
TEST(MD2Mesh, RefusesBrokenFiles)
{
    RecordingDevice device;
    for (const RefusalCase& row : refusalCases()) {
        Built built = build(row.file.bytes(), &device);
        EXPECT_FALSE(built.mesh->valid()) << row.name;
        EXPECT_EQ(built.errors, row.errors) << row.name;
        int stride = 0;
        EXPECT_EQ(built.mesh->getVertices(stride), nullptr) << row.name;
        built.mesh->setTexture(std::make_shared<meshtest::StubTexture>(), "");
        EXPECT_EQ(built.mesh->getTexture(0), nullptr) << row.name;
        built.mesh->render();
    }
    // The device is shared by all the rows, so this one count covers every render call made in the
    // loop.
    EXPECT_EQ(device.log().count("createVertexBuffer"), 0u);
    // Short streams: nothing at all, a cut header, a cut frame.
    const std::string whole = md2Triangle(2).bytes();
    // Only refusal is checked here, not the text. The last length drops a single byte, which shows
    // that the size check is exact.
    for (std::size_t length : {std::size_t{0}, std::size_t{30}, whole.size() - 1}) {
        Built built = build(whole.substr(0, length), &device);
        EXPECT_FALSE(built.mesh->valid()) << length;
    }
}

// Indices the format's table lacks point up instead of past the table.
TEST(MD2Mesh, NormalIndexBeyondTheTable)
{
    // The mesh is built without a device, so decoding and getVertices must work before any buffer
    // exists.
    Md2File file = md2Triangle(2);
    file.frames[0].vertices[0].normal = 200;
    file.frames[0].vertices[1].normal = 0; // (-0.525731, 0, 0.850651)
    const Built built = build(file.bytes(), nullptr);
    ASSERT_TRUE(built.mesh->valid());
    int stride = 0;
    const float* vertices = built.mesh->getVertices(stride);
    // Drawn corners: file vertices 2, 1, 0.
    EXPECT_NEAR(vertices[8 + 3], 0.525731f, 1e-6f);
    // The same axis change as for positions applies: file (-0.525731, 0, 0.850651) becomes
    // (0.525731, 0.850651, 0). Index 8 + 3 is the normal's x in the second vertex, and 8 + 4 its
    // y.
    EXPECT_NEAR(vertices[8 + 4], 0.850651f, 1e-6f);
    EXPECT_NEAR(vertices[16 + 4], 1.0f, 1e-6f);
}

// At 10 frames a second a frame lasts 100 ms, so 40 frames take 4000 ms. Steps add up: 1000 + 2950
// = 3950 ms is frame 39.5, and 25 ms more is 39.75. The last frame blends towards the first, but a
// time past the range restarts at exactly 0 and drops the remainder.
TEST(MD2Mesh, LoopsThroughFortyFramesInFourSeconds)
{
    modeltest::StepClock clock;
    RecordingDevice device;
    Built built = build(md2Triangle(40).bytes(), &device);
    CMD2Mesh& mesh = *built.mesh;
    const struct {
        double step;
        float x;
    } steps[] = {
        {1000, -0.10f},  // frame 10
        {2950, -0.195f}, // 39.5: half of frame 39, half of frame 0
        {25, -0.0975f},  // 39.75: a quarter of the way back to frame 0
        {100, 0.0f},     // 40.75 is past the range: back to frame 0
        {150, -0.015f},  // 1.5
    };
    for (const auto& step : steps) {
        clock.step(step.step);
        mesh.render();
        EXPECT_NEAR(drawnX(mesh), step.x, 1e-4f) << "after " << step.step << " ms";
    }
    // Five renders share one buffer, which is refilled for each frame. Its size is 3 vertices x 32
    // bytes = 96.
    EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
    EXPECT_EQ(device.log().last("createVertexBuffer")->args, "96, 1, 1, 0");
    EXPECT_EQ(device.log().last("drawPrimitive")->args, "4, 0, 3");
}

// The commands run on one mesh and build on each other, so their order matters: a value that is
// refused leaves behind what the command before it had set.
TEST(MD2Mesh, AnimationAndFrameRateCommands)
{
    modeltest::StepClock clock;
    RecordingDevice device;
    Built built = build(md2Triangle(40).bytes(), &device);
    CMD2Mesh& mesh = *built.mesh;

    // First above last: frame 2, without motion.
    EXPECT_FALSE(mesh.meshCommand("animation", "5 2"));
    // Each step is 0.7 of a frame at the default rate, so any motion would show in x within the
    // three draws.
    for (int i = 0; i < 3; ++i) {
        clock.step(70);
        mesh.render();
        EXPECT_NEAR(drawnX(mesh), -0.02f, 1e-6f) << i;
    }
    // An end out of range is kept.
    mesh.meshCommand("animation", "3 99");
    EXPECT_EQ(mesh.firstFrame(), 3);
    EXPECT_EQ(mesh.lastFrame(), 2);
    mesh.meshCommand("animation", "-1 7");
    EXPECT_EQ(mesh.firstFrame(), 3);
    EXPECT_EQ(mesh.lastFrame(), 7);
    // Empty arguments set both ends to 0 and do not keep the old range.
    mesh.meshCommand("animation", "");
    EXPECT_EQ(mesh.firstFrame(), 0);
    EXPECT_EQ(mesh.lastFrame(), 0);

    // Rate 0 freezes.
    mesh.meshCommand("animation", "0 39");
    // The result is false for handled commands as well as for the unknown one at the end, so
    // effects are checked through the getters.
    EXPECT_FALSE(mesh.meshCommand("framerate", "0"));
    clock.step(500);
    mesh.render();
    // Taken after a render at rate 0, so the comparison below covers only time passed while
    // frozen. Nothing may be added, hence the exact comparison.
    const double frozen = mesh.time();
    clock.step(500);
    mesh.render();
    EXPECT_EQ(mesh.time(), frozen);
    mesh.meshCommand("framerate", "fast");
    EXPECT_EQ(mesh.frameRate(), 0.0f);
    mesh.meshCommand("framerate", "20");
    EXPECT_EQ(mesh.frameRate(), 20.0f);
    EXPECT_FALSE(mesh.meshCommand("rwxdescription", ""));
}

TEST(MD2Mesh, DrawingState)
{
    RecordingDevice device;
    Built built = build(md2Triangle(2).bytes(), &device);
    CMD2Mesh& mesh = *built.mesh;
    zkdeviceinterface::Texture* texture = device.createTexture(
        zkdeviceinterface::Device::TF_RGBA8, 1,
        std::array{zkdeviceinterface::Device::TextureLevel{1, 1, "abcd"}}.data(), "skin");
    mesh.setTexture(std::make_shared<meshtest::StubTexture>(texture), "ignored");
    mesh.render();
    // The order is ambient, diffuse, specular, emissive and shininess, as the setters further down
    // show when they change one part each.
    EXPECT_EQ(device.log().last("setMaterial")->args, "(0.5 0.5 0.5 1), (0.8 0.8 0.8 1), (0 0 0 1), (0 0 0 1), 1");
    EXPECT_EQ(device.texture(zkdeviceinterface::Device::UNIT_COLOR), texture);
    EXPECT_EQ(device.texture(zkdeviceinterface::Device::UNIT_MASK), nullptr);
    EXPECT_EQ(device.log().last("buffer.map")->args, "buffer#1, 6");

    // Tinted, the texture stays; plain colour, it goes.
    mesh.setColor(255, 0, 0, 255, true, false, "");
    mesh.render();
    // The colour multiplies the default ambient 0.5 and diffuse 0.8 per channel, so red leaves 0.5
    // and 0.8 in the first channel and zero in the others.
    EXPECT_EQ(device.log().last("setMaterial")->args, "(0.5 0 0 1), (0.8 0 0 1), (0 0 0 1), (0 0 0 1), 1");
    EXPECT_EQ(device.texture(zkdeviceinterface::Device::UNIT_COLOR), texture);
    mesh.setColor(0, 255, 0, 255, false, false, "");
    EXPECT_EQ(mesh.getTexture(0), nullptr);
    EXPECT_FALSE(mesh.hasTransparentParts());
    mesh.setOpacity(0.25f, "");
    EXPECT_TRUE(mesh.hasTransparentParts());
    mesh.setAmbient(1.0f, "");
    mesh.setDiffuse(0.5f, "");
    mesh.setSpecular(0.3f, 12.0f, true, "");
    mesh.render();
    // Green times ambient 1 and diffuse 0.5. Opacity goes into the diffuse alpha alone, and the
    // specular grey of 0.3 does not take on the colour.
    EXPECT_EQ(device.log().last("setMaterial")->args, "(0 1 0 1), (0 0.5 0 0.25), (0.3 0.3 0.3 1), (0 0 0 1), 12");
    // The test created the texture and so releases it, after the last draw.
    texture->release();
}

TEST(MD2Mesh, BufferFailures)
{
    RecordingDevice device;
    {
        // The buffer cannot be made: one line in the log, no retry.
        device.setFailBufferCreation(true);
        // Building succeeds although the device already refuses buffers, because the buffer is
        // made by the first render. That failure also turns the mesh invalid, which is why the
        // second render does not try again.
        Built built = build(md2Triangle(2).bytes(), &device);
        testing::internal::CaptureStderr();
        built.mesh->render();
        built.mesh->render();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not create vertex buffer for MD2 mesh\n");
        EXPECT_FALSE(built.mesh->valid());
        EXPECT_EQ(device.log().count("createVertexBuffer"), 1u);
        device.setFailBufferCreation(false);
    }
    {
        // Binding fails: the buffer goes and the next draw makes a new one.
        Built built = build(md2Triangle(2).bytes(), &device);
        // Clears the entries of the block above, so that the counts below belong to this mesh.
        device.log().clear();
        device.setFailBinding(true);
        built.mesh->render();
        EXPECT_EQ(device.log().count("buffer.release"), 1u);
        EXPECT_EQ(device.log().count("drawPrimitive"), 0u);
        device.setFailBinding(false);
        // Unlike a failed creation, a failed binding is not final: the mesh stays usable and
        // recovers as soon as binding works.
        built.mesh->render();
        EXPECT_EQ(device.log().count("createVertexBuffer"), 2u);
        EXPECT_EQ(device.log().count("drawPrimitive"), 1u);
    }
    {
        // Mapping fails: the frame is copied instead.
        Built built = build(md2Triangle(2).bytes(), &device);
        built.mesh->render();
        // The first render leaves its buffer bound, which is how the test gets hold of it.
        auto* buffer = dynamic_cast<RecordingBuffer*>(device.boundVertexBuffer());
        ASSERT_NE(buffer, nullptr);
        void* held = nullptr;
        // map returns false on success. While the test holds the mapping, the mesh's own attempt
        // fails and it has to copy all 96 bytes.
        ASSERT_FALSE(buffer->map(&held, Buffer::MAP_WRITE)); // the test holds it mapped
        device.log().clear();
        built.mesh->render();
        EXPECT_EQ(device.log().last("buffer.copy")->args, buffer->label() + ", 0, 96");
        buffer->unmap();
    }
    // Each mesh lives in its own block and is destroyed by now, so a count above zero would be a
    // device object left unreleased.
    EXPECT_EQ(device.live(), 0);
}

TEST(MD2Mesh, RealFiles)
{
    const auto folder = modeltest::assimpModels() / "MD2";
    if (!std::filesystem::exists(folder))
        GTEST_SKIP() << "assimp-testmodels not installed";
    const struct {
        const char* file;
        int triangles;
    } models[] = {{"faerie.md2", 654}, {"sydney.md2", 679}};
    modeltest::StepClock clock;
    for (const auto& model : models) {
        std::ifstream file(folder / model.file, std::ios::binary);
        RecordingDevice device;
        testing::internal::CaptureStderr();
        CMD2Mesh mesh(file, &device);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << model.file;
        ASSERT_TRUE(mesh.valid()) << model.file;
        EXPECT_EQ(mesh.frameCount(), 198) << model.file;
        // Corners are not shared between triangles: 654 triangles give 1962 vertices.
        EXPECT_EQ(mesh.getVertexCount(), static_cast<unsigned>(3 * model.triangles)) << model.file;
        // A person-sized model: about half a world unit to a metre tall.
        EXPECT_GT(mesh.boundingRadius(), 0.1f) << model.file;
        EXPECT_LT(mesh.boundingRadius(), 2.0f) << model.file;
        // At 10 frames a second 250 ms is 2.5 frames, so the last draw falls halfway between two
        // frames. The mean of two different unit normals is shorter than 1, so the length check
        // below fails if blending does not normalise again.
        for (int i = 0; i < 3; ++i) {
            clock.step(250);
            mesh.render();
        }
        EXPECT_EQ(device.log().count("drawPrimitive"), 3u) << model.file;
        for (const CMD2Mesh::SArrayVertex& vertex : mesh.blendBuffer()) {
            const float length = std::hypot(vertex.normal[0], vertex.normal[1], vertex.normal[2]);
            ASSERT_NEAR(length, 1.0f, 1e-4f) << model.file;
        }
    }
}

} // namespace
