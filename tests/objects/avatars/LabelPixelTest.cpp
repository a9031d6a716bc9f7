// Name labels and chat bubbles drawn by the OpenGL 4 device on Mesa's
// llvmpipe: the text reaches the screen inside the rectangle the label
// reports, no text outside it, the label stands on its plate, the name
// stands above a bubble while one shows and drops back when it expires. Orthographic camera looking down
// -z over x and y from -1 to 1, black background.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "objects/avatars/AvatarObject.h"
#include "objects/labels/LabelPlates.h"
#include "tests/objects/avatars/LabelPixelFixture.h"

namespace {

constexpr int kSize = 128;

using avatars_test::boxOf;
using Box = avatars_test::LabelBox;

class LabelPixels : public avatars_test::LabelPixelFixture<kSize, kSize> {
protected:
    // The avatar, then its labels, drawn without the depth test.
    void draw(zkobjects::AvatarObject& avatar)
    {
        avatars_test::AvatarPass pass([&](zkdeviceinterface::Device*) { avatar.render(); },
                                      [&](zkdeviceinterface::Device*) { avatar.renderName(); }, false);
        drawFrame(pass, 1.0f, 1.0f);
    }

    // A frame asks for the labels' textures, drawn meanwhile; the next
    // frame swaps them in at its start and draws them.
    void drawWithLabels(zkobjects::AvatarObject& avatar)
    {
        draw(avatar);
        waitForLabels();
        draw(avatar);
    }

    static bool lit(int x, int y) { return text(x, y); }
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
    waitForLabels();
    draw(*avatar);
    const Box before = boxOf(*avatar->nameLabel());
    const int litBefore = litIn(before);
    ASSERT_GT(litBefore, 10);

    avatar->showName("HH HH");
    draw(*avatar);
    EXPECT_EQ(litIn(before), litBefore) << "the old form meanwhile";
    EXPECT_EQ(litOutside({before}), 0);
    waitForLabels();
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
