// Addresses from objects and the world server on their way to the desktop:
// every trigger of an object's "url" command through the real action
// interpreter and commands into the world, which opens only what the
// user's own click asked for, offers what the other triggers ask as links
// in the chat and shows nothing for "create" and other users' events; the
// one rate of the universe session, shared by every path and kept across
// world entries; the links of chat lines from objects, users and the world
// server held to the same limit.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "objects/RareriUrl.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "tests/world/BoxMesh.h"
#include "tests/world/WorldTestSupport.h"
#include "world/UniverseSession.h"

namespace {

using worldtest::WorldTest;
using Clock = zk::AddressGate::Clock;
using Lines = std::vector<std::string>;

constexpr int kLocalUser = 3;
constexpr int kOtherUser = 5;
constexpr int kOtherSession = 7;
constexpr int kOwner = 42;
constexpr auto kFrame = std::chrono::milliseconds(5);

// The frame clock of the test's worlds: it moves only with frames().
double gFrameSeconds = 100.0;
double frameSeconds()
{
    return gFrameSeconds;
}
std::int64_t utcSeconds()
{
    return 1700000000;
}

// A universe session that hands its worlds one address gate on the test's
// clock: nothing is given back unless the test moves the time.
class GateSession final : public zk::IUniverseSession {
public:
    void addTeleportHistory() override {}
    void deferredTeleport(const zk::TeleportLocation&) override {}
    void lockConnections() override {}
    void unlockConnections() override {}
    zk::AddressGate& addressGate() override { return gate; }

    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    zk::AddressGate gate{[this] { return now; }};
};

class WorldAddressesTest : public WorldTest {
protected:
    World& enter()
    {
        World::Options options = quietOptions();
        options.clocks = CTiming::Clocks{&frameSeconds, &utcSeconds};
        World& w = makeWorld(options);
        w.setLocalUser(kLocalUser, "Me");
        w.reset();
        w.setUniverseSession(&session);
        return w;
    }
    void TearDown() override
    {
        if (world)
            world->setUniverseSession(nullptr);
        WorldTest::TearDown();
    }

    // An object of the owner with the action, its model in place.
    std::shared_ptr<zkobjects::StandardObject> object(World& w, const std::string& action)
    {
        auto made = std::dynamic_pointer_cast<zkobjects::StandardObject>(w.createObjectForType(0));
        zkobjects::BaseObject::ObjectData data;
        made->getObjectData(&data);
        data.owner = kOwner;
        data.action = action;
        made->setObjectData(data);
        made->setMesh(std::make_unique<worldtest::BoxMesh>(0.5f));
        return made;
    }

    // Frames of the world, the session's clock moving with the frame clock.
    void frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            gFrameSeconds += std::chrono::duration<double>(kFrame).count();
            session.now += kFrame;
            world->render();
        }
    }

    Lines opened() { return gui().lines("openUrl "); }
    // The chat lines whose addresses may show as links, and the rest.
    std::pair<Lines, Lines> chatByLinks()
    {
        std::pair<Lines, Lines> split;
        for (const std::string& line : gui().lines("chat "))
            (line.ends_with("|links") ? split.first : split.second).push_back(line);
        return split;
    }
    Lines offered()
    {
        Lines links;
        for (const std::string& line : gui().lines("chat "))
            links.push_back(line.substr(0, line.find('|', line.find('|') + 1)));
        return links;
    }
    static std::string offeredLine(const char* text, const std::string& address)
    {
        return std::string("chat |") + text + address;
    }

    GateSession session;
};

