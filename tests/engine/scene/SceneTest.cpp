// The scene through the recording device: layers and pass order, each
// culling case, far-to-near order, slot reuse, moving entries, handles, and
// the lifetime of objects that other owners drop.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh/Mesh.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneRenderer.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using scenetest::TestObject;
using zk::Scene;
using zk::SceneLayer;
using zktest::CallLog;
using zktest::RecordingDevice;

// Tests that register small objects in a Scene, let prepare() cull and sort them into one list per
// layer, and then check those lists, the registration counts or the draws written to a call log.
// Scene::add() gives back a key, and a SceneObjectHandle holding that key removes the registration
// when it is destroyed. Between frames the scene keeps an object alive only through its prepared
// lists, so the lifetime tests watch weak pointers to see when an object really goes. Lists show
// changes only after the next prepare(). The first test runs a whole frame through SceneRenderer
// and the recording device instead.
constexpr float kNoRange = std::numeric_limits<float>::max();

// Keeps log order, so the result is the draw order. TestObject passes its name as the call's
// argument, and both kinds of draw count; a test that cares which kind was used has to count the
// call names itself.
std::vector<std::string> renderedNames(const CallLog& log)
{
    std::vector<std::string> names;
    for (const auto& call : log.calls())
        if (call.name == "render" || call.name == "renderDesignMode")
            names.push_back(call.args);
    return names;
}

// The downcast is unchecked: it holds only while every object registered in the layer is a
// TestObject. A scene that also holds another SceneObject type must not be read with this.
std::vector<std::string> preparedNames(const Scene& scene, SceneLayer layer)
{
    std::vector<std::string> names;
    for (const auto& entry : scene.prepared(layer))
        names.push_back(static_cast<TestObject*>(entry.object.get())->name());
    return names;
}

