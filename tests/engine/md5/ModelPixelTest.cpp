// MD5 and MD2 models drawn by the OpenGL 4 device on Mesa's llvmpipe: every
// mesh of a multi-mesh MD5 model reaches the screen (skinned on the CPU,
// each group drawn at its base vertex), posed by an animation, and an MD2
// model's key frames move it. Orthographic camera, black background.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/formats/MD5MeshLoader.h"
#include "engine/md2/MD2Mesh.h"
#include "engine/md5/MD5Mesh.h"
#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"

namespace {

using namespace zkdeviceinterface;

constexpr int kSize = 64;

zktest::GlTestContext& context()
{
    return zktest::sharedCoreContext(kSize, kSize);
}

using zktest::MapConfig;

// Draws one mesh in the opaque pass with the identity world matrix.
class MeshHandler final : public IRenderHandler {
public:
    explicit MeshHandler(CMesh& mesh) : mesh_(mesh) {}
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device* device) override
    {
        device->setWorldMatrix(glm::dmat4(1.0));
        mesh_.render();
    }
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device*) override {}
    void renderTransparencies(Device*) override {}
    void render2D(Device*) override {}

private:
    CMesh& mesh_;
};

struct DeviceDeleter {
    void operator()(zkgl4::OpenGL4Device* device) const { device->release(); }
};

// Two quads on two joints: "left" spans x -0.9..-0.1, "right" 0.1..0.9 (world
// units), both y -0.4..0.4, facing +z.
const char* const kTwoQuads = R"(MD5Version 10
numJoints 2
numMeshes 2
joints {
	"left" -1 ( -500 0 0 ) ( 0 0 0 )
	"right" -1 ( 500 0 0 ) ( 0 0 0 )
}
mesh {
	shader "left"
	numverts 4
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 1
	vert 2 ( 1 1 ) 2 1
	vert 3 ( 0 1 ) 3 1
	numtris 2
	tri 0 0 2 1
	tri 1 0 3 2
	numweights 4
	weight 0 0 1 ( -400 -400 0 )
	weight 1 0 1 ( 400 -400 0 )
	weight 2 0 1 ( 400 400 0 )
	weight 3 0 1 ( -400 400 0 )
}
mesh {
	shader "right"
	numverts 4
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 1
	vert 2 ( 1 1 ) 2 1
	vert 3 ( 0 1 ) 3 1
	numtris 2
	tri 0 0 2 1
	tri 1 0 3 2
	numweights 4
	weight 0 1 1 ( -400 -400 0 )
	weight 1 1 1 ( 400 -400 0 )
	weight 2 1 1 ( 400 400 0 )
	weight 3 1 1 ( -400 400 0 )
}
)";

// "right" slides down by 1000 units (one world unit) in its second frame.
const char* const kRightSlidesDown = R"(MD5Version 10
numFrames 2
numJoints 2
frameRate 10
numAnimatedComponents 1
hierarchy {
	"left" -1 0 0
	"right" -1 2 0
}
baseframe {
	( -500 0 0 ) ( 0 0 0 )
	( 500 0 0 ) ( 0 0 0 )
}
frame 0 {
	0
}
frame 1 {
	-1000
}
)";

class ModelPixels : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context().ok()) << context().error();
        const char* resources = std::getenv("QUELORA_RESOURCES");
        config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
        config.values[zkgl4::kSrgbKey] = "0";
        device.reset(new zkgl4::OpenGL4Device());
        device->initialize(&config, &result);
        ASSERT_TRUE(result.errors().empty()) << result.errors().front();
        device->resize(kSize, kSize);
    }

    // Orthographic view of x and y from -1 to 1, lit only by white ambient light.
    void draw(CMesh& mesh)
    {
        SceneDescription scene;
        scene.camera.projection.kind = PROJECTION_ORTHOGRAPHIC;
        const float ortho[6] = {-1, 1, -1, 1, -10, 10};
        std::copy(ortho, ortho + 6, scene.camera.projection.params);
        scene.worldLightEnabled = true;
        scene.ambient = glm::vec3(1.0f);
        scene.direction = glm::vec3(0, 0, -1);
        MeshHandler handler(mesh);
        device->renderFrame(scene, &handler);
        glFinish();
    }

    // Something was drawn at the window point (bottom-left origin).
    static bool lit(int x, int y)
    {
        const auto p = context().readPixel(x, y);
        return p[0] + p[1] + p[2] > 60;
    }

    MapConfig config;
    InitResult result;
    std::unique_ptr<zkgl4::OpenGL4Device, DeviceDeleter> device;
};

