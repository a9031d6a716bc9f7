#pragma once
// A fixture for the tests that drive an avatar manager frame by frame: a
// world double on the recording device, a clock the models read, and the
// manager. A frame draws the avatars through `frustum`, waits for the
// labels it asked for and swaps them in, as the next frame starts.

#include <gtest/gtest.h>

#include <memory>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/Frustum.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/labels/LabelRasteriser.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace avatars_test {

class AvatarManagerFixture : public testing::Test {
protected:
    AvatarManagerFixture() : world(&device) {}
    void SetUp() override
    {
        device.resize(320, 240);
        clock.step(16.0);
    }
    void TearDown() override
    {
        manager.reset();
        world.runRenderTasks();
        CSimplePlaceHolderMesh::releaseInstance();
    }

    zkobjects::LabelRasteriser& rasteriser() { return *world.services()->labelRasteriser(); }
    // The avatar pass of one frame: every avatar, then the labels.
    void drawAvatars()
    {
        manager->renderAll(frustum);
        manager->renderNames(frustum);
    }
    void frame(double milliseconds = 16.0)
    {
        clock.step(milliseconds);
        drawAvatars();
        rasteriser().waitIdle();
        world.runRenderTasks();
    }
    std::shared_ptr<zkobjects::AvatarObject> object(int session) const
    {
        const auto state = manager->getAvatar(session);
        return state ? state->object : nullptr;
    }

    modeltest::StepClock clock;
    zktest::RecordingDevice device;
    ClickWorld world;
    zkmath::Frustum frustum;
    std::unique_ptr<zk::AvatarManager> manager = std::make_unique<zk::AvatarManager>(world.services());
};

} // namespace avatars_test
