// The texture, lighting map, picture, sign and web commands on a standard
// object: action text in, mesh setter calls (with the name, place and
// colour space of each texture) and the object's transparency out.

#include "objects/StandardObjectServices.h"
#include "tests/objects/commands/CommandTestSupport.h"

namespace {

using namespace commands_test;
using zkobjects::ActionInterpreter;

// One table row: the command text that follows "activate ", the complete list of mesh calls it
// must cause, in order, and whether the object must be transparent afterwards.
struct Case {
    const char* action;
    Lines calls;
    bool transparent;
};

// The four calls of one sign or picture face: unlocked, set, locked as the
// world says.
Lines face(const std::string& selector, const std::string& texture, const std::string& mask = "null",
           bool locked = false)
{
    // The last call is made for an unlocked face too, so a face is four lines in either case. For
    // example face("7", "sign") gives "unlock @7", "texture sign @7", "mask null @7", "unlock @7".
    return {"unlock @" + selector, "texture " + texture + " @" + selector, "mask " + mask + " @" + selector,
            std::string(locked ? "lock" : "unlock") + " @" + selector};
}

// Takes the left list by value and appends to that copy, so the operands stay as they were and the
// order of the calls is kept.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SurfaceCommandsTest : public CommandTest {
protected:
    // Runs each row on an object of its own, because transparency stays on an object once a
    // command has set it. The world and the device are shared by the rows, so a capability or
    // setting made before the table holds for the whole of it. A failed row does not stop the
    // later ones.
    void runTable(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            object = makeObject();
            EXPECT_EQ(run(std::string("activate ") + c.action), c.calls) << c.action;
            EXPECT_EQ(object->transparent(), c.transparent) << c.action;
        }
    }

    // Calls the command handler directly, since run() gives back the mesh calls and not the
    // handler's result. The context is filled in by hand as for an event that comes from the
    // owner.
    int resultOf(const std::string& name, const std::string& arguments)
    {
        zkobjects::ActionContext context;
        context.origin = zkobjects::EventOrigin(kOwner, false);
        context.object = object;
        context.ownerId = kOwner;
        context.userContext = world.getUserContext(kOwner);
        // Built from the same string that is passed as the raw arguments, so the handler sees one
        // and the same text in both forms.
        const zk::ActionArgumentParser parser(arguments);
        return world.services()->actionInterpreter().handleCommand("activate", name, arguments, context, parser);
    }

    // The page the last web command put on the object's model.
    std::shared_ptr<zk::engine::WebTexture> lastPage()
    {
        // The mesh pointer may only be used under the object's lock. The shared pointer returned
        // keeps the page alive after the lock is released; it is null when the last texture was
        // not a web page, so callers check it first. The object must have a model.
        ZKMutex::Lock lock(object->mutex());
        auto* mesh = static_cast<CommandMesh*>(object->meshLocked());
        return std::dynamic_pointer_cast<zk::engine::WebTexture>(mesh->lastTexture());
    }
};

TEST_F(SurfaceCommandsTest, Texture)
{
    runTable({
        {"texture wood", {"texture wood.jpg path srgb @", "mask null @"}, false},
        {"texture", {"texture .jpg path srgb @", "mask null @"}, false},
        {"texture wood.png", {"texture wood.png path srgb @", "mask null @"}, false},
        {"texture textures/stone", {"texture textures/stone.jpg path srgb @", "mask null @"}, false},
        {"texture wood tag=3 mask=holes", {"texture wood.jpg path srgb @3", "mask holes.zip path srgb @3"}, true},
        {"texture tag=3 mask=holes wood", {"texture wood.jpg path srgb @3", "mask holes.zip path srgb @3"}, true},
        {"texture example.com/a.png", {"texture http://example.com/a.png url srgb @", "mask null @"}, false},
        {"texture HTTPS://example.com/a.png", {"texture HTTPS://example.com/a.png url srgb @", "mask null @"}, false},
        // Only web addresses are fetched; a name without '.' stays on the
        // object path whatever it looks like.
        {"texture file:///etc/a.png", {}, false},
        {"texture ftp://example.com/a.png", {}, false},
        {"texture file:///etc/passwd", {"texture file:///etc/passwd.jpg path srgb @", "mask null @"}, false},
    });
}

