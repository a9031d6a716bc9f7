// The link, teleport and object-state commands: what reaches the world
// (addresses, chat lines, teleports, the avatar's move, the camera) and
// what changes on the objects (range, solidity, names), under the
// dispatcher's rules for "create" and other users' events.

#include <glm/gtc/constants.hpp>

#include "engine/camera/CameraProjection.h"
#include "objects/ObjectCamera.h"
#include "objects/StandardObjectServices.h"
#include "tests/objects/commands/CommandTestSupport.h"

namespace {

using namespace commands_test;
using zkobjects::ActionInterpreter;
using zkobjects::EventOrigin;
using zkobjects::StandardObject;

struct Case {
    const char* action;
    Lines events;
};

class StateCommandsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        world.viewPosition = glm::dvec3(100.0, 10.175, 200.0);
    }
    void TearDown() override { ActionInterpreter::setDisableCameraCommand(false); }

    void runEvents(const std::vector<Case>& cases, const std::string& trigger = "activate",
                   EventOrigin origin = EventOrigin(kOwner, false))
    {
        for (const Case& c : cases) {
            world.takeEvents();
            run(trigger + " " + c.action, trigger, origin);
            world.runRenderTasks();
            EXPECT_EQ(world.takeEvents(), c.events) << trigger << " " << c.action;
        }
    }

    int resultOf(const std::string& name, const std::string& arguments, EventOrigin origin = EventOrigin(kOwner, false))
    {
        zkobjects::ActionContext context;
        context.origin = origin;
        context.object = object;
        context.ownerId = kOwner;
        context.userContext = world.getUserContext(kOwner);
        const zk::ActionArgumentParser parser(arguments);
        return world.services()->actionInterpreter().handleCommand("activate", name, arguments, context, parser);
    }

    std::vector<std::string> registered(const std::string& name)
    {
        std::vector<std::string> names;
        zk::UserContext* context = world.getUserContext(kOwner);
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        const auto [first, last] = context->getNamedObjects(name);
        for (auto it = first; it != last; ++it)
            names.push_back(it->second->name());
        return names;
    }

    std::size_t registeredCount(const std::string& name) { return registered(name).size(); }
};

TEST_F(StateCommandsTest, Url)
{
    // The user's own click on the object opens the address.
    const EventOrigin click = EventOrigin::localClick(kOwner);
    runEvents(
        {
            {"url example.com", {"url http://example.com"}},
            {"url https://example.com/a?b=c", {"url https://example.com/a?b=c"}},
            {"url http://example.com", {"url http://example.com"}},
            {"url HTTPS://example.com", {"url http://HTTPS://example.com"}}, // the test is case-sensitive
            {"url a.b target=new", {"url http://a.b"}},
            {"url a.b c.d target=new", {"url http://c.d"}},
            {"url target=new", {"url http://target=new"}},
            // Nothing to open: the desktop is not asked.
            {"url", {}},
            {"url    ", {}},
            // "global" is a flag, not the address.
            {"url a.b global", {"url http://a.b"}},
            // An address that reads as another one is neither opened nor offered;
            // a host in another script opens in its ASCII form.
            {"url 10.0.0.1\u200F/", {}},
            {"url a.b/\u202Egpj.exe", {}},
            {"url b\u00FCcher.example", {"url http://xn--bcher-kva.example"}},
        },
        "activate", click);
    // Never opened without that click: another trigger and an activation
    // no click made (a web page's link to the object) only offer the
    // address as a link; "create" and another user's event, even with
    // "global", neither open nor show it.
    runEvents({{"url example.com", {"link http://example.com"}}}, "bump");
    runEvents({{"url example.com", {"link http://example.com"}}}, "adone");
    runEvents({{"url example.com", {"link http://example.com"}}}, "activate");
    runEvents({{"url example.com", {}}}, "create");
    runEvents({{"url example.com global", {}}}, "activate", EventOrigin(3, true));
    runEvents({{"url example.com", {}}}, "activate", EventOrigin(3, true)); // not global: not run at all
}

TEST_F(StateCommandsTest, TeleportXyz)
{
    struct MoveCase {
        const char* action;
        glm::vec3 feet;
        float yaw;
    };
    const MoveCase cases[] = {
        {"teleportxyz 10 0 5", {10, 0, 5}, 0},
        {"teleportxyz", {0, 0, 0}, 0},
        {"teleportxyz 1 2 3 90", {1, 2, 3}, 90},
        {"teleportxyz 1 x 3 90", {1, 0, 0}, 0},
    };
    for (const MoveCase& c : cases) {
        world.warpedTo = glm::vec3(-1);
        world.takeEvents();
        run(std::string("activate ") + c.action);
        EXPECT_EQ(world.takeEvents(), Lines({"history"})) << c.action;
        EXPECT_EQ(world.warpedTo, c.feet) << c.action;
        EXPECT_EQ(world.viewYaw, c.yaw) << c.action;
    }
}

