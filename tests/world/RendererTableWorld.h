// A World drawn on one renderer of the program's renderer table, for tests
// that look at what each renderer shows of the same content: the device is
// made through the table as the program makes it, on Mesa's llvmpipe for
// the OpenGL renderers and on lavapipe with the validation layer for
// Vulkan, draws small frames and reads them back. Everything stops in the
// order the program stops it: the world, the process-wide placeholder, the
// device (which must hold nothing of the world's by then), the context.
//
// Threads: the test's thread, which is the render thread throughout.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objects/StandardObject.h"
#include "render/device/InitResult.h"
#include "render/device/RendererTable.h"
#include "render/gl4/OpenGL4Device.h"
#include "render/opengl/PixelShadedDevice.h"
#include "render/renderers/Renderers.h"
#include "render/vulkan/VulkanRenderer.h"
#include "tests/render/vulkan/VulkanTestSupport.h"
#include "tests/support/MapConfig.h"
#include "tests/support/Requirement.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/gpu/GlTestContext.h"
#include "tests/world/LookAtCamera.h"
#include "tests/world/RgbaFrame.h"
#include "tests/world/WorldTestSupport.h"

namespace worldtest {

struct TableRenderer {
    const char* name;
    int number; // the "renderer" preference
    bool gl;    // draws in a GL context of this kind; else Vulkan on lavapipe
    zktest::GlTestContext::Profile context;
};

inline void PrintTo(const TableRenderer& renderer, std::ostream* out)
{
    *out << renderer.name;
}

// Every renderer of the table, the fixed-function one (the reference of
// what the others draw) first.
inline const TableRenderer kTableRenderers[] = {
    {"FixedFunctionGL", zkdeviceinterface::RENDERER_FIXED_FUNCTION_GL, true,
     zktest::GlTestContext::Profile::Compatibility},
    {"PerPixelGL", zkdeviceinterface::RENDERER_PER_PIXEL_GL, true, zktest::GlTestContext::Profile::Compatibility},
    {"OpenGL4", zkdeviceinterface::RENDERER_OPENGL4, true, zktest::GlTestContext::Profile::Core45},
    {"Gles2Style", zkdeviceinterface::RENDERER_GLES2_STYLE, true, zktest::GlTestContext::Profile::Es2},
    {"Vulkan", zkdeviceinterface::RENDERER_VULKAN, false, zktest::GlTestContext::Profile::Core45},
};

// Names the instances of a test parameterised over kTableRenderers.
inline std::string tableRendererName(const testing::TestParamInfo<TableRenderer>& info)
{
    return info.param.name;
}

class RendererTableWorld {
public:
    // Starts the renderer's device drawing width x height frames, with
    // `samples` samples a pixel when above 0 (anti-aliasing on). When the
    // machine has no context of the kind, missing() says so; any other
    // failure to start is a test failure, and device() is null.
    RendererTableWorld(const TableRenderer& renderer, int width, int height, int samples = 0)
        : renderer_(renderer), width_(width), height_(height)
    {
        home_ = prepareEnvironment();
        installed_.gui.view = {width, height};
        zkdeviceinterface::WindowInfo window;
        if (renderer.gl) {
            gl_ = std::make_unique<zktest::GlTestContext>(renderer.context, width, height, samples);
            if (!gl_->ok()) {
                missing_ = "a GL context on llvmpipe (" + gl_->error() + ")";
                return;
            }
            if (!zktest::initGlew()) {
                ADD_FAILURE() << "GLEW did not load for the context";
                return;
            }
            zktest::warmUpDriver(renderer.context == zktest::GlTestContext::Profile::Es2);
        } else {
            vktest::useLavapipe();
            window = vktest::headlessWindow();
        }
        zkdeviceinterface::RendererTable table;
        zkrenderers::registerBuiltInRenderers(table);
        std::ostringstream errors;
        device_.reset(table.create(renderer.number, window, errors).device.release());
        if (!device_) {
            ADD_FAILURE() << "no device: " << errors.str();
            return;
        }
        zktest::MapConfig config;
        config.values[zkgl4::kShaderPathKey] = resources() + "/shaders/gl4";
        config.values[zkopengl::kShaderPathKey] = resources() + "/shaders/opengl";
        config.values[zkvulkan::kShaderPathKey] = vktest::shaderFolder();
        config.values[zkvulkan::kVulkanDebugKey] = "1";
        config.values[zkvulkan::kMultisampleKey] = std::to_string(std::max(samples, 1));
        device_->resize(width, height);
        zkdeviceinterface::InitResult result;
        device_->initialize(&config, &result);
        if (!result.errors().empty()) {
            ADD_FAILURE() << result.errors().front();
            device_.reset();
            return;
        }
        device_->resize(width, height);
        ownObjects_ = device_->liveObjectCount();
    }

