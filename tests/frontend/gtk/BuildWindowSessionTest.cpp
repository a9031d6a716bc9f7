// A building session through the build window against our loopback
// universe and world server over TLS: bob (who holds "build" in the Lobby)
// selects his model, aligns it to the grid and turns it with the window's
// commands, types a new action into the editor and applies; an edit that is
// undone never reaches the server; a copy and its deletion from the
// toolbar; an object group saved and loaded back through the window's file
// functions; several plain objects selected together keep their own data.
// Alice, a second client, asks the server what it holds.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/ConfigFile.h"
#include "frontend/gtk/BuildWindow.h"
#include "frontend/gtk/GtkGui.h"
#include "frontend/gtk/MainThread.h"
#include "frontend/gtk/editors/EditorSupport.h"
#include "objects/dumps/PropdumpLoader.h"
#include "tests/frontend/gtk/PrivateHome.h"
#include "tests/frontend/gtk/UserEdits.h"
#include "tests/netsdk/ScenarioClient.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/Requirement.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/world/LoopbackSession.h"
#include "world/BuildManager.h"
#include "world/Universe.h"
#include "world/World.h"

using namespace zkfrontend;
namespace ts = quelora::testserver;
using namespace std::chrono_literals;

namespace {

using worldtest::kPending;
constexpr int kBob = 102;
constexpr int kCrate = 60;
constexpr int kBobsPlainObject = 4;
constexpr int kPlain = 61;
constexpr double kCrateX = 0.22;
constexpr double kCrateZ = 0.33;
constexpr double kNear = 1e-5;

class BuildWindowSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        home_ = std::make_unique<zktest::PrivateHome>("buildwindow");
        ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, false);

        gui_ = std::make_unique<GtkGui>();
        window_ = std::make_unique<BuildWindow>([this] { return bob_ ? bob_->world() : nullptr; });
        ASSERT_TRUE(window_->loaded());
        gui_->setBuildWindow(window_.get());
        zkgui::install(gui_.get());

        // A 3D model of bob's beside the Lobby's plain objects.
        ts::ServerOptions options = ts::test::defaultOptions();
        ts::ObjectRecord crate;
        crate.id = kCrate;
        crate.type = 0;
        crate.x = kCrateX;
        crate.z = kCrateZ;
        crate.owner = kBob;
        crate.time = 1700000100;
        crate.model = "crate.rwx";
        crate.description = "A crate";
        crate.action = "create color red";
        options.fixture.findWorld("Lobby")->objects.push_back(crate);
        // A second plain object of bob's beside his "raw\0bytes" one (4).
        ts::ObjectRecord plain;
        plain.id = kPlain;
        plain.type = 1;
        plain.x = -0.75;
        plain.owner = kBob;
        plain.model = "pp17.rwx";
        plain.data = "other data";
        options.fixture.findWorld("Lobby")->objects.push_back(plain);
        server_ = ts::test::startServer(options);
    }

    void TearDown() override
    {
        if (bob_ && bob_->world()) {
            bob_->world()->buildManager()->deselectAll();
            settle();
        }
        alice_.reset();
        bob_.reset();
        server_.reset();
        // A test skipped without a display made no window or bridge.
        if (gui_)
            gui_->setBuildWindow(nullptr);
        zkgui::install(nullptr);
        window_.reset();
        gui_.reset();
        settle();
        home_.reset();
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        return worldtest::pumpContextUntil(nullptr, done, timeout, [this] {
            if (bob_)
                bob_->update();
        });
    }
    void settle()
    {
        pumpUntil([] { return false; }, 300ms);
    }

    int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result != kPending; })) << "no completion";
        return result;
    }

    // Bob in the Lobby with the crate streamed and his right known; alice
    // watching the same world.
    World& enterAsBob()
    {
        bob_ = std::make_unique<Universe>(worldtest::loopbackSessionOptions(device_));
        Universe& u = *bob_;
        EXPECT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.login("bob", "builder", done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint("Lobby", &device_, done); }), 0);
        EXPECT_TRUE(pumpUntil([&] {
            u.world()->checkQueries(u.sdkInstance());
            return u.world()->findObject(kCrate) && u.world()->findObject(kPlain) &&
                   u.world()->findObject(kBobsPlainObject);
        }));
        EXPECT_TRUE(pumpUntil([&] { return u.world()->mayBuild(); })) << "bob's right arrives";
        alice_ = std::make_unique<ts::test::Client>();
        alice_->enterWorld(*server_, "alice", "wonderland", "Lobby");
        return *u.world();
    }

    BuildManager& manager() { return *bob_->world()->buildManager(); }

    // What the server holds under the id (nothing when it has none).
    std::optional<ts::test::Snapshot> held(int id) { return alice_->objectOnServer(id); }
    bool serverHolds(int id, const std::function<bool(const std::optional<ts::test::Snapshot>&)>& check)
    {
        return pumpUntil([&] { return check(held(id)); });
    }

    void activate(const char* action) { g_action_activate(window_->action(action), nullptr); }

    std::unique_ptr<zktest::PrivateHome> home_;
    zktest::RecordingDevice device_;
    std::unique_ptr<GtkGui> gui_;
    std::unique_ptr<BuildWindow> window_;
    std::unique_ptr<ts::TestServer> server_;
    std::unique_ptr<Universe> bob_;
    std::unique_ptr<ts::test::Client> alice_;
};