// A mesh that writes its draws into the device's log.
class LoggingMesh final : public CMesh {
public:
    LoggingMesh(CallLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    // Logged as "mesh.render", not "render", so renderedNames() does not mistake meshes for scene
    // objects.
    void render() override { log_.add("mesh.render", name_); }

private:
    // A reference, so the device that owns the log has to outlive the mesh.
    CallLog& log_;
    std::string name_;
};

// Uses the same numbers as scenetest::forwardFrustum(): a square 90-degree view with near 0.1 and
// far 10000. With no view set here, objects at negative z are in front of the camera.
zkdeviceinterface::SceneDescription forwardCamera()
{
    zkdeviceinterface::SceneDescription scene;
    scene.camera.projection.kind = zkdeviceinterface::PROJECTION_PERSPECTIVE;
    scene.camera.projection.params[0] = 1.0f;
    scene.camera.projection.params[1] = float(M_PI / 2);
    scene.camera.projection.params[2] = 0.1f;
    scene.camera.projection.params[3] = 10000.0f;
    return scene;
}

TEST(Scene, LayersFeedThePassesInFrameOrder)
{
    RecordingDevice device;
    device.resize(64, 64);
    Scene scene;
    // The index is the layer number, so names[3] is registered in SceneLayer(3).
    const char* names[] = {"opaque1", "opaque2", "glass1", "glass2", "glass3"};
    // Holds the only lasting references; without it each object would die at the end of its loop
    // pass and take its registration along.
    std::vector<std::shared_ptr<TestObject>> objects;
    // Registered last layer first, so the drawing order is the passes', not the registrations'.
    for (int layer = 4; layer >= 0; --layer) {
        auto object = std::make_shared<TestObject>(names[layer], &device.log());
        object->addTo(scene, SceneLayer(layer), {0, 0, -10});
        objects.push_back(object);
    }
    LoggingMesh skybox(device.log(), "skybox");
    LoggingMesh overlay(device.log(), "overlay");
    zk::SceneRenderer renderer(scene);
    // The second argument is the view distance: the objects at distance 10 are well inside 100.
    renderer.setCamera({0, 0, 0}, 100.0f);
    // The renderer is given plain pointers to the two meshes, which therefore stay in scope until
    // the frame has been drawn.
    renderer.setBackground(&skybox);
    renderer.overlays().push_back({&overlay, {5, 6}});
    device.renderFrame(forwardCamera(), &renderer);

    // Object and mesh draws are reduced to their names and the state changes to their full text.
    // Other calls are left out, so unrelated device traffic does not break the comparison.
    std::vector<std::string> sequence;
    for (const auto& call : device.log().calls()) {
        if (call.name == "render" || call.name == "mesh.render")
            sequence.push_back(call.args);
        else if (call.name == "frame.backgroundView" || call.name == "frame.fullView" || call.name == "setBlending" ||
                 call.name == "set2DProjection")
            sequence.push_back(call.text());
    }
    // The background comes after the opaque layers and before the transparent ones. The comparison
    // is exact, so an extra blending or view change anywhere in the frame fails too.
    const std::vector<std::string> expected = {
        "opaque1", "opaque2", "frame.backgroundView()", "skybox",  "frame.fullView()", "setBlending(1)", "glass1",
        "glass2",  "glass3",  "set2DProjection()",      "overlay",
    };
    EXPECT_EQ(sequence, expected);
    // The overlay is drawn last, so the last world matrix is its own. Its translation column is x
    // 5, y 6, z 0, w 1, which is the text searched for.
    const zktest::RecordedCall* overlayMatrix = device.log().last("setWorldMatrix");
    ASSERT_NE(overlayMatrix, nullptr);
    EXPECT_NE(overlayMatrix->args.find("5 6 0 1"), std::string::npos) << overlayMatrix->args;
}

struct CullRow {
    const char* name;
    glm::vec3 position;
    float radius;
    // Compared with the squared distance: a range of 100.5 keeps an object 10 units away (100 <
    // 100.5), while 100 does not.
    float range;
    // Compared with the plain distance, unlike range.
    float viewDistance;
    bool buildMode;
    bool kept;
};

TEST(Scene, CullingCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both limits are strict and measured to the centre: at distance 10 with radius 1, a view
    // distance of 10 culls although the near side is at 9. The radius counts only against the
    // frustum: a centre 2 behind the camera is 2.1 behind the near plane, which a radius of 5
    // reaches across. The NaN rows matter because each comparison with NaN is false, so a test
    // written as "cull if greater" would let them through.
    const CullRow rows[] = {
        {"in view", {0, 0, -10}, 1, kNoRange, 100, false, true},
        {"exactly at the view distance", {0, 0, -10}, 1, kNoRange, 10, false, false},
        {"just inside the view distance", {0, 0, -10}, 1, kNoRange, 10.01f, false, true},
        {"squared distance equal to the range", {0, 0, -10}, 1, 100, 1000, false, false},
        {"range just beyond", {0, 0, -10}, 1, 100.5f, 1000, false, true},
        {"range ignored in build mode", {0, 0, -10}, 1, 100, 1000, true, true},
        {"build mode keeps the view distance", {0, 0, -10}, 1, 1, 5, true, false},
        {"largest range: only the view distance", {0, 0, -900}, 1, kNoRange, 1000, false, true},
        {"behind the camera", {0, 0, 10}, 1, kNoRange, 100, false, false},
        {"behind, but large enough to reach into view", {0, 0, 2}, 5, kNoRange, 100, false, true},
        {"left of the view", {-100, 0, -10}, 1, kNoRange, 1000, false, false},
        {"above the view", {0, 100, -10}, 1, kNoRange, 1000, false, false},
        {"a NaN position", {nan, 0, -10}, 1, kNoRange, 100, false, false},
        {"a NaN range", {0, 0, -10}, 1, nan, 100, false, false},
    };
    const zkmath::Frustum frustum = scenetest::forwardFrustum();
    // Static entries use the position given to add(), dynamic ones the position update() returns.
    // addTo() sets both to the same value, so one table serves both paths.
    for (bool dynamic : {false, true}) {
        for (const CullRow& row : rows) {
            // A fresh scene for each row, so the list size can only be 0 or 1 and no earlier entry
            // counts.
            Scene scene;
            auto object = std::make_shared<TestObject>("o", nullptr);
            object->addTo(scene, zk::SCENE_LAYER_OPAQUE_1, row.position, row.radius, row.range, dynamic);
            scene.prepare({0, 0, 0}, row.viewDistance, frustum, row.buildMode);
            EXPECT_EQ(scene.prepared(zk::SCENE_LAYER_OPAQUE_1).size(), row.kept ? 1u : 0u)
                << row.name << (dynamic ? " (dynamic)" : " (static)");
            // The position must be known before it can be culled, so a dynamic object gets its one
            // update even in rows that drop it. A static object is never asked.
            EXPECT_EQ(object->updates.load(), dynamic ? 1 : 0) << row.name << ": updated whether kept or not";
        }
    }
}

TEST(Scene, DynamicEntriesTakeThePositionTheObjectReports)
{
    Scene scene;
    auto object = std::make_shared<TestObject>("walker", nullptr);
    object->addTo(scene, zk::SCENE_LAYER_OPAQUE_1, {0, 0, -10}, 1, kNoRange, true);
    const zkmath::Frustum frustum = scenetest::forwardFrustum();
    scene.prepare({0, 0, 0}, 100, frustum, false);
    EXPECT_EQ(scene.prepared(zk::SCENE_LAYER_OPAQUE_1).size(), 1u);
    // Changes only the object's own position and not its registration; the next prepare() learns
    // of it through update().
    object->moveTo({0, 0, 10}); // walks behind the camera
    scene.prepare({0, 0, 0}, 100, frustum, false);
    EXPECT_TRUE(scene.prepared(zk::SCENE_LAYER_OPAQUE_1).empty());
    object->moveTo({0, 0, -50});
    scene.prepare({0, 0, 0}, 100, frustum, false);
    ASSERT_EQ(scene.prepared(zk::SCENE_LAYER_OPAQUE_1).size(), 1u);
    // 50 squared. The distance comes from the reported position, not from the -10 given at
    // registration, which would give 100.
    EXPECT_FLOAT_EQ(scene.prepared(zk::SCENE_LAYER_OPAQUE_1)[0].distanceSq, 2500.0f);
}

// Opaque layers near to far: a renderer that tests depth before it shades
// then shades few hidden pixels. Equally far entries keep their slot order
// (static ones before dynamic ones), so the frame is the same every time.
TEST(Scene, TransparentLayersDrawFarToNearOpaqueOnesNearToFar)
{
    CallLog log;
    Scene scene;
    std::vector<std::shared_ptr<TestObject>> objects;
    // The x of 0.5 adds 0.25 to each squared distance, so z = -5 gives 25.25 for both tied entries
    // and the tie stays exact.
    auto place = [&](const char* name, SceneLayer layer, float z, bool dynamic) {
        auto object = std::make_shared<TestObject>(name, &log);
        object->addTo(scene, layer, {0.5f, 0, z}, 1, kNoRange, dynamic);
        objects.push_back(object);
    };
    place("near", zk::SCENE_LAYER_TRANSPARENT_2, -5, false);
    place("far", zk::SCENE_LAYER_TRANSPARENT_2, -40, true);
    place("middle", zk::SCENE_LAYER_TRANSPARENT_2, -20, false);
    // Registered before "o-tie-static" at the same depth, yet expected after it: the tie is
    // settled by static before dynamic, not by registration order.
    place("o-dynamic", zk::SCENE_LAYER_OPAQUE_2, -5, true);
    place("o-near", zk::SCENE_LAYER_OPAQUE_2, -2, false);
    place("o-far", zk::SCENE_LAYER_OPAQUE_2, -30, false);
    place("o-tie-static", zk::SCENE_LAYER_OPAQUE_2, -5, false);
    place("d-far", zk::SCENE_LAYER_OPAQUE_1, -60, false);
    place("d-near", zk::SCENE_LAYER_OPAQUE_1, -1, false);
    scene.prepare({0, 0, 0}, 100, scenetest::forwardFrustum(), false);
    // Squared distances 1600.25, 400.25 and 25.25: the order falls, and the dynamic entry is
    // sorted in among the static ones.
    EXPECT_EQ(preparedNames(scene, zk::SCENE_LAYER_TRANSPARENT_2), (std::vector<std::string>{"far", "middle", "near"}));
    EXPECT_EQ(preparedNames(scene, zk::SCENE_LAYER_OPAQUE_2),
              (std::vector<std::string>{"o-near", "o-tie-static", "o-dynamic", "o-far"}))
        << "equally far: static slots, then dynamic ones";
    EXPECT_EQ(preparedNames(scene, zk::SCENE_LAYER_OPAQUE_1), (std::vector<std::string>{"d-near", "d-far"}));

    log.clear();
    scene.renderLayer(zk::SCENE_LAYER_TRANSPARENT_2, false);
    scene.renderLayer(zk::SCENE_LAYER_OPAQUE_2, true);
    // One past the last layer: it must draw nothing, so the expected list ends with the names of
    // the call before.
    scene.renderLayer(SceneLayer(5), false);
    EXPECT_EQ(renderedNames(log),
              (std::vector<std::string>{"far", "middle", "near", "o-near", "o-tie-static", "o-dynamic", "o-far"}));
    // The four objects of the second opaque layer, the only one drawn with the design flag set.
    EXPECT_EQ(log.count("renderDesignMode"), 4u);

    std::vector<std::shared_ptr<zk::SceneObject>> picked;
    scene.getPreparedObjects(picked);
    // Two entries from layer 0, four from layer 1 and three from layer 3, so these start at
    // indices 0, 2 and 6. Within a layer the prepared order is kept, which puts "near" last.
    ASSERT_EQ(picked.size(), 9u);
    EXPECT_EQ(static_cast<TestObject*>(picked[0].get())->name(), "d-near") << "layer 0 first";
    EXPECT_EQ(static_cast<TestObject*>(picked[2].get())->name(), "o-near") << "layer 1 before layer 3";
    EXPECT_EQ(static_cast<TestObject*>(picked[8].get())->name(), "near");
}

TEST(Scene, EmptySceneDrawsNothing)
{
    Scene scene;
    scene.prepare({0, 0, 0}, 100, scenetest::forwardFrustum(), false);
    for (int layer = 0; layer < zk::kSceneLayerCount; ++layer)
        EXPECT_TRUE(scene.prepared(SceneLayer(layer)).empty());
    std::vector<std::shared_ptr<zk::SceneObject>> picked;
    scene.getPreparedObjects(picked);
    EXPECT_TRUE(picked.empty());
}

TEST(SceneContainer, FreeSlotsAreReusedLowestFirst)
{
    Scene::Container container;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(container.add(Scene::SceneRenderable{}, {}), std::uint32_t(i));
    // With no gaps, the first free slot is the one past the end.
    EXPECT_EQ(container.firstFree(), 7u);
    container.remove(3);
    EXPECT_EQ(container.firstFree(), 3u);
    EXPECT_EQ(container.count(), 6u);
    EXPECT_FALSE(container.occupied(3));
    EXPECT_EQ(container.add(Scene::SceneRenderable{}, {}), 3u);
    // Slot 4 is occupied here. firstFree() is where the search for a gap starts, with no free slot
    // below it, and not a promise that the slot itself is free.
    EXPECT_EQ(container.firstFree(), 4u);
    EXPECT_EQ(container.add(Scene::SceneRenderable{}, {}), 7u) << "slots 4 to 6 are taken";
    container.remove(5);
    container.remove(1);
    // Removing 5 and then 1 must leave the lower of the two, otherwise the gap at 1 would be
    // passed over by later adds.
    EXPECT_EQ(container.firstFree(), 1u);
    EXPECT_EQ(container.slots().size(), 8u) << "no growth while slots are free";
}

TEST(Scene, MovingAnEntryGivesANewKeyAndFreesTheOldSlot)
{
    Scene scene;
    auto object = std::make_shared<TestObject>("mover", nullptr);
    object->addTo(scene, zk::SCENE_LAYER_OPAQUE_2, {0, 0, -10});
    // The key itself tells the layer and whether the entry is dynamic, so it cannot stay the same
    // when either of them changes.
    const zk::SceneRenderableKey first = object->handle.key();
    EXPECT_EQ(zk::sceneKeyLayer(first), zk::SCENE_LAYER_OPAQUE_2);
    EXPECT_FALSE(zk::sceneKeyDynamic(first));

    EXPECT_EQ(object->handle.update(zk::SCENE_LAYER_OPAQUE_2, {0, 0, -20}, 2, kNoRange, false), first)
        << "same layer and kind: in place";
    // Changes layer and kind together. The handle takes over the new key, while the copy in
    // `first` now names an emptied slot.
    const zk::SceneRenderableKey moved = object->handle.update(zk::SCENE_LAYER_TRANSPARENT_2, {0, 0, -20}, 2, kNoRange,
                                                               true);
    EXPECT_EQ(zk::sceneKeyLayer(moved), zk::SCENE_LAYER_TRANSPARENT_2);
    EXPECT_TRUE(zk::sceneKeyDynamic(moved));
    // The two counts together show a move: a copy would leave 1 here, a loss would give 0 below.
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 0u);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_TRANSPARENT_2, true), 1u);
    scene.prepare({0, 0, 0}, 100, scenetest::forwardFrustum(), false);
    ASSERT_EQ(scene.prepared(zk::SCENE_LAYER_TRANSPARENT_2).size(), 1u);
    EXPECT_EQ(scene.prepared(zk::SCENE_LAYER_TRANSPARENT_2)[0].object.get(), object.get());

    // Keys that name nothing change nothing.
    EXPECT_EQ(scene.update(first, zk::SCENE_LAYER_OPAQUE_1, {0, 0, 0}, 1, 1, false), first);
    scene.remove(first);
    scene.remove(zk::kNoSceneKey);
    // A layer outside the range is refused with the key that names nothing, so a caller can still
    // pass the result to remove().
    EXPECT_EQ(scene.add(SceneLayer(5), object, {0, 0, 0}, 1, 1, false), zk::kNoSceneKey);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_TRANSPARENT_2, true), 1u);
}

