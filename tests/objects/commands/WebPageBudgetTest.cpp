// A world's budget of live web pages: the budget alone (which pages open,
// nearest the viewer first, within the count and the pixels, and what a
// closed page gives back), then a group of objects that each put a
// 2048 x 2048 page on their surface on "create", through the real web
// command and web textures over the web renderer's interface double.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objectpath/textures/WebTexture.h"
#include "objects/StandardObjectServices.h"
#include "objects/WebPageBudget.h"
#include "tests/objects/commands/CommandTestSupport.h"
#include "tests/support/web/FakeWebRenderer.h"

namespace {

using zkobjects::WebPageBudget;

struct BudgetBed {
    explicit BudgetBed(WebPageBudget::Limits limits) : budget(limits) {}

    // A page at x (on the x axis) of the given pixels; the token is the page.
    std::shared_ptr<int> request(const std::string& name, double x, std::uint64_t pixels)
    {
        auto token = std::make_shared<int>(0);
        budget.request(token, pixels, glm::dvec3(x, 0.0, 0.0), name, [this, name] { opened.push_back(name); });
        return token;
    }

    WebPageBudget budget;
    std::vector<std::string> opened;
};

TEST(WebPageBudget, OpensNearestFirstWithinPagesAndPixelsAndReopensAsPagesClose)
{
    struct Case {
        const char* what;
        WebPageBudget::Limits limits;
        std::vector<std::string> firstOpened;
    };
    const std::vector<Case> cases = {
        {"the count holds", {2, 1000}, {"near", "middle"}},
        {"the pixels hold", {10, 250}, {"near", "middle"}},
        {"the nearest that does not fit stops those behind it", {10, 150}, {"near"}},
        {"room for all", {10, 1000}, {"near", "middle", "far", "farthest"}},
    };
    for (const Case& c : cases) {
        BudgetBed bed(c.limits);
        // Asked in another order than their distance from the viewer at 0.
        auto far = bed.request("far", 30.0, 100);
        auto near = bed.request("near", -1.0, 100);
        auto farthest = bed.request("farthest", 40.0, 100);
        auto middle = bed.request("middle", 20.0, 100);
        testing::internal::CaptureStderr();
        EXPECT_EQ(bed.budget.update(glm::dvec3(0.0)), c.firstOpened.size()) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(bed.opened, c.firstOpened) << c.what;
        EXPECT_EQ(bed.budget.livePages(), c.firstOpened.size()) << c.what;
        EXPECT_LE(bed.budget.livePixels(), c.limits.pixels) << c.what;
        const std::size_t waiting = 4 - c.firstOpened.size();
        EXPECT_EQ(bed.budget.waitingPages(), waiting) << c.what;
        if (waiting > 0)
            EXPECT_NE(said.find("Web: page farthest waits"), std::string::npos) << c.what << ": " << said;
        else
            EXPECT_TRUE(said.empty()) << c.what << ": " << said;

        // Said once: a later frame with nothing changed opens and says nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(bed.budget.update(glm::dvec3(0.0)), 0u) << c.what;
        EXPECT_TRUE(testing::internal::GetCapturedStderr().empty()) << c.what;

        // The near page closes: the nearest waiting one takes its place.
        near.reset();
        bed.opened.clear();
        bed.budget.update(glm::dvec3(0.0));
        if (waiting > 0)
            EXPECT_EQ(bed.opened, std::vector<std::string>{c.firstOpened.size() == 1 ? "middle" : "far"}) << c.what;
        else
            EXPECT_TRUE(bed.opened.empty()) << c.what;
        EXPECT_EQ(bed.budget.livePages(), c.firstOpened.size() - (waiting > 0 ? 0 : 1)) << c.what;
    }
}

TEST(WebPageBudget, PagesClosedBeforeTheyOpenNeverOpenAndNearnessFollowsTheViewer)
{
    BudgetBed bed({1, 1000});
    auto a = bed.request("a", 0.0, 10);
    auto b = bed.request("b", 100.0, 10);
    auto c = bed.request("c", 200.0, 10);
    a.reset();
    // The viewer walked over to c.
    bed.budget.update(glm::dvec3(190.0, 0.0, 0.0));
    EXPECT_EQ(bed.opened, std::vector<std::string>{"c"});
    EXPECT_EQ(bed.budget.waitingPages(), 1u);
}

TEST(WebPageBudget, ThePageThatOpensIsTheNearestWhenItOpensWhatChangedBetweenFrames)
{
    // Room for two pages of 100 pixels; "big" holds 60 of them.
    BudgetBed bed({2, 100});
    auto big = bed.request("big", 100.0, 60);
    bed.budget.update(glm::dvec3(0.0));
    ASSERT_EQ(bed.opened, std::vector<std::string>{"big"});

    // x is nearest but does not fit in the 40 left; z behind it would.
    auto x = bed.request("x", -2.0, 50);
    auto z = bed.request("z", 4.0, 30);
    bed.opened.clear();
    EXPECT_EQ(bed.budget.update(glm::dvec3(0.0)), 0u) << "the nearest that does not fit stops those behind it";

    // The viewer steps past z as big closes: z is the nearest now and
    // opens first, then x.
    big.reset();
    EXPECT_EQ(bed.budget.update(glm::dvec3(3.0, 0.0, 0.0)), 2u);
    EXPECT_EQ(bed.opened, (std::vector<std::string>{"z", "x"}));

    // A page asked for after the others, nearer than all of them, opens
    // first once there is room.
    auto far = bed.request("far", 50.0, 10);
    auto later = bed.request("later", 3.5, 10);
    bed.budget.update(glm::dvec3(3.0, 0.0, 0.0));
    z.reset();
    bed.opened.clear();
    bed.budget.update(glm::dvec3(3.0, 0.0, 0.0));
    EXPECT_EQ(bed.opened, std::vector<std::string>{"later"});
    EXPECT_EQ(bed.budget.waitingPages(), 1u);
}

TEST(WebPageBudget, WalkingTowardsAPageThatFitsOpensIt)
{
    BudgetBed bed({2, 100});
    auto big = bed.request("big", 1000.0, 60);
    bed.budget.update(glm::dvec3(0.0));
    auto x = bed.request("x", 10.0, 50); // nearest, too large
    auto y = bed.request("y", 30.0, 30); // fits
    bed.opened.clear();
    bed.budget.update(glm::dvec3(0.0));
    EXPECT_TRUE(bed.opened.empty());
    const double walked = 26.0;
    static_assert(26.0 >= WebPageBudget::kRescanDistance);
    bed.budget.update(glm::dvec3(walked, 0.0, 0.0));
    EXPECT_EQ(bed.opened, std::vector<std::string>{"y"});
}

TEST(WebPageBudget, PagesDroppedWhileTheyWaitAreForgottenAndNeverOpen)
{
    BudgetBed bed({1, 1000});
    auto live = bed.request("live", 0.0, 10);
    bed.budget.update(glm::dvec3(0.0));
    constexpr int kDropped = 5000;
    for (int frame = 0; frame < kDropped; ++frame) {
        bed.request("dropped", 1.0, 10); // its surface lets it go at once
        bed.budget.update(glm::dvec3(0.0));
    }
    auto kept = bed.request("kept", 500.0, 10);
    bed.budget.update(glm::dvec3(0.0));
    EXPECT_EQ(bed.budget.waitingPages(), 1u);
    live.reset();
    bed.opened.clear();
    bed.budget.update(glm::dvec3(0.0));
    EXPECT_EQ(bed.opened, std::vector<std::string>{"kept"});
    EXPECT_EQ(bed.budget.waitingPages(), 0u);
}

class WebGroupTest : public commands_test::CommandTest {
protected:
    // Each surface's page, kept as the surface's mesh keeps it.
    std::shared_ptr<zk::engine::WebTexture> pageOf(const std::shared_ptr<zkobjects::StandardObject>& surface)
    {
        ZKMutex::Lock lock(surface->mutex());
        auto* mesh = static_cast<commands_test::CommandMesh*>(surface->meshLocked());
        return std::dynamic_pointer_cast<zk::engine::WebTexture>(mesh->lastTexture());
    }