TEST_F(SurfaceCommandsTest, LaterTextureWithoutMaskRemovesTheMask)
{
    EXPECT_EQ(run("activate texture wood tag=3 mask=holes"),
              Lines({"texture wood.jpg path srgb @3", "mask holes.zip path srgb @3"}));
    // Without a mask option the command still sends a mask call, with null; if it sent none, a
    // mask set earlier would stay on. The tag is not remembered from the first command either:
    // both calls go to the empty selector.
    EXPECT_EQ(run("activate texture wood"), Lines({"texture wood.jpg path srgb @", "mask null @"}));
}

TEST_F(SurfaceCommandsTest, LightingMapsNeedTheDevice)
{
    // Without the capability nothing is read or changed and the result is 1.
    EXPECT_EQ(resultOf("normalmap", "bumps"), zkobjects::ACTION_NOT_DONE);
    EXPECT_EQ(resultOf("specularmap", "shine"), zkobjects::ACTION_NOT_DONE);
    // Neither the mesh nor the texture source may have been touched, so a refused command costs no
    // image request.
    EXPECT_EQ(log->take(), Lines());
    EXPECT_EQ(world.textureRequests(), Lines());

    // The normal map flag alone enables both commands, as the specularmap rows below show. It is
    // set on the device that the whole test uses, so it also holds for the new objects that
    // runTable makes.
    device.caps().set(zkdeviceinterface::DeviceCaps::renderModeFlag(zkdeviceinterface::Device::RM_NORMALMAP));
    EXPECT_EQ(resultOf("normalmap", "bumps"), zkobjects::ACTION_DONE);
    // The maps are asked for in linear colour space, unlike the srgb of ordinary textures, and
    // come as one call with no mask call beside it.
    EXPECT_EQ(log->take(), Lines({"normalmap bumps.jpg path linear @"}));
    runTable({
        {"normalmap tag=2 bumps", {"normalmap bumps.jpg path linear @2"}, false},
        {"specularmap shine.png", {"specularmap shine.png path linear @"}, false},
        {"specularmap example.com/s.png tag=1", {"specularmap http://example.com/s.png url linear @1"}, false},
        {"normalmap file:///x/y.png", {}, false},
    });
}

TEST_F(SurfaceCommandsTest, Picture)
{
    // For a refused address the list is empty: not even the unlocking call that begins a face is
    // made.
    const Lines none;
    // A picture goes to two selectors, "200" and then "zk_picture", and the first face is finished
    // before the second begins, which makes eight calls.
    auto picture = [](const std::string& texture) { return face("200", texture) + face("zk_picture", texture); };
    // The colour space is read from the word right after the address: "linear srgb" gives linear,
    // and "update=30 linear" leaves srgb. An update interval below 5 is raised to 5, so 2 becomes
    // 5 while 6 and 30 stay. The value is unsigned, so -1 turns into 4294967295 and passes that
    // lower limit.
    runTable({
        {"picture pic.jpg", picture("pic.jpg path srgb"), false},
        {"picture pic", picture("pic path srgb"), false}, // no extension added
        {"picture example.com/p.jpg", picture("http://example.com/p.jpg url srgb"), false},
        {"picture https://example.com/p.jpg", picture("https://example.com/p.jpg url srgb"), false},
        {"picture example.com/p.jpg linear", picture("http://example.com/p.jpg url linear"), false},
        {"picture example.com/p.jpg linear srgb", picture("http://example.com/p.jpg url linear"), false},
        {"picture update=2 example.com/p.jpg", picture("http://example.com/p.jpg every 5 url srgb"), false},
        {"picture example.com/p.jpg update=6", picture("http://example.com/p.jpg every 6 url srgb"), false},
        {"picture example.com/p.jpg update=30 linear", picture("http://example.com/p.jpg every 30 url srgb"), false},
        {"picture example.com/p.jpg update=-1", picture("http://example.com/p.jpg every 4294967295 url srgb"), false},
        {"picture file:///etc/passwd", none, false},
        {"picture gopher://example.com/p.jpg", none, false},
    });
}

