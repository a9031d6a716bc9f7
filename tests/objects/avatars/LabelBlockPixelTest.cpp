// The labels of a group of avatars drawn by the OpenGL 4 device on Mesa's
// llvmpipe through the avatar manager, as the world's avatar pass draws
// them (depth test and writes on): each person's name and words stay one
// block, apart from every other. Read from the pixels: no run of text on a
// row reaches from one person's block into another's, nothing of the text
// lies outside the blocks, and where a crowd leaves no room to stack the
// blocks, the nearest shows exactly what it shows alone. Orthographic
// camera looking down -z (farther avatars stand at lower z), 40 pixels to
// the unit, black background.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/names/ShownNames.h"
#include "objects/avatars/AvatarManager.h"
#include "objects/avatars/AvatarObject.h"
#include "tests/objects/avatars/LabelBlockReading.h"
#include "tests/objects/avatars/LabelPixelFixture.h"

namespace {

// Frames a group's labels may take to show their names as judged.
constexpr int kMostFrames = 50;

using avatars_test::boxOf;
using Box = avatars_test::LabelBox;

struct Person {
    int session;
    std::string name;
    glm::vec3 at;
    std::string says;
};

class LabelBlockPixels : public avatars_test::LabelPixelFixture<320, 240> {
protected:
    void SetUp() override
    {
        LabelPixelFixture::SetUp();
        if (HasFatalFailure())
            return;
        manager = std::make_unique<zk::AvatarManager>(world->services());
        manager->setShownNames(names);
    }
    void TearDown() override
    {
        manager.reset();
        LabelPixelFixture::TearDown();
    }

    void arrive(const Person& person)
    {
        names->enterWorld(person.session, 100 + person.session, person.name);
        manager->avatarAdd(person.session, person.name, 0, person.at, glm::vec3(0.0f), 100 + person.session, "", "");
        manager->avatarChat(person.session, person.says, false);
    }
    void leave(int session)
    {
        manager->avatarDelete(session);
        names->leaveWorld(session);
    }

    // One frame of the manager's avatars, 40 pixels to the unit.
    void draw()
    {
        clock.step(16.0);
        avatars_test::AvatarPass pass(
            [&](zkdeviceinterface::Device* device) { manager->renderAll(device->getFrustum()); },
            [&](zkdeviceinterface::Device* device) { manager->renderNames(device->getFrustum()); }, true);
        drawFrame(pass, 4.0f, 3.0f);
    }
    // Frames until every label of the group is in and shows the name as
    // judged now (the names are judged and drawn off the frame).
    void drawUntilShown(const std::vector<Person>& group)
    {
        for (int frame = 0; frame < kMostFrames; ++frame) {
            draw();
            waitForLabels();
            draw();
            if (std::all_of(group.begin(), group.end(), [&](const Person& person) { return shown(person.session); }))
                return;
        }
        ADD_FAILURE() << "the labels never showed";
    }
    bool shown(int session) const
    {
        const auto state = manager->getAvatar(session);
        if (!state || !state->object)
            return false;
        const auto name = state->object->nameLabel();
        const auto words = state->object->chatBubble();
        return names->settled() && name && words && name->uploaded() && words->uploaded() &&
               name->text() == names->presentInWorld(session) && words->text() == state->object->chatLine();
    }

    // Where the person's name and words were drawn last: the rectangles
    // the labels report, taken together.
    Box blockOf(int session) const
    {
        Box block;
        const auto object = manager->getAvatar(session)->object;
        for (const auto& label : {object->nameLabel(), object->chatBubble()})
            if (label)
                block = block.with(boxOf(*label));
        return block;
    }