TEST_F(BuildWindowSessionTest, EditsFromTheWindowReachTheServer)
{
    World& w = enterAsBob();
    std::shared_ptr<zkobjects::BaseObject> crate = w.findObject(kCrate);
    ASSERT_TRUE(crate);
    ASSERT_TRUE(held(kCrate));
    GtkWidget* top = GTK_WIDGET(window_->window());
    EXPECT_FALSE(gtk_widget_get_visible(top));

    // Selecting shows the window with the crate in the 3D model editor.
    w.selectObject(crate, {}, true);
    settle();
    EXPECT_TRUE(gtk_widget_get_visible(top));
    zk::IObjectProperties* properties = window_->objectProperties();
    EXPECT_EQ(properties->getEditorType(), zk::OBJECT_EDITOR_STANDARD);
    EXPECT_STREQ(gtk_entry_get_text(window_->standardObjectEditor().model()), "crate.rwx");
    EXPECT_EQ(properties->getStandardObjectEditor()->getAction(), "create color red");

    // Align to the grid and turn left from the window; a new action typed.
    activate("align-to-grid");
    EXPECT_NEAR(crate->position().x, 0.2, kNear);
    EXPECT_NEAR(crate->position().z, 0.35, kNear);
    activate("rotate-left");
    zktest::typeInto(window_->standardObjectEditor().action(), "create color blue");
    settle();
    EXPECT_EQ(held(kCrate)->strings[ZK_OBJECT_ACTION], "create color red") << "nothing sent while selected";

    // Applied when the crate leaves the selection; the window goes with
    // build mode.
    w.selectObject(crate, {}, false);
    EXPECT_TRUE(serverHolds(kCrate, [](const auto& s) {
        return s && s->strings[ZK_OBJECT_ACTION] == "create color blue" &&
               std::abs(s->numbers[ZK_OBJECT_X] - 0.2) < kNear && std::abs(s->numbers[ZK_OBJECT_Z] - 0.35) < kNear &&
               std::abs(s->numbers[ZK_OBJECT_ROTATION_ANGLE] - glm::radians(15.0)) < 1e-4;
    }));
    settle();
    EXPECT_FALSE(gtk_widget_get_visible(top));
    EXPECT_EQ(properties->getEditorType(), zk::OBJECT_EDITOR_NONE);

    // Edits that are undone never reach the server.
    w.selectObject(crate, {}, true);
    activate("rotate-right");
    activate("rotate-right");
    zktest::typeInto(window_->standardObjectEditor().action(), "create color yellow");
    manager().undo();
    EXPECT_EQ(properties->getStandardObjectEditor()->getAction(), "create color blue")
        << "the editor shows the crate again";
    w.selectObject(crate, {}, false);
    settle();
    const auto kept = held(kCrate);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->strings[ZK_OBJECT_ACTION], "create color blue");
    EXPECT_NEAR(kept->numbers[ZK_OBJECT_ROTATION_ANGLE], glm::radians(15.0), 1e-4);

    // Copy from the toolbar: the copy is added when it leaves the selection;
    // then deleted from the toolbar.
    w.selectObject(crate, {}, true);
    activate("copy");
    ASSERT_EQ(manager().selection().count(), 1);
    EXPECT_TRUE(manager().selection().entries().front().isNew);
    manager().deselectAll();
    ASSERT_TRUE(pumpUntil([&] { return manager().pendingAdds().empty(); }));
    std::shared_ptr<zkobjects::BaseObject> copy;
    std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
    w.getAllObjects(all);
    for (const auto& candidate : all)
        if (candidate->id() > kPlain)
            copy = candidate;
    ASSERT_NE(copy, nullptr);
    const int copyId = copy->id();
    const auto copied = held(copyId);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->strings[ZK_OBJECT_MODEL], "crate.rwx");
    EXPECT_EQ(copied->strings[ZK_OBJECT_ACTION], "create color blue");
    w.selectObject(copy, {}, true);
    activate("delete");
    EXPECT_TRUE(serverHolds(copyId, [](const auto& s) { return !s; }));
    EXPECT_TRUE(held(kCrate)) << "the original stays";
}