TEST(SceneObjectHandle, OwnsOneRegistration)
{
    Scene scene;
    auto object = std::make_shared<TestObject>("o", nullptr);
    {
        zk::SceneObjectHandle empty;
        EXPECT_FALSE(empty);
        EXPECT_EQ(empty.scene(), nullptr);
        // Moving from an empty handle is allowed and gives another empty one.
        zk::SceneObjectHandle moved(std::move(empty));
        EXPECT_FALSE(moved);
    }
    // Registered by hand and not through addTo(), so the object's own handle stays empty and the
    // counts below depend on these local handles alone.
    zk::SceneObjectHandle a(&scene, scene.add(zk::SCENE_LAYER_OPAQUE_1, object, {}, 1, kNoRange, false));
    EXPECT_TRUE(a);
    EXPECT_EQ(a.scene(), &scene);
    zk::SceneObjectHandle b(std::move(a));
    // The source must be empty after the move; if both kept the key, the registration would be
    // removed twice.
    EXPECT_FALSE(a);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, false), 1u);
    // Overwriting a handle removes its own registration first.
    b = zk::SceneObjectHandle(&scene, scene.add(zk::SCENE_LAYER_OPAQUE_2, object, {}, 1, kNoRange, false));
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, false), 0u);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 1u);
    // The reference lets the handle be moved onto itself without the compiler warning that a plain
    // self-move can draw.
    zk::SceneObjectHandle& alias = b;
    b = std::move(alias);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 1u) << "self-move keeps it";
    {
        // Takes the registration from b and removes it at the end of the block, although the
        // object itself lives on.
        zk::SceneObjectHandle gone(std::move(b));
    }
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 0u);
}

