#pragma once
// A fixture of the Vulkan renderer's tests that read textures back: the
// headless renderer's fixture with a texture probe on its device. The test's
// thread.

#include <gtest/gtest.h>

#include <memory>

#include "tests/render/vulkan/HeadlessRendererTest.h"
#include "tests/render/vulkan/TextureProbe.h"

namespace vktest {

class ProbedRendererTest : public HeadlessRendererTest {
protected:
    ProbedRendererTest() : HeadlessRendererTest(kTargetWidth, kTargetHeight) {}

    void SetUp() override
    {
        HeadlessRendererTest::SetUp();
        if (HasFatalFailure())
            return;
        probe = std::make_unique<TextureProbe>(*renderer);
        ASSERT_TRUE(probe->ok());
    }

    void TearDown() override
    {
        probe.reset();
        HeadlessRendererTest::TearDown();
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            renderer->renderFrame(basicScene(), nullptr);
    }

    // The target's size does not matter to tests that read textures.
    static constexpr int kTargetWidth = 64;
    static constexpr int kTargetHeight = 48;
    std::unique_ptr<TextureProbe> probe;
};

} // namespace vktest
