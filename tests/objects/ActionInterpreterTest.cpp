// Action texts through the interpreter: which commands reach which handler
// with which arguments, under the language's rules, and what goes to the
// mesh. Handlers are recording stand-ins registered in the handler table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/ActionInterpreter.h"
#include "tests/objects/ObjectTestSupport.h"

namespace {

using namespace zkobjects;
using objects_test::FakeWorld;
using objects_test::RecordingMesh;
using Lines = std::vector<std::string>;

// Feeds action texts to the interpreter of a FakeWorld and compares what comes out with tables.
// SetUp() puts one recording lambda into each command's slot and a recording mesh into the object;
// run() empties both records, runs a text for one trigger and returns the activatable answer,
// after which handled and meshCommands() hold that run's results. The lambda's return value steers
// the interpreter too: a refused lock ends its statement. Further tests call handleCommand()
// directly, use an interpreter without handlers, and check the static helpers and the look-up of
// named objects.
class ActionInterpreterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        object = world.makeStandardObject();
        // The record is shared between the mesh and the fixture, because the object owns the mesh
        // once it is moved in and the test still has to read the calls.
        auto mesh = std::make_unique<RecordingMesh>(meshCalls);
        object->setMesh(std::move(mesh));
        ActionInterpreter& interpreter = world.services()->actionInterpreter();
        for (std::size_t i = 0; i < kActionCommandCount; ++i) {
            interpreter.setHandler(static_cast<ActionCommand>(i),
                                   [this](ActionInterpreter&, const ActionCommandCall& call) {
                                       // The recorded form is trigger:name|arguments, so "create
                                       // color red name=door" becomes "create:color|red
                                       // name=door|target=door". The target part is left out when
                                       // no target name was given.
                                       std::string line = call.trigger + ":" + call.name + "|" + call.arguments;
                                       if (!call.targetName.empty())
                                           line += "|target=" + call.targetName;
                                       handled.push_back(line);
                                       // Makes a stop reachable from an action text. "activate
                                       // lock refuse, color red" records only the lock, while
                                       // "activate lock refuse; activate color red" records both:
                                       // the stop ends the statement, not the whole text.
                                       if (call.name == "lock" && call.arguments.find("refuse") != std::string::npos)
                                           return int(ACTION_STOP);
                                       if (call.name == "name")
                                           return int(ACTION_NOT_DONE);
                                       return int(ACTION_DONE);
                                   });
        }
    }

    // Runs the text for a trigger; returns the handler lines and the mesh
    // commands, and the activatable answer.
    bool run(const std::string& action, const std::string& trigger, EventOrigin origin = EventOrigin())
    {
        // Both records are emptied first, so a table row never sees the lines of the row before
        // it.
        handled.clear();
        meshCalls->calls.clear();
        ActionContext context;
        context.origin = origin;
        context.object = object;
        context.userContext = world.getUserContext(0);
        return world.services()->actionInterpreter().runAction(action, trigger, context);
    }

    Lines meshCommands() const
    {
        Lines lines;
        for (const std::string& call : meshCalls->calls) {
            // rfind with position 0 can match only at the start, which makes it a prefix test. The
            // prefix with its blank is 12 characters long, so substr(12) leaves for example
            // "frobnicate|1 2".
            if (call.rfind("meshCommand ", 0) == 0)
                lines.push_back(call.substr(12));
        }
        return lines;
    }

    // Declared before the object so that it is destroyed after it: the object was made from this
    // world's services.
    FakeWorld world;
    std::shared_ptr<RecordingMesh::Shared> meshCalls = std::make_shared<RecordingMesh::Shared>();
    std::shared_ptr<StandardObject> object;
    Lines handled;
};

struct RunCase {
    const char* action;
    const char* trigger;
    bool remote;
    Lines handled;
    // Expected command|arguments lines for commands that went to the mesh and not to a handler.
    Lines mesh;
    // Expected answer of runAction(). It depends on the text and not on the trigger being run:
    // "activate sound bell" run for create records nothing and still answers true.
    bool activatable;
};