TEST_F(StateCommandsTest, TeleportAndWarp)
{
    struct MoveCase {
        const char* action;
        Lines events;
        glm::vec3 feet; // (-1, -1, -1): the avatar did not move
        float yaw;
        zk::Altitude altitude; // of a move within this world
    };
    const glm::vec3 stayed(-1.0f);
    constexpr zk::Altitude given = zk::Altitude::Given;
    constexpr zk::Altitude missing = zk::Altitude::Missing;
    const MoveCase cases[] = {
        // Another world: at the session's next update.
        {"teleport Gallery", {"history", "teleport Gallery"}, stayed, 0, given},
        {"teleport Gallery 10n 20w 5a 90", {"history", "teleport Gallery 20 5 10 0 90"}, stayed, 0, given},
        {"teleportx Gallery 10n 20w", {"history", "teleport Gallery 20 0 10 0 180 no altitude"}, stayed, 0, given},
        // This world: absolute places turn the yaw round, relative ones keep
        // it; a place without an altitude goes on the ground.
        {"teleport 10n 20w 5a 90", {"history"}, {20, 5, 10}, 90, given},
        {"teleport 10s 20e", {"history"}, {-20, 0, -10}, 180, missing},
        {"teleport 3 4 2a 45", {"history"}, {104, 12, 203}, 45, given},
        {"teleport 3 4", {"history"}, {104, 10, 203}, 0, missing},
        {"teleport", {}, stayed, 0, given},
        // warp never changes the world and keeps no history.
        {"warp Gallery 10n 20w 5a 90", {}, {20, 5, 10}, 90, given},
        {"warp 3 4 2a 45", {}, {104, 12, 203}, 45, given},
        {"warp 10n 20w", {}, {20, 0, 10}, 180, missing},
        {"warp Gallery", {}, stayed, 0, given},
    };
    for (const MoveCase& c : cases) {
        world.warpedTo = stayed;
        world.warpedAltitude = given;
        world.viewYaw = 0;
        world.takeEvents();
        run(std::string("activate ") + c.action);
        EXPECT_EQ(world.takeEvents(), c.events) << c.action;
        EXPECT_NEAR(world.warpedTo.x, c.feet.x, 1e-4f) << c.action;
        EXPECT_NEAR(world.warpedTo.y, c.feet.y, 1e-4f) << c.action;
        EXPECT_NEAR(world.warpedTo.z, c.feet.z, 1e-4f) << c.action;
        EXPECT_EQ(world.viewYaw, c.yaw) << c.action;
        EXPECT_EQ(world.warpedAltitude, c.altitude) << c.action;
    }
}

TEST_F(StateCommandsTest, TeleportsAreRefusedInCreateAndForOthers)
{
    for (const char* name : {"teleportxyz", "teleport", "teleportx", "warp"}) {
        EXPECT_EQ(resultOf(name, "1 2 3 global", EventOrigin(3, true)), zkobjects::ACTION_REFUSED_REMOTE) << name;
        world.warpedTo = glm::vec3(-1);
        run(std::string("create ") + name + " 1n 2w", "create");
        EXPECT_EQ(world.warpedTo, glm::vec3(-1)) << name;
    }
    EXPECT_EQ(world.takeEvents(), Lines());
}

TEST_F(StateCommandsTest, Visible)
{
    struct VisibleCase {
        const char* action;
        float range;
    };
    const VisibleCase cases[] = {
        {"visible no", 0},
        {"visible", 1e6f},
        {"visible yes", 1e6f},
        {"visible off", 0},
        {"visible on no", 0},
        {"visible no on", 0},
        {"visible yes 0", 0}, // "0" decides last
        {"visible no 1", 1e6f},
        {"visible no radius=50", 25},
        {"visible yes radius=50", 1e6f},
        {"visible no radius=1e9", 1e6f},
    };
    for (const VisibleCase& c : cases) {
        object = makeObject();
        run(std::string("activate ") + c.action);
        EXPECT_FLOAT_EQ(object->visibilityRange(), c.range) << c.action;
    }
}

TEST_F(StateCommandsTest, VisibleAndSolidByName)
{
    auto door = makeObject();
    registerName(door, "door");
    const bool solidBefore = object->solid();
    run("activate visible door no");
    EXPECT_FLOAT_EQ(door->visibilityRange(), 0.0f);
    EXPECT_FLOAT_EQ(object->visibilityRange(), 1e6f);
    run("activate visible yes name=door");
    EXPECT_FLOAT_EQ(door->visibilityRange(), 1e6f);
    run("activate solid door off");
    EXPECT_FALSE(door->solid());
    EXPECT_EQ(object->solid(), solidBefore);
    run("activate solid 0"); // "0" is not a name: the object itself, made solid
    EXPECT_TRUE(object->solid());
}