TEST(SceneObjectHandle, MayOutliveTheScene)
{
    auto object = std::make_shared<TestObject>("survivor", nullptr);
    {
        Scene scene;
        object->addTo(scene, zk::SCENE_LAYER_OPAQUE_1, {0, 0, -1});
    }
    // The scene's end is visible through the handle, which gives null and not a dangling pointer.
    EXPECT_EQ(object->handle.scene(), nullptr);
    // Must do nothing: there is no scene left to move the entry in.
    object->handle.update(zk::SCENE_LAYER_OPAQUE_2, {}, 1, 1, true);
    object.reset(); // the handle's removal finds no scene
}

TEST(Scene, ObjectsDroppedByTheirOwnersStayDrawableUntilTheNextFrame)
{
    Scene scene;
    const zkmath::Frustum frustum = scenetest::forwardFrustum();
    auto object = std::make_shared<TestObject>("dropped", nullptr);
    // Watches without owning, so it does not change the lifetime being tested.
    std::weak_ptr<TestObject> watch = object;
    object->addTo(scene, zk::SCENE_LAYER_TRANSPARENT_1, {0, 0, -10}, 1, kNoRange, true);
    scene.prepare({0, 0, 0}, 100, frustum, false);

    object.reset(); // another owner lets go between prepare and drawing
    ASSERT_FALSE(watch.expired()) << "the prepared list holds it";
    scene.renderLayer(zk::SCENE_LAYER_TRANSPARENT_1, false);
    // lock() gives a reference that lasts only for this statement, so the object is not kept alive
    // into the next prepare().
    EXPECT_EQ(watch.lock()->renders.load(), 1);

    // The next prepare lets go of it outside the lock: its handle's removal
    // takes the scene lock without deadlocking.
    scene.prepare({0, 0, 0}, 100, frustum, false);
    // The old list has to be let go before the new cull. While it still held the object, the
    // registration could be locked again, and the object, being in view, would enter the new list
    // and live another frame.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_TRANSPARENT_1, true), 0u);
    EXPECT_TRUE(scene.prepared(zk::SCENE_LAYER_TRANSPARENT_1).empty());
}