TEST_F(ActionInterpreterTest, StatementsCommandsAndRules)
{
    // Trigger and command names ignore case, arguments keep theirs. Quotes protect commas and
    // semicolons. A tab does not separate words, so "color\tred" is one unknown name and goes to
    // the mesh, as do the empty commands around stray commas. One blank after the command name is
    // dropped, a second stays in the arguments. For a remote event, move needs the word global but
    // lock does not, and url and teleport are refused even with it.
    const RunCase cases[] = {
        {"create color red", "create", false, {"create:color|red"}, {}, false},
        {"Create COLOR Red", "create", false, {"create:color|Red"}, {}, false},
        {"activate", "activate", false, {}, {}, false},
        {"activate sound bell", "create", false, {}, {}, true},
        {"create color red; create sign hi", "create", false, {"create:color|red", "create:sign|hi"}, {}, false},
        {"activate say \"a, b; c\"", "activate", false, {"activate:say|\"a, b; c\""}, {}, true},
        {"create color\tred", "create", false, {}, {"color\tred|"}, false},
        {"activate move 0 1 0 global", "activate", true, {"activate:move|0 1 0 global"}, {}, true},
        {"activate move 0 1 0", "activate", true, {}, {}, true},
        {"activate lock owners=5", "activate", true, {"activate:lock|owners=5"}, {}, true},
        {"create url x.com, teleport w, warp 1 2, teleportxyz 1 2 3, color red",
         "create",
         false,
         {"create:color|red"},
         {},
         false},
        {"activate url x.com, teleport w", "activate", false, {"activate:url|x.com", "activate:teleport|w"}, {}, true},
        {"activate teleport w global, url x.com global, color red global",
         "activate",
         true,
         {"activate:color|red global"},
         {},
         true},
        {"activate lock refuse, color red", "activate", false, {"activate:lock|refuse"}, {}, true},
        {"activate lock refuse; activate color red",
         "activate",
         false,
         {"activate:lock|refuse", "activate:color|red"},
         {},
         true},
        {"create frobnicate 1 2", "create", false, {}, {"frobnicate|1 2"}, false},
        {"create frobnicate name=door", "create", false, {}, {}, false},
        {"create color red name=door", "create", false, {"create:color|red name=door|target=door"}, {}, false},
        {"  create   texture  stone  ,  sign \"x\"  ",
         "create",
         false,
         {"create:texture| stone", "create:sign|\"x\""},
         {},
         false},
        {"bump sound s; bumpend sound t", "bumpend", false, {"bumpend:sound|t"}, {}, false},
        {";;create color red;", "create", false, {"create:color|red"}, {}, false},
        {"create teleportxyz 1 2 3", "activate", false, {}, {}, false},
        {"create ,color red,", "create", false, {"create:color|red"}, {"|", "|"}, false},
        {"activate dynamictest x, noise n",
         "activate",
         false,
         {"activate:dynamictest|x", "activate:noise|n"},
         {},
         true},
    };
    for (const RunCase& c : cases) {
        // Only the remote flag varies between the rows; the first argument stays the same
        // throughout.
        const bool activatable = run(c.action, c.trigger, EventOrigin(7, c.remote));
        EXPECT_EQ(handled, c.handled) << "'" << c.action << "' on " << c.trigger;
        EXPECT_EQ(meshCommands(), c.mesh) << "'" << c.action << "' on " << c.trigger;
        EXPECT_EQ(activatable, c.activatable) << "'" << c.action << "'";
    }
}

// One command already split into name and arguments, with the code handleCommand() must return for
// it.
struct ResultCase {
    const char* trigger;
    const char* name;
    const char* arguments;
    bool remote;
    int result;
};

TEST_F(ActionInterpreterTest, ResultCodes)
{
    // The rows also fix the order of the checks. A remote "url x.com" is refused for the missing
    // global, and only with global is it refused for its trigger; likewise a remote "nosuch" is
    // reported as unknown only once global is there. Codes from a handler, such as the lock's
    // stop, come back unchanged.
    const ResultCase cases[] = {
        {"activate", "url", "x.com", false, ACTION_DONE},
        {"create", "url", "x.com", false, ACTION_REFUSED_TRIGGER},
        {"activate", "url", "x.com global", true, ACTION_REFUSED_TRIGGER},
        {"activate", "url", "x.com", true, ACTION_REFUSED_NOT_GLOBAL},
        {"create", "teleport", "w", false, ACTION_REFUSED_TRIGGER},
        {"activate", "warp", "1 2 global", true, ACTION_REFUSED_REMOTE},
        {"activate", "teleportx", "w", false, ACTION_DONE},
        {"activate", "name", "door", false, ACTION_NOT_DONE},
        {"activate", "color", "red", false, ACTION_DONE},
        {"activate", "lock", "refuse", true, ACTION_STOP},
        {"activate", "nosuch", "", false, ACTION_UNKNOWN},
        {"activate", "nosuch", "", true, ACTION_REFUSED_NOT_GLOBAL},
        {"activate", "nosuch", "global", true, ACTION_UNKNOWN},
    };
    for (const ResultCase& c : cases) {
        ActionContext context;
        context.origin = EventOrigin(3, c.remote);
        context.object = object;
        // handleCommand() takes the arguments both as text and parsed, so the two must be made
        // from the same string.
        const zk::ActionArgumentParser parser(c.arguments);
        EXPECT_EQ(world.services()->actionInterpreter().handleCommand(c.trigger, c.name, c.arguments, context, parser),
                  c.result)
            << c.trigger << " " << c.name << " " << c.arguments << (c.remote ? " remote" : "");
    }
}