TEST_F(WorldAddressesTest, OnlyTheUsersOwnClickOpensCreateAndOtherUsersShowNothingTheRestOfferALink)
{
    enum class Outcome { Opens, Offered, Nothing };
    struct Row {
        const char* trigger;
        const char* action;
        std::function<void(World&, zkobjects::StandardObject&)> fire;
        Outcome outcome;
    };
    const glm::vec3 hit(0.0f);
    const Row rows[] = {
        {"the user's click", "activate url example.invalid/row",
         [&](World&, zkobjects::StandardObject& o) {
             o.activated(hit, zkobjects::EventOrigin::localClick(kLocalUser));
         },
         Outcome::Opens},
        {"create (every visitor's entry)", "create url example.invalid/row",
         [](World&, zkobjects::StandardObject& o) { o.handleActionTrigger("create", zkobjects::EventOrigin()); },
         Outcome::Nothing},
        {"adone (a texture animation's timer)", "adone url example.invalid/row",
         [](World&, zkobjects::StandardObject& o) { o.handleActionTrigger("adone", zkobjects::EventOrigin()); },
         Outcome::Offered},
        {"bump", "bump url example.invalid/row",
         [](World&, zkobjects::StandardObject& o) { o.bumpBegin(zkobjects::EventOrigin(kLocalUser, false)); },
         Outcome::Offered},
        {"bumpend", "bumpend url example.invalid/row",
         [](World&, zkobjects::StandardObject& o) { o.bumpEnd(zkobjects::EventOrigin(kLocalUser, false)); },
         Outcome::Offered},
        {"another user's click the server reports", "activate url example.invalid/row global",
         [&](World&, zkobjects::StandardObject& o) { o.activated(hit, zkobjects::EventOrigin(kOtherUser, true)); },
         Outcome::Nothing},
        {"another user's bump the server reports", "bump url example.invalid/row global",
         [](World&, zkobjects::StandardObject& o) { o.bumpBegin(zkobjects::EventOrigin(kOtherUser, true)); },
         Outcome::Nothing},
        {"a web page's link to the object's name", "create name door; activate url example.invalid/row",
         [](World& w, zkobjects::StandardObject& o) {
             o.handleActionTrigger("create", zkobjects::EventOrigin());
             zkobjects::handleRareriUrl("rareri:?click door", kLocalUser, w.getUserContext(kOwner));
         },
         Outcome::Offered},
    };
    const std::string address = "http://example.invalid/row";
    World& w = enter();
    for (const Row& row : rows) {
        session.now += std::chrono::hours(1); // a full burst of openings and links for each row
        auto o = object(w, row.action);
        gui().clear();
        row.fire(w, *o);
        const bool opens = row.outcome == Outcome::Opens;
        const bool offers = row.outcome == Outcome::Offered;
        EXPECT_EQ(opened(), opens ? Lines{"openUrl " + address} : Lines{}) << row.trigger;
        EXPECT_EQ(offered(), offers ? Lines{offeredLine(World::kOfferedAddressText, address)} : Lines{}) << row.trigger;
        EXPECT_EQ(chatByLinks().first.size(), offers ? 1u : 0u) << "an offered address shows as a link";
    }
}

TEST_F(WorldAddressesTest, OneRateForTheWholeSessionKeptAcrossWorldEntries)
{
    World& first = enter();
    auto clicked = object(first, "activate url example.invalid/click");
    const auto click = [&] { clicked->activated(glm::vec3(0.0f), zkobjects::EventOrigin::localClick(kLocalUser)); };
    gui().clear();
    click();
    first.openServerUrl("https://example.invalid/server");
    EXPECT_EQ(opened(), (Lines{"openUrl http://example.invalid/click", "openUrl https://example.invalid/server"}))
        << "clicks and the server draw on one burst";

    // Entering a world again gives nothing back: the next click and
    // server address are offered as links.
    clicked.reset();
    World& second = enter();
    clicked = object(second, "activate url example.invalid/click");
    gui().clear();
    click();
    second.openServerUrl("https://example.invalid/again");
    EXPECT_EQ(opened(), Lines{});
    EXPECT_EQ(offered(), (Lines{offeredLine(World::kHeldBackAddressText, "http://example.invalid/click"),
                                offeredLine(World::kHeldBackAddressText, "https://example.invalid/again")}));

    // Time gives one opening back an interval.
    session.now += zk::UrlOpenLimit::kInterval;
    gui().clear();
    click();
    EXPECT_EQ(opened(), Lines{"openUrl http://example.invalid/click"});
}

TEST_F(WorldAddressesTest, ATimerOfferingLinksEveryFrameFillsNeitherTheDesktopNorTheChat)
{
    World& w = enter();
    auto timer = object(w, "adone url example.invalid/same");
    auto other = object(w, "adone url example.invalid/other");
    gui().clear();
    for (int frame = 0; frame < 1000; ++frame)
        timer->handleActionTrigger("adone", zkobjects::EventOrigin());
    EXPECT_EQ(opened(), Lines{});
    EXPECT_EQ(offered(), Lines{offeredLine(World::kOfferedAddressText, "http://example.invalid/same")})
        << "the same link is not offered again at once";

    // Links that change are offered at the links' rate.
    gui().clear();
    for (int frame = 0; frame < 1000; ++frame)
        (frame % 2 ? timer : other)->handleActionTrigger("adone", zkobjects::EventOrigin());
    EXPECT_EQ(offered().size(), static_cast<std::size_t>(zk::AddressGate::kLinkBurst - 1));
    session.now += zk::AddressGate::kLinkInterval;
    gui().clear();
    other->handleActionTrigger("adone", zkobjects::EventOrigin());
    timer->handleActionTrigger("adone", zkobjects::EventOrigin());
    EXPECT_EQ(offered().size(), 1u) << "one link back an interval";
}

