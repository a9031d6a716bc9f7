#pragma once
// The common fixture of the Vulkan renderer's tests: a headless renderer on
// lavapipe with the validation layer on. A test fails when it leaves caller
// objects live or raises a validation message. The test's thread.

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "render/device/InitResult.h"
#include "tests/render/vulkan/VulkanTestSupport.h"

namespace vktest {

class HeadlessRendererTest : public testing::Test {
protected:
    // The size of the renderer's target, in pixels.
    HeadlessRendererTest(int width, int height) : width_(width), height_(height) {}

    void SetUp() override
    {
        fillSettings(config);
        renderer = makeRenderer(headlessWindow(), config, result, width_, height_);
        ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
        ASSERT_TRUE(renderer->ready());
    }

    void TearDown() override
    {
        if (renderer) {
            EXPECT_EQ(renderer->liveCallerObjectCount(), 0u) << "objects left live by the test";
        }
        renderer.reset();
        watch.expectNone("during the test");
    }

    ValidationWatch watch;
    ConfigFile config;
    zkdeviceinterface::InitResult result;
    RendererPtr renderer;

private:
    int width_;
    int height_;
};

} // namespace vktest
