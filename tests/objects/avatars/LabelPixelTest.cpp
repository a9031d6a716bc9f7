// Name labels and chat bubbles drawn by the OpenGL 4 device on Mesa's
// llvmpipe: the text reaches the screen inside the rectangle the label
// reports, no text outside it, the label stands on its plate, the name
// stands above a bubble while one shows and drops back when it expires. Orthographic camera looking down
// -z over x and y from -1 to 1, black background.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "engine/mesh/PlaceHolderMesh.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarObject.h"
#include "objects/labels/LabelPlates.h"
#include "objects/labels/LabelRasteriser.h"
#include "objects/labels/TextObject.h"
#include "render/device/InitResult.h"
#include "render/gl4/OpenGL4Device.h"
#include "tests/engine/md5/ModelTestSupport.h"
#include "tests/objects/avatars/AvatarTestSupport.h"
#include "tests/support/MapConfig.h"
#include "tests/support/gpu/GlTestContext.h"

namespace {

using namespace zkdeviceinterface;

constexpr int kSize = 128;
constexpr int kTextLevel = 200;
constexpr int kColourTolerance = 2;

zktest::GlTestContext& context()
{
    return zktest::sharedCoreContext(kSize, kSize);
}

using zktest::MapConfig;

// The world's avatar pass: the avatar with the 3D projection (which places
// its labels), then its labels with the 2D projection, alpha blended.
class AvatarPass final : public IRenderHandler {
public:
    explicit AvatarPass(zkobjects::AvatarObject& avatar) : avatar_(avatar) {}
    void updateScene(const zkmath::Frustum&) override {}
    void renderOpaqueDeferred(Device*) override {}
    void renderOpaqueForward(Device*) override {}
    void renderBackground(Device*) override {}
    void renderTransparencies(Device* device) override
    {
        device->setBlending(Device::BM_ALPHA);
        avatar_.render();
        device->set2DProjection();
        device->setDepthMode(false, false);
        avatar_.renderName();
        device->setDepthMode(true, true);
        device->set3DProjection();
    }
    void render2D(Device*) override {}

private:
    zkobjects::AvatarObject& avatar_;
};

struct DeviceDeleter {
    void operator()(zkgl4::OpenGL4Device* device) const { device->release(); }
};

// A label's rectangle in window pixels (top-left origin, y down).
struct Box {
    int left, top, right, bottom;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

Box boxOf(const zkobjects::TextObject& label)
{
    const glm::dvec3 at = label.screenPosition();
    const int x = static_cast<int>(at.x);
    const int y = static_cast<int>(at.y);
    return {x, y - label.size().y, x + label.size().x, y};
}

class LabelPixels : public testing::Test {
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
        world = std::make_unique<objects_test::FakeWorld>(device.get());
        clock.step(16.0);
    }
    void TearDown() override
    {
        world.reset(); // runs what is still queued: labels free their textures
        CSimplePlaceHolderMesh::releaseInstance();
        EXPECT_EQ(device->liveObjectCount(), 0u);
    }

    void draw(zkobjects::AvatarObject& avatar)
    {
        world->runRenderTasks();
        SceneDescription scene;
        scene.camera.projection.kind = PROJECTION_ORTHOGRAPHIC;
        const float ortho[6] = {-1, 1, -1, 1, -10, 10};
        std::copy(ortho, ortho + 6, scene.camera.projection.params);
        AvatarPass pass(avatar);
        device->renderFrame(scene, &pass);
        glFinish();
    }

    // A frame asks for the labels' textures, drawn meanwhile; the next
    // frame swaps them in at its start and draws them.
    void drawWithLabels(zkobjects::AvatarObject& avatar)
    {
        draw(avatar);
        world->services()->labelRasteriser()->waitIdle();
        draw(avatar);
    }

    // Text is white (no antialiasing by default); nothing else is as light
    // (the plate and its rim are darker).
    static bool lit(int x, int windowY)
    {
        const auto p = context().readPixel(x, kSize - 1 - windowY);
        return p[0] >= kTextLevel && p[1] >= kTextLevel && p[2] >= kTextLevel;
    }
    // The pixel has the colour (red, green, blue).
    static bool is(int x, int windowY, const unsigned char* colour)
    {
        const auto p = context().readPixel(x, kSize - 1 - windowY);
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(p[c]) - int(colour[c])) > kColourTolerance)
                return false;
        return true;
    }
    static int litIn(const Box& box)
    {
        int count = 0;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x)
                count += lit(x, y);
        return count;
    }
    // Lit pixels of the upper half of the window outside the boxes (the
    // placeholder stands in the lower half).
    static int litOutside(std::initializer_list<Box> boxes)
    {
        int count = 0;
        for (int y = 0; y < kSize / 2 + 2; ++y)
            for (int x = 0; x < kSize; ++x) {
                bool inside = false;
                for (const Box& box : boxes)
                    inside = inside || box.contains(x, y);
                count += !inside && lit(x, y);
            }
        return count;
    }

    modeltest::StepClock clock;
    MapConfig config;
    InitResult result;
    std::unique_ptr<zkgl4::OpenGL4Device, DeviceDeleter> device;
    std::unique_ptr<objects_test::FakeWorld> world;
};