TEST_F(StateCommandsTest, HiddenObjectsKeepTheirRangeInTheScene)
{
    zk::Scene scene;
    object->addToScene(&scene);
    run("activate visible no radius=20");
    EXPECT_FLOAT_EQ(object->visibilityRange(), 4.0f);
}

TEST_F(StateCommandsTest, Solid)
{
    struct SolidCase {
        const char* action;
        bool solid;
    };
    const SolidCase cases[] = {
        {"solid", true},       {"solid 0", true},        {"solid no", false}, {"solid off", false},
        {"solid on no", true}, {"solid yes off", false}, {"solid 1", true},
    };
    for (const SolidCase& c : cases) {
        object = makeObject();
        run(std::string("activate ") + c.action);
        EXPECT_EQ(object->solid(), c.solid) << c.action;
    }
}

class CountingTagHandler : public zk::ITagHandler {
public:
    void run(bool on) override { calls.push_back(on); }
    std::vector<bool> calls;
};

TEST_F(StateCommandsTest, TagSwitchesTheOwnersHandlers)
{
    CountingTagHandler fire;
    CountingTagHandler strangers;
    world.getUserContext(kOwner)->addTagHandler("fire", &fire);
    world.getUserContext(kOwner + 1)->addTagHandler("fire", &strangers);
    for (const char* action : {"tag fire", "tag fire off", "tag fire no", "tag fire no on", "tag fire on no"})
        run(std::string("activate ") + action);
    EXPECT_EQ(fire.calls, std::vector<bool>({true, false, false, true, true})); // on/off decides last
    EXPECT_TRUE(strangers.calls.empty());
    world.getUserContext(kOwner)->removeTagHandler("fire", &fire);
    world.getUserContext(kOwner + 1)->removeTagHandler("fire", &strangers);
}

TEST_F(StateCommandsTest, Say)
{
    const std::string colour = "|71,163,255";
    runEvents({
        {"say \"Guide:\twelcome\"", {"chat Guide|welcome" + colour + " named"}},
        {"say \"hello there\"", {"chat |hello there" + colour}},
        {"say \"Guide: welcome\"", {"chat |Guide: welcome" + colour}}, // a blank does not split
        {"say \":\t\"", {}},
        {"say \"\"", {}},
        {"say", {}},
        {"say hello", {}}, // no quoted text
        {"say text=hi \"quoted\"", {"chat |hi" + colour}},
        {"say \"a, b; c\"", {"chat |a, b; c" + colour}},
        // An object's text stays one line: it cannot start a line of its own;
        // a break in its sender's name shows as a mark.
        {"say \"welcome\nSystem:\tyou are banned\"", {"chat welcome<U+000A>System|you are banned" + colour + " named"}},
        {"say \"System\r\n:\tx\"", {"chat System<U+000D><U+000A>|x" + colour + " named"}},
        {"say \"welcome\u2028System:\tyou are banned\"",
         {"chat welcome<U+2028>System|you are banned" + colour + " named"}},
        {"say \"Guide:\thi\u2029System:\tyou are banned\"",
         {"chat Guide|hi System: you are banned" + colour + " named"}},
        {"say \"hi\u0085System:\tbye\u0085Guide:\tx\"", {"chat hi<U+0085>System|bye Guide: x" + colour + " named"}},
        {"say \"a\u2028\u2029\u0085b\"", {"chat |a   b" + colour}},
    });
}

TEST_F(StateCommandsTest, NameRegistersAndRenames)
{
    EXPECT_EQ(resultOf("name", ""), zkobjects::ACTION_NOT_DONE);
    EXPECT_EQ(object->name(), "");
    run("activate name door");
    EXPECT_EQ(object->name(), "door");
    EXPECT_EQ(registeredCount("door"), 1u);
    run("activate name gate");
    EXPECT_EQ(registeredCount("door"), 0u);
    EXPECT_EQ(registered("gate"), Lines({"gate"}));
}

TEST_F(StateCommandsTest, NameRenamesEveryObjectOfAName)
{
    auto a = makeObject();
    auto b = makeObject();
    auto c = makeObject();
    registerName(a, "door");
    registerName(b, "door");
    registerName(c, "door");
    // Re-registering under the same name while the registry is being read.
    run("activate name door name=door");
    EXPECT_EQ(registered("door"), Lines({"door", "door", "door"}));
    run("activate name gate name=door");
    EXPECT_EQ(registeredCount("door"), 0u);
    EXPECT_EQ(registered("gate"), Lines({"gate", "gate", "gate"}));
    // The first word is the new name whatever it is; "name=" names the targets.
    run("activate name name=gate");
    EXPECT_EQ(registeredCount("gate"), 0u);
    EXPECT_EQ(registered("name=gate"), Lines({"name=gate", "name=gate", "name=gate"}));
    EXPECT_EQ(object->name(), "");
}