    std::shared_ptr<zk::ShownNames> names = std::make_shared<zk::ShownNames>();
    std::unique_ptr<zk::AvatarManager> manager;
};

// Two guests side by side, the farther's words level with the nearer's name
// and just after it; a nameless person close behind Emma. Each run of text
// on a row lies in one person's block, and the blocks do not meet.
TEST_F(LabelBlockPixels, NamesAndWordsOfPeopleStandingCloseStayInTheirOwnBlocks)
{
    const std::vector<Person> group = {
        {8, "guest", {-2.2f, -1.0f, 0.0f}, "hi"},
        {9, "guest", {1.1f, -0.55f, -1.0f}, "hello, I am the real guest"},
        {10, "Emma", {0.6f, -2.4f, 0.0f}, "I am Emma"},
        {11, "", {0.7f, -2.4f, -2.0f}, "I am unnamed too"},
    };
    for (const Person& person : group)
        arrive(person);
    drawUntilShown(group);

    std::vector<Box> blocks;
    std::vector<std::string> whose;
    for (const Person& person : group) {
        blocks.push_back(blockOf(person.session));
        whose.push_back("session " + std::to_string(person.session));
    }
    for (const std::string& fault : avatars_test::labelBlockFaults(blocks, whose, kWidth, kHeight, text))
        ADD_FAILURE() << fault;
}

// A column of people, each farther one's name and words longer, more than
// can be stacked: the blocks with no room apart from the nearer ones are
// not drawn, so that no end of a wider block behind shows beside a nearer
// name ("gGuest"). The blocks drawn are the nearest first that keep apart
// from those kept before them (stacked ones were moved up; the others still
// stand where their avatars put them, on a nearer block).
TEST_F(LabelBlockPixels, AColumnTooTallToStackShowsNoEndOfABlockBehind)
{
    constexpr int kColumn = 9;
    std::vector<Person> column;
    for (int i = 0; i < kColumn; ++i)
        column.push_back({40 + i,
                          std::string("Guest") + std::string(static_cast<std::size_t>(i), 'x'),
                          {0.0f, -1.4f, -0.5f * i},
                          "line " + std::string(static_cast<std::size_t>(2 * i), 'o')});
    for (const Person& person : column)
        arrive(person);
    drawUntilShown(column);

    std::vector<Box> drawn;
    std::vector<std::string> whose;
    for (const Person& person : column) {
        const Box block = blockOf(person.session);
        if (std::none_of(drawn.begin(), drawn.end(), [&](const Box& kept) { return kept.meets(block); })) {
            drawn.push_back(block);
            whose.push_back("session " + std::to_string(person.session));
        }
    }
    EXPECT_GE(drawn.size(), 3u) << "the blocks with room are stacked and drawn";
    EXPECT_LT(drawn.size(), static_cast<std::size_t>(kColumn)) << "the column is taller than the view holds";
    for (const std::string& fault : avatars_test::labelBlockFaults(drawn, whose, kWidth, kHeight, text))
        ADD_FAILURE() << fault;
}

// A crowd on one spot, more than can be stacked: the nearest block, drawn
// last, shows exactly what it shows alone; no pixel of a farther person's
// text shows inside it.
TEST_F(LabelBlockPixels, InACrowdTheNearestBlockCoversTheFartherWhole)
{
    constexpr int kCrowd = 14;
    constexpr int kNearest = 100;
    std::vector<Person> crowd;
    // The nearest arrives last, so that the order of arrival does not
    // draw him last anyway.
    for (int i = 0; i < kCrowd; ++i)
        crowd.push_back({20 + i,
                         "walker" + std::string(1, char('a' + i)),
                         {0.05f * i, -1.5f, -0.5f * (i + 1)},
                         "we all say something long " + std::to_string(i)});
    crowd.push_back({kNearest, "Nearest", {0.0f, -1.5f, 0.5f}, "I stand in front"});
    for (const Person& person : crowd)
        arrive(person);
    drawUntilShown(crowd);
    const Box nearest = blockOf(kNearest);
    ASSERT_FALSE(nearest.empty());
    std::vector<bool> together;
    for (int y = nearest.top; y < nearest.bottom; ++y)
        for (int x = nearest.left; x < nearest.right; ++x)
            together.push_back(text(x, y));

    for (const Person& person : crowd)
        if (person.session != kNearest)
            leave(person.session);
    draw();
    draw();
    const Box alone = blockOf(kNearest);
    ASSERT_EQ(alone.left, nearest.left);
    ASSERT_EQ(alone.top, nearest.top) << "the nearest is not moved by the crowd";
    int differing = 0;
    std::size_t i = 0;
    for (int y = nearest.top; y < nearest.bottom; ++y)
        for (int x = nearest.left; x < nearest.right; ++x)
            differing += together[i++] != text(x, y);
    EXPECT_EQ(differing, 0) << "pixels of the crowd's text inside the nearest block";
}

} // namespace