TEST_F(ActionInterpreterTest, CommandsWithoutHandlersCountAsDone)
{
    // A separate interpreter on the same services: the handlers set in SetUp() belong to the
    // world's own one, so this table is empty.
    ActionInterpreter bare(world.services());
    ActionContext context;
    context.object = object;
    const zk::ActionArgumentParser parser("x");
    EXPECT_FALSE(bare.hasHandler(ActionCommand::Color));
    EXPECT_EQ(bare.handleCommand("create", "color", "x", context, parser), ACTION_DONE);
    // The same command gives ACTION_NOT_DONE in ResultCodes, where the recording handler chooses
    // that value; without a handler the result is ACTION_DONE.
    EXPECT_EQ(bare.handleCommand("create", "name", "x", context, parser), ACTION_DONE);
    EXPECT_EQ(ActionInterpreter::commandForName("teleportxyz"), ActionCommand::TeleportXyz);
    EXPECT_EQ(ActionInterpreter::commandForName("material"), ActionCommand::Material);
    // Count doubles as the answer for an unknown name. The look-up itself is case-sensitive, so
    // callers must pass lower case; in an action text "COLOR" reaches the handler as "color".
    EXPECT_EQ(ActionInterpreter::commandForName("Color"), ActionCommand::Count);
}

// A lone value word is not taken for a name, whereas "door no" gives door. Value words are matched
// in lower case only, so "No" counts as a name.
TEST(ActionInterpreterStatic, NameForBooleanAction)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},  {"no", ""}, {"yes", ""},         {"on", ""},   {"off", ""},
        {"1", ""}, {"0", ""},  {"door no", "door"}, {"No", "No"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ActionInterpreter::getNameForBooleanAction(zk::ActionArgumentParser(text)), expected) << text;
}

struct UrlCase {
    const char* name;
    const char* expected;
    // Expected flag: true when the result is to be looked up under the object path, false for a
    // full address or a refused one.
    bool objectPath;
};

TEST(ActionInterpreterStatic, ProcessUrl)
{
    const UrlCase cases[] = {
        {"stone", "stone.jpg", true},
        {"stone.png", "stone.png", true},
        {"textures/stone", "textures/stone.jpg", true},
        {"x.y/a.jpg", "http://x.y/a.jpg", false},
        {"http://x.y/a.jpg", "http://x.y/a.jpg", false},
        {"HTTPS://x.y/a", "HTTPS://x.y/a", false},
        {"file://nodot", "file://nodot.jpg", true},
        {"file:///etc/passwd.txt", "", false},
        {"ftp://x.y/a.jpg", "", false},
        {"gopher://x.y/a", "", false},
        {"httpx://x.y/a", "", false},
        {"a.b/http://c.d", "", false},
    };
    for (const UrlCase& c : cases) {
        // Starts at the opposite of the expected value, so a row passes only if processUrl()
        // writes the flag, also for a refused name.
        bool objectPath = !c.objectPath;
        EXPECT_EQ(processUrl(c.name, "jpg", &objectPath), c.expected) << c.name;
        EXPECT_EQ(objectPath, c.objectPath) << c.name;
    }
    bool objectPath = false;
    EXPECT_EQ(processUrl("stone", "", &objectPath), "stone");
}

TEST_F(ActionInterpreterTest, NamedObjectsSkipObjectsBeingDestroyed)
{
    zk::UserContext* context = world.getUserContext(0);
    auto other = world.makeStandardObject();
    {
        // The registry is changed under its mutex; the block releases it before the look-ups that
        // follow.
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        context->addNamedObject("door", object.get());
        context->addNamedObject("door", other.get());
        context->addNamedObject("gate", other.get());
    }
    // One name can stand for several objects, returned in the order they were added and as shared
    // pointers, which keep them alive for the caller.
    EXPECT_EQ(getNamedObjects(context, "door"), (std::vector<std::shared_ptr<StandardObject>>{object, other}));
    EXPECT_TRUE(getNamedObjects(context, "Door").empty());
    EXPECT_TRUE(getNamedObjects(nullptr, "door").empty());

    // An object whose last reference is gone is still registered until its
    // destructor reaches the registry: a look-up in that window skips it.
    struct ProbeObject : StandardObject {
        ProbeObject(StandardObjectServices* services, zk::UserContext* context, std::size_t* found)
            : StandardObject(services), context_(context), found_(found)
        {
        }
        // A derived destructor body runs before the base class destructor. At this point no shared
        // reference is left, but the base has not yet removed the entry, which is exactly the
        // window to test.
        ~ProbeObject() override { *found_ = getNamedObjects(context_, "gate").size(); }
        zk::UserContext* context_;
        std::size_t* found_;
    };
    // A value no look-up here can give, so it would show if the destructor had not run. The count
    // lives outside the object because it is read after the object is gone.
    std::size_t found = 99;
    auto dying = std::make_shared<ProbeObject>(world.services(), context, &found);
    dying->setName("gate");
    {
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        context->addNamedObject("gate", dying.get());
    }
    EXPECT_EQ(getNamedObjects(context, "gate").size(), 2u);
    dying.reset();
    // Only the other object is found: the dying one is still registered but can no longer be
    // turned into a shared pointer.
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(getNamedObjects(context, "gate").size(), 1u) << "the destructor took it out";
}

} // namespace