// Here the object never reaches a prepared list: the only thing keeping it alive during prepare()
// is the reference taken for its update.
TEST(Scene, CulledDynamicObjectsAreAlsoReleasedOutsideTheLock)
{
    Scene scene;
    auto object = std::make_shared<TestObject>("leaving", nullptr);
    std::weak_ptr<TestObject> watch = object;
    object->addTo(scene, zk::SCENE_LAYER_OPAQUE_1, {0, 0, 50}, 1, kNoRange, true); // behind: culled
    // The scene's reference taken for update() is the last one once the owner lets go.
    struct Dropper final : zk::SceneObject {
        // Becomes the sole owner of "leaving" through the move below.
        std::shared_ptr<TestObject> held;
        glm::vec3 update() override
        {
            // Runs inside prepare(), so it stands in for another thread dropping its reference at
            // the worst moment, but at the same point in every run.
            held.reset();
            return {0, 0, 50};
        }
        void render() override {}
        void renderDesignMode() override {}
    };
    auto dropper = std::make_shared<Dropper>();
    dropper->held = std::move(object);
    // The handle stays outside the dropper and goes before it and the scene, since it is declared
    // last.
    zk::SceneObjectHandle dropperHandle(&scene,
                                        scene.add(zk::SCENE_LAYER_OPAQUE_1, dropper, {0, 0, 50}, 1, kNoRange, true));
    // Slot order: "leaving" (slot 0) is locked for update, then the dropper
    // (slot 1) lets go of the owner's reference while the lock is held.
    scene.prepare({0, 0, 0}, 100, scenetest::forwardFrustum(), false);
    // The object's destructor removes its registration, which takes the scene lock. If the
    // reference were released while prepare() held that lock, the test would hang here instead of
    // failing.
    EXPECT_TRUE(watch.expired());
    // Only the dropper's own entry is left.
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, true), 1u);
}

TEST(Scene, ExpiredRegistrationsAreSkipped)
{
    Scene scene;
    auto object = std::make_shared<TestObject>("gone", nullptr);
    // Registered without a handle: the entry outlives the object.
    const zk::SceneRenderableKey key = scene.add(zk::SCENE_LAYER_OPAQUE_1, object, {0, 0, -10}, 1, kNoRange, true);
    // Frees the object at once, as the scene holds only a weak reference. The object's handle was
    // never set, so nothing removes the entry.
    object.reset();
    scene.prepare({0, 0, 0}, 100, scenetest::forwardFrustum(), false);
    EXPECT_TRUE(scene.prepared(zk::SCENE_LAYER_OPAQUE_1).empty());
    // The caller still has the key and may give it back after the object has died.
    scene.remove(key);
}

} // namespace