TEST_F(SurfaceCommandsTest, PictureFacesLockWhenTheWorldLocksMaterials)
{
    // Only the last call of each face changes to "lock". The first stays "unlock", so that the
    // texture and mask are set while the material is open.
    world.services()->actionInterpreter().setEnableLockedMaterials(true);
    EXPECT_EQ(run("activate picture pic.jpg"),
              face("200", "pic.jpg path srgb", "null", true) + face("zk_picture", "pic.jpg path srgb", "null", true));
}

TEST_F(SurfaceCommandsTest, SignFacesAndTransparency)
{
    // Without a tag a sign goes to "100" and "zk_sign", and tag=zk_sign means the same pair;
    // another tag names a single face. Transparency comes from the alpha of either colour:
    // ff000080 has alpha 0x80 = 128 and #00ff0010 has 0x10 = 16, both below 255, while six digits
    // mean a full 255. A mask does not make the object transparent here, unlike in the texture
    // command.
    runTable({
        {"sign \"Hello\"", face("100", "sign") + face("zk_sign", "sign"), false},
        {"sign \"Hello\" tag=7", face("7", "sign"), false},
        {"sign \"Hello\" tag=zk_sign mask=holes",
         face("100", "sign", "holes.zip path srgb") + face("zk_sign", "sign", "holes.zip path srgb"), false},
        {"sign \"Hello\" color=ff000080", face("100", "sign") + face("zk_sign", "sign"), true},
        {"sign \"Hello\" bcolor=#00ff0010", face("100", "sign") + face("zk_sign", "sign"), true},
        {"sign \"Hello\" color=ff0000", face("100", "sign") + face("zk_sign", "sign"), false},
    });
    // An opaque sign never makes the object opaque again.
    run("activate sign \"A\" color=ff000080");
    // The table's last row left an opaque object, so the transparency checked next comes from the
    // first of these two signs. The second has full alpha and must not clear it.
    run("activate sign \"A\"");
    EXPECT_TRUE(object->transparent());
}