TEST_F(LabelPixels, NameAndChatBubbleAboveTheAvatar)
{
    // The avatar stands at y = -0.5; its labels at y = 0, the window's middle.
    auto avatar = std::make_shared<zkobjects::AvatarObject>(1, "HH", YAML::Load("{textOffsetY: 0.5}"),
                                                            world->services());
    avatar->load(false);
    avatar->setAvatarPosition(glm::vec3(0.0f, -0.5f, 0.0f), 180.0f, 0.0f);
    drawWithLabels(*avatar);
    const auto name = avatar->nameLabel();
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->uploaded());
    const Box alone = boxOf(*name);
    EXPECT_EQ(alone.bottom, kSize / 2) << "anchored at the projected point";
    EXPECT_NEAR((alone.left + alone.right) / 2.0, kSize / 2.0, 1.0) << "centred over the avatar";
    EXPECT_GT(litIn(alone), 10) << "the name is drawn";
    EXPECT_EQ(litOutside({alone}), 0) << "and no other text";
    // On its plate: the rim round it, the plate's own colour between.
    const int middle = (alone.top + alone.bottom) / 2;
    const int pad = zkobjects::LabelPlates::kPadding;
    EXPECT_TRUE(is(alone.left - pad, middle, zkobjects::LabelPlates::kRimColour));
    EXPECT_TRUE(is(alone.right + pad - 1, middle, zkobjects::LabelPlates::kRimColour));
    EXPECT_TRUE(is(alone.left - 1, middle, zkobjects::LabelPlates::kFill));
    EXPECT_TRUE(is(alone.left, alone.top - pad, zkobjects::LabelPlates::kRimColour));
    EXPECT_FALSE(is(alone.left - pad - 1, middle, zkobjects::LabelPlates::kRimColour)) << "the plate ends there";

    avatar->setChatMessage("Hello there", false);
    drawWithLabels(*avatar);
    const auto bubble = avatar->chatBubble();
    ASSERT_NE(bubble, nullptr);
    ASSERT_TRUE(bubble->uploaded());
    const Box said = boxOf(*bubble);
    const Box above = boxOf(*name);
    EXPECT_EQ(said.bottom, kSize / 2);
    EXPECT_EQ(above.bottom, said.top) << "the name stands on the bubble";
    EXPECT_GT(said.right - said.left, alone.right - alone.left);
    EXPECT_GT(litIn(said), litIn(above)) << "more text in the bubble";
    EXPECT_GT(litIn(above), 10);
    EXPECT_EQ(litOutside({said, above}), 0);

    clock.step(zkobjects::AvatarObject::kChatMilliseconds);
    draw(*avatar); // the bubble expires while the labels are placed
    draw(*avatar);
    EXPECT_EQ(avatar->chatBubble(), nullptr);
    EXPECT_EQ(boxOf(*name).bottom, kSize / 2) << "the name drops back";
    EXPECT_EQ(litOutside({alone}), 0);
    EXPECT_GT(litIn(alone), 10);
}

// A new form of the name is drawn into its texture off the frame: until it
// is in, the frame shows the name as it was, then only the new form.
TEST_F(LabelPixels, ARenamedLabelShowsItsOldFormUntilTheNewIsIn)
{
    auto avatar = std::make_shared<zkobjects::AvatarObject>(1, "HH", YAML::Load("{textOffsetY: 0.5}"),
                                                            world->services());
    avatar->load(false);
    avatar->setAvatarPosition(glm::vec3(0.0f, -0.5f, 0.0f), 180.0f, 0.0f);
    draw(*avatar);
    EXPECT_EQ(litOutside({}), 0) << "nothing before the first texture is in";
    world->services()->labelRasteriser()->waitIdle();
    draw(*avatar);
    const Box before = boxOf(*avatar->nameLabel());
    const int litBefore = litIn(before);
    ASSERT_GT(litBefore, 10);

    avatar->showName("HH HH");
    draw(*avatar);
    EXPECT_EQ(litIn(before), litBefore) << "the old form meanwhile";
    EXPECT_EQ(litOutside({before}), 0);
    world->services()->labelRasteriser()->waitIdle();
    draw(*avatar);
    const Box after = boxOf(*avatar->nameLabel());
    EXPECT_GT(after.right - after.left, before.right - before.left);
    EXPECT_GT(litIn(after), litBefore);
    EXPECT_EQ(litOutside({after}), 0);
}

TEST_F(LabelPixels, LongChatIsCappedAndStaysOneLine)
{
    auto avatar = std::make_shared<zkobjects::AvatarObject>(1, "HH", YAML::Load("{textOffsetY: 0.5}"),
                                                            world->services());
    avatar->load(false);
    avatar->setAvatarPosition(glm::vec3(0.0f, -0.5f, 0.0f), 180.0f, 0.0f);
    std::string flood;
    for (int i = 0; i < 400; ++i)
        flood += "line\n";
    avatar->setChatMessage(flood, false);
    drawWithLabels(*avatar);
    const auto bubble = avatar->chatBubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_LE(bubble->text().size(), zkobjects::TextObject::kMaxTextBytes);
    EXPECT_LT(bubble->size().y, 3 * avatar->nameLabel()->size().y) << "one line, however many line ends";
}

} // namespace
