#pragma once
// The fixture of one device's own tests: a fresh device per test on the
// binary's bed, which must start without errors or warnings and give back
// every object the test made.

#include <gtest/gtest.h>

#include <GL/glew.h>

#include "tests/render/devicetable/DeviceTestBed.h"

namespace devicetest {

template <class DeviceT>
class DeviceFixture : public testing::Test {
protected:
    explicit DeviceFixture(ContextKind kind) : kind_(kind) {}

    // The test's device, made on the ready bed.
    virtual DevicePtrOf<DeviceT> makeTestDevice(zkdeviceinterface::InitResult& result) = 0;

    void SetUp() override
    {
        ASSERT_TRUE(bed(kind_).ok) << bed(kind_).error;
        device = makeTestDevice(result);
        ASSERT_TRUE(result.errors().empty()) << joined(result.errors());
        ASSERT_TRUE(result.warnings().empty()) << joined(result.warnings());
    }

    void TearDown() override
    {
        if (device) {
            EXPECT_EQ(device->liveObjectCount(), 0u) << "device objects left live by the test";
            device.reset();
        }
    }

    void frame(Handler& handler, const zkdeviceinterface::SceneDescription& scene = basicScene())
    {
        device->renderFrame(scene, &handler);
        glFinish();
    }

    zkdeviceinterface::InitResult result;
    DevicePtrOf<DeviceT> device;

private:
    ContextKind kind_;
};

} // namespace devicetest