    ~RendererTableWorld()
    {
        world_.reset();
        // The placeholder is process-wide; it must not outlive this device.
        CSimplePlaceHolderMesh::releaseInstance();
        if (device_)
            EXPECT_EQ(device_->liveObjectCount(), ownObjects_) << "the world released every device object it made";
        device_.reset();
        gl_.reset();
        if (!renderer_.gl)
            vulkanMessages_.expectNone(renderer_.name);
    }

    RendererTableWorld(const RendererTableWorld&) = delete;
    RendererTableWorld& operator=(const RendererTableWorld&) = delete;

    // What the machine lacks to run the renderer ("" when nothing).
    const std::string& missing() const { return missing_; }
    zkdeviceinterface::Device* device() const { return device_.get(); }
    // The tests' home folder (for object paths and kept pictures).
    const std::string& home() const { return home_; }

    // A world on the device with the given settings, the own avatar hidden
    // and the view through a camera the test moves; the device must have
    // started.
    World& makeWorld(const std::map<std::string, std::string>& settings, double fovDegrees, LookAtCamera*& camera)
    {
        // On the manual clock, which these tests never move: the own
        // avatar, which a custom camera shows, takes no physics steps. On
        // the system clock it was pushed up onto the square's oak and slid
        // there, and the frames a test compares, drawn seconds apart on a
        // loaded machine, showed it a pixel apart.
        World::Options still;
        still.clocks = ManualClock::clocks();
        world_ = std::make_unique<World>(&installed_.gui, device_.get(), still);
        World& w = *world_;
        w.setLocalUser(1, "Viewer");
        w.reset();
        w.setWorldSettings(settings);
        w.reloadWorldSettings();
        // The automatic view distance follows the frame rate, and so the
        // machine's load: far objects would leave the view between two
        // frames a test compares. Kept where the settings put it.
        w.setFixedViewDistance(w.targetViewDistance());
        w.getCustomProjection()->setFov(fovDegrees * std::numbers::pi / 180.0);
        camera_ = std::make_unique<LookAtCamera>(w.getCustomProjection(), glm::dvec3(0.0, 1.0, 5.0), glm::dvec3(0.0));
        w.setCustomCamera(camera_.get(), false);
        w.setAvatarsVisible(false); // no name label over the own avatar
        camera = camera_.get();
        return w;
    }

    // Adds the objects and draws frames until each has its model and the
    // content has settled (textures too); the objects in the records'
    // order, or none when that takes longer than the wait limit.
    std::vector<std::shared_ptr<zkobjects::StandardObject>> loadObjects(const std::vector<zk::ObjectData>& records)
    {
        World& w = *world_;
        w.eventCellEnd(records, 0, 0, 0, 1);
        std::vector<std::shared_ptr<zkobjects::StandardObject>> built;
        const auto end = std::chrono::steady_clock::now() + zktest::kWaitLimit;
        while (std::chrono::steady_clock::now() <= end) {
            built.clear();
            for (const zk::ObjectData& record : records) {
                auto object = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.findObject(record.id));
                if (object && object->hasMesh())
                    built.push_back(object);
            }
            if (built.size() == records.size() && w.contentSettled())
                return built;
            w.render();
        }
        return {};
    }

    // Draws a frame of the world and reads it back.
    RgbaFrame drawFrame()
    {
        world_->render();
        RgbaFrame frame(width_, height_);
        EXPECT_TRUE(device_->copyPixels(frame.rgba.data(), unsigned(width_), unsigned(height_)))
            << "the frame read back";
        return frame;
    }

private:
    struct DeviceRelease {
        void operator()(zkdeviceinterface::Device* device) const { device->release(); }
    };

    static std::string resources()
    {
        const char* folder = std::getenv("QUELORA_RESOURCES");
        return folder ? folder : "resources";
    }

    TableRenderer renderer_;
    int width_;
    int height_;
    std::string home_;
    std::string missing_;
    InstalledGui installed_;
    vktest::ValidationWatch vulkanMessages_;
    std::unique_ptr<zktest::GlTestContext> gl_;
    std::unique_ptr<zkdeviceinterface::Device, DeviceRelease> device_;
    size_t ownObjects_ = 0; // what the device holds for itself
    std::unique_ptr<LookAtCamera> camera_;
    std::unique_ptr<World> world_;
};

} // namespace worldtest