TEST_F(SurfaceCommandsTest, SignDescriptionIsBuiltFromTheOptions)
{
    // The fields are the values a sign description is made of, after defaults and limits have been
    // applied. In alignment 0 is the default, 1 is left and 2 is right.
    struct SignCase {
        const char* action;
        std::string text;
        unsigned char colour[4];
        unsigned char background[4];
        int alignment;
        int verticalMargin;
        int horizontalMargin;
        bool shadow;
    };
    // Margins are held to 0 to 128, so 500 becomes 128 and -3 becomes 0. "margin" sets both
    // directions and "vmargin" then replaces the vertical one. "align=Left" is not recognised
    // because of its capital and leaves 0. An unknown colour name gives opaque black, not the
    // default white. With no text, or an empty one, the object's description is shown.
    const SignCase cases[] = {
        {"sign \"Hello\"", "Hello", {255, 255, 255, 255}, {0, 0, 192, 255}, 0, 5, 5, false},
        {"sign \"Hi there\" color=ff000080 bcolor=green align=left hmargin=500 vmargin=-3 shadow",
         "Hi there",
         {255, 0, 0, 128},
         {0, 255, 0, 255},
         1,
         0,
         128,
         true},
        {"sign \"x\" margin=9 align=right shadow noshadow",
         "x",
         {255, 255, 255, 255},
         {0, 0, 192, 255},
         2,
         9,
         9,
         false},
        {"sign \"x\" margin=9 vmargin=2 align=Left color=nosuch",
         "x",
         {0, 0, 0, 255},
         {0, 0, 192, 255},
         0,
         2,
         9,
         false},
        {"sign", "Welcome to the hall", {255, 255, 255, 255}, {0, 0, 192, 255}, 0, 5, 5, false},
        {"sign \"\"", "Welcome to the hall", {255, 255, 255, 255}, {0, 0, 192, 255}, 0, 5, 5, false},
    };
    for (const SignCase& c : cases) {
        object = makeObject();
        zkobjects::BaseObject::ObjectData data;
        // Reads all the data, changes the description and writes everything back, so the other
        // fields keep their values. This has to come before the command, which takes the
        // description at the time it runs.
        object->getObjectData(&data);
        data.description = "Welcome to the hall";
        object->setObjectData(data);
        run(std::string("activate ") + c.action);
        // Has to outlive the lookup below: the manager shares a sign only while somebody holds it,
        // and without this pointer the lookup could make a new one.
        std::shared_ptr<zk::engine::Texture> shown;
        {
            ZKMutex::Lock lock(object->mutex());
            shown = static_cast<CommandMesh*>(object->meshLocked())->lastTexture();
        }
        // Equal descriptions share one cached sign while it is held.
        const zk::texture::SignDescription expected(&device, c.text, c.colour, c.background, c.alignment,
                                                    c.verticalMargin, c.horizontalMargin, c.shadow, true, true);
        // Compares pointers, not contents. If a single value in the command's description differed
        // from the expected one, the manager would hand out another sign and the pointers would
        // differ.
        EXPECT_EQ(shown, zk::texture::SignTextureManager::get(expected)) << c.action;
    }
}

TEST_F(SurfaceCommandsTest, WebPages)
{
    const Lines none;
    // A web page is one texture call with no mask call. The selector is empty unless the command
    // has a tag.
    auto page = [](const std::string& description, const std::string& selector = "") {
        return Lines{"texture web " + description + " @" + selector};
    };
    runTable({
        {"web example.com", page("http://example.com 512x512 nokeys"), true},
        {"web example.com opaque", page("http://example.com 512x512 nokeys"), false},
        {"web example.com width=5000 height=0 tag=screen", page("http://example.com 2048x1 nokeys", "screen"), true},
        {"web example.com sw=100 sh=50", page("http://example.com 100x50 nokeys"), true},
        {"web example.com sw=100 width=300", page("http://example.com 300x512 nokeys"), true},
        {"web HTTPS://Example.com/a", page("HTTPS://Example.com/a 512x512 nokeys"), true},
        {"web b.org url=a.org", page("http://a.org 512x512 nokeys"), true},
        {"dynamictest b.org url=a.org", page("http://b.org 512x512 nokeys"), true},
        {"web url=a.org", page("http://a.org 512x512 nokeys"), true},
        {"dynamictest url=a.org", page("http://url=a.org 512x512 nokeys"), true},
        {"web url", none, false},
        {"web", none, false},
        {"web ftp://example.com", none, false},
        {"web file:///etc/passwd", none, false},
        // Keyboard focus: a value decides before the words.
        {"web a.org keys", page("http://a.org 512x512 keys"), true},
        {"web a.org keys=no", page("http://a.org 512x512 nokeys"), true},
        {"web a.org keys=on", page("http://a.org 512x512 keys"), true},
        {"web a.org keys=yes nokeys", page("http://a.org 512x512 keys"), true},
        {"web a.org keys nokeys", page("http://a.org 512x512 nokeys"), true},
        {"web a.org keyboard", page("http://a.org 512x512 keys"), true},
        {"web a.org keyboard nokeyboard", page("http://a.org 512x512 nokeys"), true},
        {"web a.org keyboard nokeys", page("http://a.org 512x512 nokeys"), true},
        {"web a.org keys=yes keys=no", page("http://a.org 512x512 nokeys"), true},
    });
}