TEST_F(StateCommandsTest, DestroyedObjectsLeaveTheRegistry)
{
    {
        auto named = makeObject();
        runOn(named, "activate name door");
        EXPECT_EQ(registeredCount("door"), 1u);
    }
    EXPECT_EQ(registeredCount("door"), 0u);
    run("activate color red name=door");
}

TEST_F(StateCommandsTest, Camera)
{
    auto tower = makeObject();
    registerName(tower, "tower");
    world.avatar = makeObject(1);
    struct CameraCase {
        const char* action;
        int result;
        int mode;                             // the camera mode afterwards
        std::shared_ptr<StandardObject> from; // the custom camera's viewpoint (null: none made)
        double customFov;
    };
    const double quarter = zk::engine::PerspectiveProjection::kDefaultFov;
    const std::vector<CameraCase> cases = {
        {"camera location=chase", 0, 1, nullptr, quarter},
        {"camera location=front", 0, 2, nullptr, quarter},
        {"camera location=first_person", 0, 0, nullptr, quarter},
        {"camera fov=171", 1, 0, nullptr, quarter},
        {"camera location=user target=user", 0, 0, nullptr, quarter},
        {"camera location=nobody", 0, 0, nullptr, quarter},
        {"camera", 0, 3, object, quarter},
        {"camera target=user", 0, 3, object, quarter},
        {"camera location=tower target=user fov=60", 0, 3, tower, glm::pi<double>() / 3},
        {"camera location=user target=tower", 0, 3, world.avatar, quarter},
    };
    for (const CameraCase& c : cases) {
        world.cameraMode = 0;
        world.customCamera.reset();
        world.customProjection.setFov(quarter);
        const std::string action = c.action;
        const std::size_t blank = action.find(' ');
        const std::string arguments = blank == std::string::npos ? std::string() : action.substr(blank + 1);
        EXPECT_EQ(resultOf("camera", arguments), c.result) << c.action;
        world.runRenderTasks();
        EXPECT_EQ(world.cameraMode, c.mode) << c.action;
        EXPECT_NEAR(world.customProjection.getFov(), c.customFov, 1e-9) << c.action;
        auto* camera = dynamic_cast<zkobjects::ObjectCamera*>(world.customCamera.get());
        EXPECT_EQ(camera != nullptr, c.from != nullptr) << c.action;
        if (camera && c.from) {
            EXPECT_EQ(camera->getPosition(), zkobjects::ObjectCamera::eyePoint(*c.from)) << c.action;
            EXPECT_EQ(camera->getProjection(), c.customFov != quarter
                                                   ? static_cast<zk::engine::CameraProjection*>(&world.customProjection)
                                                   : &world.defaultProjection)
                << c.action;
        }
    }
    ActionInterpreter::setDisableCameraCommand(true);
    EXPECT_EQ(resultOf("camera", "location=chase"), zkobjects::ACTION_NOT_DONE);
}

TEST_F(StateCommandsTest, Lock)
{
    struct LockCase {
        const char* arguments;
        int causer;
        int result;
    };
    const int stop = zkobjects::ACTION_STOP;
    const LockCase cases[] = {
        {"", kOwner, 0},
        {"", 3, stop},
        {"owners=3:7", 3, 0},
        {"owners=3:7", 7, 0},
        {"owners=3:7", 5, stop},
        {"owners=3::::9", 9, 0},
        {"owners=:", kOwner, stop}, // no piece at all
        {"owners=x", 0, 0},         // a piece that is not a number reads as 0
        {"owners=x", kOwner, stop},
        {"owners=12abc", 12, 0},
    };
    for (const LockCase& c : cases)
        EXPECT_EQ(resultOf("lock", c.arguments, EventOrigin(c.causer, false)), c.result)
            << "lock " << c.arguments << " by " << c.causer;
}

TEST_F(StateCommandsTest, LockGuardsTheRestOfItsStatement)
{
    // Another user's click: the lock runs without "global", and stops the
    // colour; the next statement still runs.
    EXPECT_EQ(run("activate lock, color red global; activate color blue global", "activate", EventOrigin(3, true)),
              Lines({"color 0 0 255 255 @"}));
    EXPECT_EQ(run("activate lock owners=3, color red global", "activate", EventOrigin(3, true)),
              Lines({"color 255 0 0 255 @"}));
}

TEST_F(StateCommandsTest, MakeConvexRebuildsTheBody)
{
    btRigidBody* before = object->getCollisionObject();
    run("activate makeconvex");
    EXPECT_NE(object->getCollisionObject(), nullptr);
    EXPECT_NE(object->getCollisionObject(), before);
}

} // namespace