TEST_F(BuildWindowSessionTest, ObjectGroupsSavedAndLoadedThroughTheWindow)
{
    World& w = enterAsBob();
    std::shared_ptr<zkobjects::BaseObject> crate = w.findObject(kCrate);
    ASSERT_TRUE(crate);
    w.selectObject(crate, {}, true);
    const std::string group = home_->path() + "/group.tsv";
    ASSERT_TRUE(window_->saveObjectGroup(group));
    {
        std::ifstream in(group);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first.rfind("zk propdump", 0), 0u) << first;
    }
    EXPECT_FALSE(window_->saveObjectGroup(home_->path() + "/missing/group.tsv"));

    // Loaded back with the same pivot: a copy exactly on the original.
    EXPECT_EQ(window_->loadObjectGroup(group), 1);
    ASSERT_EQ(manager().selection().count(), 2);
    const auto& loaded = manager().selection().entries().back();
    EXPECT_TRUE(loaded.isNew);
    EXPECT_NEAR(loaded.object->position().x, kCrateX, 1e-6);
    EXPECT_NEAR(loaded.object->position().z, kCrateZ, 1e-6);
    EXPECT_EQ(window_->objectProperties()->getEditorType(), zk::OBJECT_EDITOR_MULTI_STANDARD);

    // A propdump group: only its 3D models, placed from the pivot.
    const std::string awg = home_->path() + "/group.awg";
    {
        std::ofstream out(awg, std::ios::binary);
        PropdumpWriter writer(out);
        PropdumpLoader::Object model;
        model.x = 1.0;
        model.yaw = 90.0;
        model.model = "chair.rwx";
        PropdumpLoader::Object other = model;
        other.type = 2;
        other.model = "smoke";
        ASSERT_TRUE(writer.writeObject(model));
        ASSERT_TRUE(writer.writeObject(other));
    }
    // Two selected: the rotation is not reset.
    zkobjects::BaseObject::ObjectData record;
    crate->getObjectData(&record);
    record.rotationAxis = {0.0f, 1.0f, 0.0f};
    record.rotationAngle = 0.5f;
    crate->setObjectData(record);
    activate("reset-rotation");
    crate->getObjectData(&record);
    EXPECT_FLOAT_EQ(record.rotationAngle, 0.5f);
    const glm::dvec3 pivot = manager().selection().pivotPosition();
    EXPECT_EQ(window_->loadObjectGroup(awg), 1);
    ASSERT_EQ(manager().selection().count(), 3);
    EXPECT_NEAR(manager().selection().lastObject()->position().x, pivot.x + 1.0, 1e-3);
    EXPECT_EQ(window_->loadObjectGroup(home_->path() + "/group.txt"), -1) << "other endings are not read";

    // Undo drops what was loaded; nothing new reaches the server.
    manager().undo();
    EXPECT_EQ(manager().selection().count(), 1);
    manager().deselectAll();
    settle();
    EXPECT_TRUE(manager().pendingAdds().empty());
    std::vector<std::shared_ptr<zkobjects::BaseObject>> all;
    w.getAllObjects(all);
    for (const auto& object : all)
        EXPECT_LE(object->id(), kPlain);

    // The type of a new object changes from the window's menu; that of an
    // object on the server does not.
    w.selectObject(crate, {}, true);
    g_action_activate(window_->action("change-object-type"), g_variant_new_int32(BuildWindow::kParticleEmitterType));
    EXPECT_EQ(manager().selection().firstObject(), crate);
    manager().deselectAll();
    EXPECT_EQ(window_->loadObjectGroup(group), 1);
    ASSERT_EQ(manager().selection().count(), 1);
    g_action_activate(window_->action("change-object-type"), g_variant_new_int32(BuildWindow::kPathType));
    EXPECT_EQ(manager().selection().firstObject()->type(), BuildWindow::kPathType);
    EXPECT_EQ(window_->objectProperties()->getEditorType(), zk::OBJECT_EDITOR_PATH);
    EXPECT_EQ(editors::labelText(window_->objectTypeTitle()), "Path");
    manager().undo();
    EXPECT_TRUE(manager().selection().empty());
}

// Plain objects have no editor for several of them: selected together they
// show the empty page, and each keeps its own data on the server.
TEST_F(BuildWindowSessionTest, SeveralPlainObjectsKeepTheirOwnData)
{
    World& w = enterAsBob();
    std::shared_ptr<zkobjects::BaseObject> first = w.findObject(kBobsPlainObject);
    std::shared_ptr<zkobjects::BaseObject> second = w.findObject(kPlain);
    ASSERT_TRUE(first && second);
    w.selectObject(first, {}, true);
    EXPECT_EQ(window_->objectProperties()->getEditorType(), zk::OBJECT_EDITOR_BASE);
    w.selectObject(second, {}, false);
    EXPECT_EQ(window_->objectProperties()->getEditorType(), zk::OBJECT_EDITOR_NONE);
    EXPECT_EQ(window_->objectProperties()->getCurrentEditor(), nullptr);
    // An edit, so that both are sent: the pivot (-0.625, 0, -0.25) goes to
    // (-0.65, 0, -0.25).
    activate("align-to-grid");
    manager().deselectAll();
    EXPECT_TRUE(serverHolds(kPlain, [](const auto& s) {
        return s && std::abs(s->numbers[ZK_OBJECT_X] - (-0.775)) < kNear && s->objectData == "other data";
    }));
    EXPECT_TRUE(serverHolds(kBobsPlainObject, [](const auto& s) {
        return s && std::abs(s->numbers[ZK_OBJECT_X] - (-0.525)) < kNear &&
               s->objectData == std::string("raw\0bytes", 9);
    }));
}

} // namespace