    zktest::FakeWebLog web;
    zktest::FakeWebRendererScope renderer{web};
};

TEST_F(WebGroupTest, AGroupOfLargePagesOnCreateStartsOnlyTheBudgetsNearestPages)
{
    constexpr int kSurfaces = 200;
    const WebPageBudget::Limits limits = world.services()->webPages().limits();
    std::vector<std::shared_ptr<zkobjects::StandardObject>> surfaces;
    for (int i = 0; i < kSurfaces; ++i) {
        auto surface = makeObject();
        // Every other one on the far side, so that asking order is not distance order.
        surface->setPosition(glm::dvec3((i % 2 ? 1.0 : -1.0) * (i + 1), 0.0, 0.0));
        runOn(surface, "create web example.com/" + std::to_string(i) + " width=2048 height=2048", "create");
        ASSERT_NE(pageOf(surface), nullptr) << i;
        surfaces.push_back(surface);
    }
    world.runRenderTasks();
    EXPECT_EQ(web.browsersMade, 0) << "no page starts before the frame's budget says so";

    testing::internal::CaptureStderr();
    world.services()->webPages().update(glm::dvec3(0.0));
    const std::string said = testing::internal::GetCapturedStderr();
    const auto expectedPages = std::min<std::size_t>(limits.pages, limits.pixels / (std::uint64_t(2048) * 2048));
    EXPECT_EQ(static_cast<std::size_t>(web.browsersAlive), expectedPages);
    EXPECT_EQ(world.services()->webPages().waitingPages(), kSurfaces - expectedPages);
    EXPECT_NE(said.find("waits"), std::string::npos) << said;
    // The nearest surfaces have the pages.
    for (std::size_t i = 0; i < surfaces.size(); ++i)
        EXPECT_EQ(pageOf(surfaces[i])->getBrowser() != nullptr, i < expectedPages) << i;

    // The nearest surface goes: its page process ends and the next one starts.
    surfaces.front().reset();
    world.runRenderTasks();
    world.services()->webPages().update(glm::dvec3(0.0));
    EXPECT_EQ(static_cast<std::size_t>(web.browsersAlive), expectedPages);
    EXPECT_NE(pageOf(surfaces[expectedPages])->getBrowser(), nullptr);
    EXPECT_EQ(pageOf(surfaces[expectedPages + 1])->getBrowser(), nullptr);

    surfaces.clear();
    world.runRenderTasks();
    world.services()->webPages().update(glm::dvec3(0.0));
    EXPECT_EQ(web.browsersAlive, 0);
    EXPECT_EQ(world.services()->webPages().livePages(), 0u);
}

} // namespace
