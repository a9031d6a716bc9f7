// The colour and material commands on a standard object: action text in,
// mesh setter calls and the object's transparency out.

#include "tests/objects/commands/CommandTestSupport.h"

namespace {

using namespace commands_test;
using zkobjects::ActionInterpreter;

// Each row pairs an action text with the mesh calls it must cause and the transparency the object
// must report afterwards. The tests put "activate " in front of the text, run it through the
// world's interpreter and compare the lines the mesh logged during that run. An empty calls list
// means the command must not touch the mesh at all. CommandsTable alone checks transparent; the
// material test fills it in without reading it.
struct Case {
    const char* action;
    Lines calls;
    bool transparent;
};

class ColourCommandsTest : public CommandTest {
protected:
    // The preference is static and outlives the fixture, so a test that turns it on would
    // otherwise change the last row of CommandsTable.
    void TearDown() override { ActionInterpreter::setAllowMaterialCommand(false); }
};

TEST_F(ColourCommandsTest, CommandsTable)
{
    // The text after "@" is the selector, empty when no tag is given. In "color ff000080" the last
    // pair is alpha, 0x80 = 128, and being below 255 it makes the object transparent. In "specular
    // tag=1 0.5" the option takes the first position, so the intensity stays 1 and 0.5 is read as
    // the shininess.
    const Case cases[] = {
        {"color red", {"color 255 0 0 255 @"}, false},
        {"color ff8000", {"color 255 128 0 255 @"}, false},
        {"color #00ff00", {"color 0 255 0 255 @"}, false},
        {"color tint blue", {"color 0 0 255 255 tint @"}, false},
        {"color tint", {}, false},      // "tint" alone is the colour text
        {"color tag=3 red", {}, false}, // an option before the colour
        {"color nosuchcolour", {}, false},
        {"color", {}, false},
        {"color Red", {}, false}, // names are case-sensitive
        {"color red tag=3", {"color 255 0 0 255 @3"}, false},
        {"color red tint", {"color 255 0 0 255 @"}, false}, // tint only as the first word
        {"color ff000080", {"color 255 0 0 128 @"}, true},
        {"opacity", {"opacity 1 @"}, false},
        {"opacity 0.5 tag=2", {"opacity 0.5 @2"}, true},
        {"opacity 7", {"opacity 1 @"}, false}, // kept within 0..1
        {"opacity -3", {"opacity 0 @"}, true},
        {"opacity abc", {"opacity 1 @"}, false},
        {"specular", {"specular 1 30 @"}, false},
        {"specular 0.5", {"specular 0.5 30 @"}, false},
        {"specular 0.5 12 alpha tag=4", {"specular 0.5 12 alpha @4"}, false},
        {"specular 0.5 12 alpha noalpha", {"specular 0.5 12 @"}, false},
        {"specular tag=1 0.5", {"specular 1 0.5 @1"}, false}, // positions count options
        {"diffuse 0.25", {"diffuse 0.25 @"}, false},
        {"diffuse", {"diffuse 1 @"}, false},
        {"ambient 2 tag=9", {"ambient 2 @9"}, false},
        {"material type=matcap", {}, false}, // the preference is off
    };
    for (const Case& c : cases) {
        // Each row needs a fresh object because CommandMesh never turns opaque again: after "color
        // ff000080" the next row, "opacity", would still report true.
        object = makeObject();
        EXPECT_EQ(run(std::string("activate ") + c.action), c.calls) << c.action;
        EXPECT_EQ(object->transparent(), c.transparent) << c.action;
    }
}

TEST_F(ColourCommandsTest, MaterialNeedsThePreferenceAndTheMatcapType)
{
    ActionInterpreter::setAllowMaterialCommand(true);
    const Case cases[] = {
        {"material type=matcap matcap=gold normalmap=bumps tag=2",
         {"matcap gold.jpg path srgb + bumps.jpg path linear @2"},
         false},
        {"material type=matcap", {"matcap .jpg path srgb + .jpg path linear @"}, false},
        {"material type=MatCap matcap=gold", {}, false},
        {"material matcap=gold", {}, false},
        {"material type=matcap matcap=example.com/m.png normalmap=https://example.com/n",
         {"matcap http://example.com/m.png url srgb + https://example.com/n url linear @"},
         false},
        // Only web addresses are fetched.
        {"material type=matcap matcap=file:///etc/passwd.png", {}, false},
    };
    // One object can serve all rows, since runOn() empties the log before each run and
    // transparency is not checked.
    for (const Case& c : cases)
        EXPECT_EQ(run(std::string("activate ") + c.action), c.calls) << c.action;
}

TEST_F(ColourCommandsTest, NamedTargetsAreTheOwnersObjectsOnly)
{
    auto door1 = makeObject();
    auto door2 = makeObject();
    // Registered under the same name but in the context of owner 8, while the action runs with the
    // context of owner 7.
    auto stranger = makeObject(kOwner + 1);
    registerName(door1, "door");
    registerName(door2, "door");
    registerName(stranger, "door");
    // All meshes write to one log, so two equal lines prove two calls but not whose; the
    // transparency checks below tell which objects were reached.
    EXPECT_EQ(run("activate color ff000080 name=door"), Lines({"color 255 0 0 128 @", "color 255 0 0 128 @"}));
    EXPECT_TRUE(door1->transparent());
    EXPECT_TRUE(door2->transparent());
    EXPECT_FALSE(object->transparent());
    EXPECT_FALSE(stranger->transparent());
    // An unknown name must not fall back to the object that runs the action.
    EXPECT_EQ(run("activate color red name=nobody"), Lines());
}

TEST_F(ColourCommandsTest, ObjectWithoutModelKeepsNothing)
{
    auto bare = makeObject(kOwner, false);
    EXPECT_EQ(runOn(bare, "activate color red"), Lines());
    // A colour remembered from the run without a mesh would show up in the log when this mesh
    // arrives.
    bare->setMesh(std::make_unique<CommandMesh>(log));
    EXPECT_EQ(log->take(), Lines());
}

TEST_F(ColourCommandsTest, TransparentColourFilesTheObjectInTheTransparentLayer)
{
    zk::Scene scene;
    object->addToScene(&scene);
    object->updateSceneHandle();
    EXPECT_EQ(zk::sceneKeyLayer(object->sceneHandle().key()), zkobjects::StandardObject::kOpaqueLayer);
    // Alpha 0x40 is 64, so the mesh turns transparent. No updateSceneHandle() follows, so running
    // the command must itself refile the object.
    run("activate color 00ff0040");
    EXPECT_EQ(zk::sceneKeyLayer(object->sceneHandle().key()), zkobjects::StandardObject::kTransparentLayer);
}

} // namespace
