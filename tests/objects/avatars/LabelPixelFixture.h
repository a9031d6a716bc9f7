#pragma once
// What the tests of labels drawn by the OpenGL 4 device on Mesa's llvmpipe
// share: the device on the binary's one context of width x height, the
// world double its labels are made in, the clock, a frame of the world's
// avatar pass under an orthographic camera looking down -z, and reading the
// labels back: their rectangles and their text's pixels (white, drawn
// without antialiasing; nothing else a label draws is as light).

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objects/StandardObjectServices.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"
#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/objects/avatars/LabelBox.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"

namespace avatars_test {

// The world's avatar pass: the avatars with the 3D projection (placing
// their labels), then their labels with the 2D projection, alpha blended.
class AvatarPass final : public zkdeviceinterface::IRenderHandler {
public:
    using Step = std::function<void(zkdeviceinterface::Device*)>;
    // What the pass draws with each projection; the depth state as the
    // world's transparencies have it (test and writes on) unless `depth` is
    // off for the labels.
    AvatarPass(Step models, Step labels, bool depth) : models_(models), labels_(labels), depth_(depth) {}
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(zkdeviceinterface::Device*) override {}
    void renderOpaqueForward(zkdeviceinterface::Device*) override {}
    void renderBackground(zkdeviceinterface::Device*) override {}
    void renderTransparencies(zkdeviceinterface::Device* device) override
    {
        device->setBlending(zkdeviceinterface::Device::BM_ALPHA);
        models_(device);
        device->set2DProjection();
        device->setDepthMode(depth_, depth_);
        labels_(device);
        device->setDepthMode(true, true);
        device->set3DProjection();
    }
    void render2D(zkdeviceinterface::Device*) override {}

private:
    Step models_;
    Step labels_;
    bool depth_;
};

template <int Width, int Height>
class LabelPixelFixture : public testing::Test {
protected:
    static constexpr int kWidth = Width;
    static constexpr int kHeight = Height;
    // Text is white; the plates and their rims are darker.
    static constexpr int kTextLevel = 200;
    static constexpr int kColourTolerance = 2;

    static zktest::GlTestContext& context() { return zktest::sharedCoreContext(Width, Height); }

    void SetUp() override
    {
        ASSERT_TRUE(context().ok()) << context().error();
        const char* resources = std::getenv("QUELORA_RESOURCES");
        config.values[zkgl4::kShaderPathKey] = std::string(resources ? resources : "resources") + "/shaders/gl4";
        config.values[zkgl4::kSrgbKey] = "0";
        device.reset(new zkgl4::OpenGL4Device());
        device->initialize(&config, &result);
        ASSERT_TRUE(result.errors().empty()) << result.errors().front();
        device->resize(Width, Height);
        world = std::make_unique<objects_test::FakeWorld>(device.get());
        clock.step(16.0);
    }
    void TearDown() override
    {
        world.reset(); // runs what is still queued: labels and plates free their device objects
        CSimplePlaceHolderMesh::releaseInstance();
        EXPECT_EQ(device->liveObjectCount(), 0u);
    }

    // One frame of the pass under the camera looking over x from -wide to
    // wide and y from -high to high: what the last frame asked for is
    // swapped in at its start.
    void drawFrame(AvatarPass& pass, float wide, float high)
    {
        world->runRenderTasks();
        zkdeviceinterface::SceneDescription scene;
        scene.camera.projection.kind = zkdeviceinterface::PROJECTION_ORTHOGRAPHIC;
        const float ortho[6] = {-wide, wide, -high, high, -10, 10};
        std::copy(ortho, ortho + 6, scene.camera.projection.params);
        device->renderFrame(scene, &pass);
        glFinish();
    }
    void waitForLabels() { world->services()->labelRasteriser()->waitIdle(); }

    static std::array<uint8_t, 4> pixel(int x, int y) { return context().readPixel(x, Height - 1 - y); }
    static bool text(int x, int y)
    {
        if (x < 0 || y < 0 || x >= Width || y >= Height)
            return false;
        const auto p = pixel(x, y);
        return p[0] >= kTextLevel && p[1] >= kTextLevel && p[2] >= kTextLevel;
    }
    // The pixel has the colour (red, green, blue).
    static bool is(int x, int y, const unsigned char* colour)
    {
        const auto p = pixel(x, y);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(colour[c])) > kColourTolerance)
                return false;
        return true;
    }

    struct DeviceDeleter {
        void operator()(zkgl4::OpenGL4Device* device) const { device->release(); }
    };

    modeltest::StepClock clock;
    zktest::MapConfig config;
    zkdeviceinterface::InitResult result;
    std::unique_ptr<zkgl4::OpenGL4Device, DeviceDeleter> device;
    std::unique_ptr<objects_test::FakeWorld> world;
};

} // namespace avatars_test