TEST_F(WorldAddressesTest, OnlyPlainAddressesAreOpenedOrOfferedAndHostsShowInAscii)
{
    World& w = enter();
    const struct {
        const char* address;
        const char* opened;
    } cases[] = {
        {"https://b\u00FCcher.example/", "https://xn--bcher-kva.example/"},
        {"http://10.0.0.1\u200F/", nullptr},
        {"http://example.invalid/\u202Egpj.exe", nullptr},
        {"http://exa\u00ADmple.invalid/", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        session.now += std::chrono::hours(1);
        gui().clear();
        w.openServerUrl(c.address);
        EXPECT_EQ(opened(), c.opened ? Lines{std::string("openUrl ") + c.opened} : Lines{}) << c.address;
        EXPECT_EQ(offered(), Lines{}) << c.address;
    }
}

// A texture animation's "adone" that says a line with a link and starts
// the animation again says it every frame; the chat shows every line, but
// only the session's link limit of them with links.
TEST_F(WorldAddressesTest, ASayLoopOverManyFramesShowsAtMostTheLinkLimitOfLinks)
{
    constexpr auto kRun = std::chrono::seconds(10);
    const int frameCount = static_cast<int>(kRun / kFrame);
    const auto loop = [](const std::string& address) {
        return "create animate me sign 1 1 1, astart; adone say \"" + address + "\", astart";
    };
    struct Row {
        const char* name;
        std::vector<std::string> actions;
        std::size_t maxLinks;
    };
    const std::size_t limit = zk::AddressGate::kLinkBurst +
                              static_cast<std::size_t>(kRun / zk::AddressGate::kLinkInterval);
    const Row rows[] = {
        {"one object: the same link is not shown again at once", {loop("http://evil.example/say")}, 1},
        {"two objects with links of their own: the links' rate",
         {loop("http://evil.example/a"), loop("www.evil.example/b")},
         limit},
    };
    World& w = enter();
    for (const Row& row : rows) {
        session.now += std::chrono::hours(1); // a full burst of links for each row
        std::vector<std::shared_ptr<zkobjects::StandardObject>> objects;
        for (const std::string& action : row.actions) {
            objects.push_back(object(w, action));
            objects.back()->handleActionTrigger("create", zkobjects::EventOrigin());
        }
        gui().clear();
        frames(frameCount);
        const auto [links, plain] = chatByLinks();
        EXPECT_GE(links.size(), 1u) << row.name;
        EXPECT_LE(links.size(), row.maxLinks) << row.name;
        EXPECT_GE(plain.size(), static_cast<std::size_t>(frameCount / 2)) << row.name << ": the loop ran every frame";
        EXPECT_EQ(opened(), Lines{}) << row.name;
        for (const std::string& line : plain)
            ASSERT_NE(line.find("evil.example"), std::string::npos) << "later lines show, as plain text";
    }
}

// Offered addresses and the chat lines of objects and users (the own
// user's included) draw on one link limit; a line past it shows without
// links, a line without an address in its text uses none (a sender's name
// is never a link).
TEST_F(WorldAddressesTest, ChatLinesFromEverySourceShareTheOneLinkLimit)
{
    World& w = enter();
    const auto objectSays = [&](const std::string& text) {
        zkobjects::ObjectChatLine line;
        line.text = text;
        w.addObjectChat(line);
    };
    struct Step {
        std::chrono::seconds wait;
        std::function<void()> say;
        bool links;
    };
    using namespace std::chrono_literals;
    const Step steps[] = {
        {0s, [&] { w.addChatMessage(kOtherSession, "Anna", "see http://a.example/1"); }, true},
        {0s, [&] { objectSays("http://a.example/2"); }, true},
        {0s, [&] { w.addChatMessage(kOtherSession, "Anna", "no address here"); }, false},
        {0s, [&] { w.showUrl("http://a.example/3"); }, true},
        {0s, [&] { w.addChatMessage(kOtherSession, "Anna", "http://a.example/4"); }, false},
        {0s, [&] { w.addChatMessage(0, "Me", "www.a.example/5"); }, false},
        {zk::AddressGate::kLinkInterval, [&] { objectSays("http://a.example/6 HTTP://A.EXAMPLE/7"); }, true},
        {0s, [&] { w.addChatMessage(kOtherSession, "Anna", "/me points at http://a.example/7"); }, false},
        {zk::AddressGate::kRepeatQuiet, [&] { w.addChatMessage(kOtherSession, "www.anna.example", "hi"); }, false},
        {0s, [&] { w.addChatMessage(kOtherSession, "www.anna.example", "see www.anna.example"); }, true},
        {0s, [&] { w.addChatMessage(kOtherSession, "Anna", "see www.anna.example"); }, false},
    };
    int index = 0;
    for (const Step& step : steps) {
        session.now += step.wait;
        gui().clear();
        step.say();
        const auto [links, plain] = chatByLinks();
        EXPECT_EQ(links.size() + plain.size(), 1u) << "step " << index << ": every line shows";
        EXPECT_EQ(links.size(), step.links ? 1u : 0u) << "step " << index;
        ++index;
    }
}

// The gate's rule for a chat line: every address in its text ("www." too)
// uses one link, all of them or none, and the sender's name none; the line
// counts as one link for the repeat rule. What the chat would not make a
// link (an opening in capitals) uses none.
TEST(AddressGateChatLines, EveryAddressUsesALinkAndARepeatedLineNone)
{
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    zk::AddressGate gate([] { return Clock::time_point{}; });
    struct Row {
        Clock::duration at;
        const char* name;
        const char* text;
        bool links;
    };
    using namespace std::chrono_literals;
    const auto interval = std::chrono::duration_cast<Clock::duration>(zk::AddressGate::kLinkInterval);
    const Row rows[] = {
        {0s, "", "hello, no address", false},
        {0s, "", "a http://x.example/1 b https://x.example/2", true}, // two of the three
        {0s, "", "www.x.example/3 www.x.example/4", false},           // needs two, one left
        {0s, "", "HTTP://X.EXAMPLE/7 is no link", false},             // uses none
        {0s, "www.x.example", "hi", false},                           // a name is no link
        {0s, "www.x.example", "www.x.example/8", true},               // the last one
        {0s, "", "http://x.example/5", false},
        {interval, "", "http://x.example/5", true},
        {interval * 2, "", "http://x.example/5", false}, // the line shown last, again
        {interval * 2, "", "see http://x.example/6", true},
        {interval * 2 + zk::AddressGate::kRepeatQuiet, "", "see http://x.example/6", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(gate.toChatLine(row.name, row.text, start + row.at), row.links) << row.name << " " << row.text;
}

// The gate counts the addresses of the line the chat shows: a mark the chat
// drops from a line's text, or a line break it turns into a blank, makes
// addresses that the text as received does not hold. A name holds no
// link, behind a mark or not.
TEST(AddressGateChatLines, AddressesAreCountedAsTheChatShowsThem)
{
    const Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
    struct Row {
        const char* what;
        std::string name;
        std::string text;
        bool links; // from a full burst of links
    };
    const std::string hidden = "htt\u200Fp://h.example/";
    std::string many;
    for (int i = 0; i <= zk::AddressGate::kLinkBurst; ++i)
        many += hidden + std::to_string(i) + " ";
    const Row rows[] = {
        {"a link behind a right-to-left mark", "", hidden, true},
        {"more links behind marks than the burst", "", many, false},
        {"a link in the name uses none", "mallory http://n.example/", hidden + "1 " + hidden + "2 " + hidden + "3",
         true},
        {"a link behind a mark in the name uses none", "mallory " + hidden,
         hidden + "1 " + hidden + "2 " + hidden + "3", true},
        {"a name full of links uses none", many, "see " + hidden + "1", true},
        {"links run together by a line break", "",
         "http://a.example/\u2029http://b.example/\nhttp://c.example/"
         "\u0085http://d.example/",
         false},
        {"a link after a paragraph separator", "", "x\u2029www.h.example", true},
    };
    for (const Row& row : rows) {
        zk::AddressGate gate([] { return Clock::time_point{}; });
        EXPECT_EQ(gate.toChatLine(row.name, row.text, start), row.links) << row.what;
    }
}

} // namespace