TEST_F(SurfaceCommandsTest, EveryWebCommandMakesItsOwnPage)
{
    run("activate web a.org");
    // The first page is held while the second is made, so the second cannot happen to get the same
    // memory address. Signs with equal descriptions are shared; pages with equal addresses are
    // not.
    auto first = lastPage();
    run("activate web a.org");
    auto second = lastPage();
    // Both must exist, since one null pointer would also count as unequal.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
}

TEST_F(SurfaceCommandsTest, WorldWithoutWebEngineShowsABlankSurface)
{
    run("activate web a.org");
    auto page = lastPage();
    // The command succeeds and the mesh gets its page even with no engine. What is missing shows
    // only later, as a null browser and a null texture.
    ASSERT_TRUE(page);
    world.runRenderTasks(); // the browser would be made here
    EXPECT_EQ(page->getBrowser(), nullptr);
    EXPECT_EQ(page->get(), nullptr);
}

TEST_F(SurfaceCommandsTest, OwnerLinksOfAPageAreCaughtAndHandedOn)
{
    struct Link {
        std::string url;
        int owner;
        zk::UserContext* context;
    };
    std::vector<Link> links;
    // The hook keeps a reference to the local list, so it must not be called once this test has
    // ended.
    hooks.webLink = [&](const std::string& url, int owner, zk::UserContext* context) {
        links.push_back({url, owner, context});
    };
    // Registers the commands with the hook now set. This must come before the web command, so that
    // its page is made with the hook in place.
    zkobjects::registerActionCommands(world.services()->actionInterpreter(), hooks);
    run("activate web a.org");
    auto page = lastPage();
    ASSERT_TRUE(page);
    // Stands in for the browser's side, so link handling can be tested without an engine. It works
    // on the page by reference, which the local pointer keeps alive.
    zk::engine::WebTexture::RendererCallbacks callbacks(*page);
    // True means that the page does not follow the link itself. The prefix must stand at the very
    // start and in lower case: inside a query, or in capitals, it is an ordinary address and is
    // not handed on.
    EXPECT_TRUE(callbacks.onBeforeBrowse("rareri:?click door"));
    EXPECT_FALSE(callbacks.onBeforeBrowse("http://example.com/?rareri:?click"));
    EXPECT_FALSE(callbacks.onBeforeBrowse("RARERI:?click door"));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, "rareri:?click door");
    EXPECT_EQ(links[0].owner, kOwner);
    // The hook gets the context of the object's owner along with the owner's id.
    EXPECT_EQ(links[0].context, world.getUserContext(kOwner));
}

TEST_F(SurfaceCommandsTest, NamedTargetsAndObjectsWithoutModels)
{
    auto door = makeObject();
    // This object has no model. It shares the name "door" with the other one, so a single command
    // reaches both, and only the one with a model makes calls.
    auto bare = makeObject(kOwner, false);
    registerName(door, "door");
    registerName(bare, "door");
    EXPECT_EQ(run("activate texture wood name=door"), Lines({"texture wood.jpg path srgb @", "mask null @"}));
    // The bare object kept nothing for a model that arrives later.
    bare->setMesh(std::make_unique<CommandMesh>(log));
    // The new mesh writes to the same log, so a texture kept for later would show up here as soon
    // as the mesh was attached.
    EXPECT_EQ(log->take(), Lines());
}

} // namespace

// Fontconfig and pango keep their caches for the life of the process.
extern "C" const char* quelora_program_leak_suppressions()
{
    // One LeakSanitizer suppression a line: a leak is left out of the report when its stack
    // matches the pattern after "leak:". The text is a literal, so the pointer stays valid until
    // the process ends.
    return "leak:libfontconfig\nleak:libpango\nleak:libcairo\nleak:libglib\n";
}
