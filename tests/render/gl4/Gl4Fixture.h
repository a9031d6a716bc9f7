#pragma once
// The fixture of the device tests: a fresh device per test on the shared
// context, initialised with the installed shader files.

#include <gtest/gtest.h>

#include <string>

#include "tests/render/gl4/Gl4TestSupport.h"

namespace gl4test {

using devicetest::joined;

class Gl4Test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bed().ok) << bed().error;
        device = makeDevice(result);
        ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
        ASSERT_TRUE(result.warnings().empty()) << joined(result.warnings());
    }

    // Every test gives back what it made: no device object may be left.
    void TearDown() override
    {
        if (device) {
            EXPECT_EQ(device->liveObjectCount(), 0u) << "device objects left live by the test";
        }
    }

    void frame(Handler& handler, const zkdeviceinterface::SceneDescription& scene = basicScene())
    {
        device->renderFrame(scene, &handler);
        glFinish();
    }

    zkdeviceinterface::InitResult result;
    DevicePtr device;
};

} // namespace gl4test
