#pragma once
// A fixture of the Vulkan renderer's tests that read textures back: a
// headless renderer on lavapipe with the validation layer on and a texture
// probe on its device. A test fails when it leaves caller objects live or
// raises a validation message. The test's thread.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/ConfigFile.h"
#include "render/device/InitResult.h"
#include "tests/render/vulkan/TextureProbe.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace vktest {

class ProbedRendererTest : public testing::Test {
protected:
    void SetUp() override
    {
        fillSettings(config);
        renderer = makeRenderer(headlessWindow(), config, result);
        ASSERT_TRUE(renderer->ready()) << joined(result.errors());
        probe = std::make_unique<TextureProbe>(*renderer);
        ASSERT_TRUE(probe->ok());
    }

    void TearDown() override
    {
        probe.reset();
        if (renderer) {
            EXPECT_EQ(renderer->liveCallerObjectCount(), 0u) << "objects left live by the test";
        }
        renderer.reset();
        watch.expectNone("during the test");
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            renderer->renderFrame(basicScene(), nullptr);
    }

    ValidationWatch watch;
    ConfigFile config;
    zkdeviceinterface::InitResult result;
    RendererPtr renderer;
    std::unique_ptr<TextureProbe> probe;
};

} // namespace vktest