TEST_F(ModelPixels, EveryMeshOfAnMD5ModelIsDrawn)
{
    ASSERT_TRUE(device->getDeviceCaps().has(DeviceCaps::BASE_VERTEX_DRAWS));
    modeltest::StepClock clock;
    zk::engine::MD5MeshLoader loader;
    std::istringstream text(kTwoQuads);
    ASSERT_FALSE(loader.load(text));
    {
        auto data = makeDeviceShared(zk::engine::MD5Mesh::createRenderData(device.get(), &loader));
        zk::engine::MD5Mesh mesh(data);
        draw(mesh); // sets the instance up
        EXPECT_FALSE(lit(16, 32));
        draw(mesh);
        EXPECT_TRUE(lit(16, 32)) << "left mesh";
        EXPECT_TRUE(lit(48, 32)) << "right mesh";
        EXPECT_FALSE(lit(32, 32)) << "between the meshes";
        EXPECT_FALSE(lit(48, 8)) << "below the right mesh";

        // Posed: the right mesh slides down a world unit, the left stays.
        zk::engine::MD5AnimationLoader animation;
        std::istringstream animationText(kRightSlidesDown);
        ASSERT_FALSE(animation.load(animationText));
        mesh.loadAnimation(animation);
        clock.step(100.0); // frame 1
        draw(mesh);
        EXPECT_TRUE(lit(16, 32)) << "left mesh, posed";
        EXPECT_FALSE(lit(48, 40)) << "right mesh left its place";
        EXPECT_TRUE(lit(48, 8)) << "right mesh below";
    }
    EXPECT_EQ(device->liveObjectCount(), 0u);
}

TEST_F(ModelPixels, MD2KeyFramesMoveTheModel)
{
    modeltest::StepClock clock;
    // A quad in the file's x-z plane, facing the viewer once z is up; the
    // second frame moves it by 100 file units (one world unit) along -x.
    modeltest::Md2File file;
    file.texCoords = {{0, 0}};
    file.triangles = {modeltest::Md2Triangle{{0, 2, 1}, {0, 0, 0}}, modeltest::Md2Triangle{{0, 3, 2}, {0, 0, 0}}};
    for (float shift : {0.0f, 100.0f}) {
        modeltest::Md2Frame frame;
        frame.translate[0] = -40.0f + shift;
        frame.translate[2] = -40.0f;
        frame.vertices = {{0, 0, 0, 5}, {0, 0, 80, 5}, {80, 0, 80, 5}, {80, 0, 0, 5}};
        file.frames.push_back(frame);
    }
    std::istringstream bytes(file.bytes());
    CMD2Mesh mesh(bytes, device.get());
    ASSERT_TRUE(mesh.valid());
    mesh.meshCommand("framerate", "0"); // hold each frame
    draw(mesh);
    EXPECT_TRUE(lit(32, 32)) << "frame 0 in the middle";
    mesh.meshCommand("animation", "1 1");
    mesh.meshCommand("framerate", "10");
    clock.step(10.0);
    draw(mesh);
    EXPECT_FALSE(lit(32, 32)) << "frame 1 moved away";
    EXPECT_TRUE(lit(8, 32)) << "frame 1 to the left";
}

} // namespace
