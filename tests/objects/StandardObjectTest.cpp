// World objects with a recording device and mesh: the record's rotation,
// the placeholder, the object transform, texture-coordinate picking, the
// model's scene layer, the triggers and their order, bumps, input forwarded
// to interactive textures, lights, names and the property editors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/mesh/PlaceHolderMesh.h"
#include "foundation/Quaternion.h"
#include "objects/ActionInterpreter.h"
#include "objects/ObjectTransform.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/support/ObjectPropertiesDouble.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zkobjects;
using objects_test::FakeWorld;
using objects_test::RecordingMesh;

// Drives world objects against doubles that record what reaches them. The first tests check pure
// functions: the rotation from a record, the transform matrix, barycentric weights. The rest share
// a fixture whose fake world collects render tasks, bumps and lights, and whose recording mesh
// logs its commands and its destruction. Meshes and bodies given up by an object go into the queue
// of render tasks, so a test has to run that queue before it expects them freed or the scene entry
// gone. Calls that touch animators or the rigid body directly are made with the object's mutex
// held.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares component by component, so q and -q count as different although they are the same
// rotation. The expected value therefore needs the right sign too.
void expectQuat(const glm::quat& actual, const glm::quat& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-5f) << what;
}

TEST(ObjectRecord, RotationFromRecord)
{
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    // A quaternion holds half the angle: for a turn by pi this is pi/2, so the row for axis
    // (0,2,0) expects w = 0 and y = 1.
    const float h = glm::pi<float>() / 2.0f;
    struct Case {
        glm::vec3 axis;
        float angle;
        glm::quat expected;
        const char* what;
    };
    // An angle of plus infinity marks the three axis values as Euler angles; any finite angle is a
    // turn about the axis, whose length does not matter. Minus infinity is not the marker, and
    // input that gives no usable rotation falls back to the identity.
    const Case cases[] = {
        {{0, 90, 0}, kInf, zkmath::fromEulerAngles(glm::vec3(0, 90, 0)), "Euler marker"},
        {{0, 2, 0}, glm::pi<float>(), glm::quat(std::cos(h), 0, std::sin(h), 0), "axis normalised"},
        {{0, 0, 0}, 1.0f, identity, "zero axis"},
        {{0, 1, 0}, kNaN, identity, "NaN angle"},
        {{kNaN, 1, 0}, 1.0f, identity, "NaN axis"},
        {{kInf, 1, 0}, 1.0f, identity, "infinite axis"},
        {{0, kNaN, 0}, kInf, identity, "NaN Euler angles"},
        {{0, 1, 0}, -kInf, identity, "minus infinity"},
        {{1, 0, 0}, 0.0f, identity, "no turn"},
    };
    for (const Case& c : cases) {
        const glm::quat q = BaseObject::rotationFromRecord(c.axis, c.angle);
        expectQuat(q, c.expected, c.what);
        // The length is checked apart from the components so that the result is a unit quaternion
        // in each row; a NaN fails here as well, because it is within no tolerance.
        EXPECT_NEAR(glm::length(glm::vec4(q.x, q.y, q.z, q.w)), 1.0f, 1e-5f) << c.what;
    }
}

TEST(ObjectTransform, ShearScaleRotationTranslation)
{
    // Six different values make a swapped index or sign visible in the sums below.
    ShearValues shear{1, 2, 3, 4, 5, 6};
    // With x = 1, y = 10 and z = 100 the three rows give 141, -387 and 105, and w stays 1.
    const glm::dvec4 p = shearMatrix(shear) * glm::dvec4(1, 10, 100, 1);
    // x' = x - s5 y + s1 z; y' = s2 x + y - s3 z; z' = -s4 x + s0 y + z
    EXPECT_EQ(p, glm::dvec4(1 - 60 + 200, 3 + 10 - 400, -5 + 10 + 100, 1));

    // This quarter turn about y takes z to x and x to minus z.
    const glm::dquat quarter = glm::angleAxis(glm::half_pi<double>(), glm::dvec3(0, 1, 0));
    const glm::dmat4 plain = createObjectTransform(ShearValues{}, glm::dvec3(1), quarter, glm::dvec3(5, 0, 0), false,
                                                   0);
    const glm::dmat4 expected = glm::translate(glm::dmat4(1), glm::dvec3(5, 0, 0)) * glm::mat4_cast(quarter);
    // glm indexes the column first, then the row.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(plain[c][r], expected[c][r], 1e-12);

    // Shear first, then scale, rotation, translation.
    ShearValues sx{};
    sx[1] = 1.0f; // x' = x + z
    // The order shows in z. Scaling before the shear would give (1,0,1), turned (1,0,-1), so z
    // would be -1 where -2 is expected. The translation comes last and adds 5 to x, which makes 6.
    const glm::dmat4 full = createObjectTransform(sx, glm::dvec3(2, 1, 1), quarter, glm::dvec3(5, 0, 0), false, 0);
    const glm::dvec4 q = full * glm::dvec4(0, 0, 1, 1); // sheared (1,0,1), scaled (2,0,1), turned (1,0,-2)
    EXPECT_NEAR(q.x, 6.0, 1e-12);
    EXPECT_NEAR(q.z, -2.0, 1e-12);

    // Facing replaces the rotation by the turn by minus the view yaw.
    const glm::dmat4 facing = createObjectTransform(ShearValues{}, glm::dvec3(1), quarter, glm::dvec3(0), true,
                                                    glm::half_pi<float>());
    const glm::dvec4 f = facing * glm::dvec4(1, 0, 0, 1);
    EXPECT_NEAR(f.x, 0.0, 1e-6);
    EXPECT_NEAR(f.z, 1.0, 1e-6);
}

TEST(ObjectTransform, Barycentric)
{
    const glm::dvec3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    struct Case {
        glm::dvec3 point;
        bool ok;
        glm::dvec3 weights;
    };
    // The weights belong to a, b and c in that order and add up to 1: for (0.25, 0.25) the share
    // of a is 1 - 0.25 - 0.25 = 0.5. The last row lies outside the triangle and still returns
    // true, with a negative weight, so true means that weights exist and not that the point is
    // inside.
    const Case cases[] = {
        {{0.25, 0.25, 0}, true, {0.5, 0.25, 0.25}},
        {{0.5, 0, 0}, true, {0.5, 0.5, 0}},
        {{2, 0, 0}, true, {-1, 2, 0}},
    };
    for (const Case& k : cases) {
        glm::dvec3 w;
        // ASSERT stops the test when the result is not the expected one, so the weights are not
        // compared after a failed call that may have left them unset.
        ASSERT_EQ(barycentricCoordinates(a, b, c, k.point, &w), k.ok);
        EXPECT_NEAR(w.x, k.weights.x, 1e-12);
        EXPECT_NEAR(w.y, k.weights.y, 1e-12);
        EXPECT_NEAR(w.z, k.weights.z, 1e-12);
    }
    glm::dvec3 w;
    // The three corners lie on one line, so there is no area to divide by; the next call shrinks
    // the triangle to a single point. A NaN in the point is refused too.
    EXPECT_FALSE(barycentricCoordinates(a, b, glm::dvec3(2, 0, 0), glm::dvec3(0.5, 0, 0), &w)) << "flat triangle";
    EXPECT_FALSE(barycentricCoordinates(a, a, a, a, &w)) << "a point";
    EXPECT_FALSE(barycentricCoordinates(a, b, c, glm::dvec3(NAN, 0, 0), &w));
    // The part after the last separator comes back in lower case, so endings can be compared
    // without regard to case. Without a separator the result is empty and not the whole text.
    EXPECT_EQ(afterLast("Tree.RWX", '.'), "rwx");
    EXPECT_EQ(afterLast("tree", '.'), "");
    EXPECT_EQ(afterLast("a.b.Obj", '.'), "obj");
}

// Shared setup for the object tests, with one helper that builds an object ready to receive
// events.
class ObjectTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Tasks left over by a test run now, while device and world still exist. The placeholder
        // is a shared instance, so it is released to keep it from carrying over into the next
        // test.
        world.runRenderTasks();
        CSimplePlaceHolderMesh::releaseInstance();
    }

    // Reads the object's data first and changes three fields, so the others keep their defaults.
    // The data goes in before the mesh, which means the action is already known when the model
    // arrives. The id 42 makes the object count as stored, and owner 3 is the user whose events
    // later tests send.
    std::shared_ptr<StandardObject> objectWithMesh(std::unique_ptr<RecordingMesh> mesh, const std::string& action = {})
    {
        auto object = world.makeStandardObject();
        BaseObject::ObjectData data;
        object->getObjectData(&data);
        data.action = action;
        data.id = 42;
        data.owner = 3;
        object->setObjectData(data);
        object->setMesh(std::move(mesh));
        return object;
    }

    // Declared before the world, which takes its address, so it is destroyed after the world.
    zktest::RecordingDevice device;
    FakeWorld world{&device};
};

TEST_F(ObjectTest, FactoryAndPlaceholder)
{
    // Type 0 alone gives a standard object here; the other numbers tried, negative ones included,
    // fall back to the base object, which reports type -1 and has no editor for several objects.
    for (int type : {1, 7, -5, 3, 2}) {
        auto object = world.createObjectForType(type);
        EXPECT_EQ(object->type(), -1) << type;
        EXPECT_EQ(object->getSingleObjectEditorType(), zk::OBJECT_EDITOR_BASE);
        EXPECT_EQ(object->getMultiObjectEditorType(), zk::OBJECT_EDITOR_NONE);
    }
    auto standard = world.createObjectForType(0);
    EXPECT_EQ(standard->type(), 0);
    EXPECT_EQ(standard->getSingleObjectEditorType(), zk::OBJECT_EDITOR_STANDARD);
    EXPECT_EQ(standard->getMultiObjectEditorType(), zk::OBJECT_EDITOR_MULTI_STANDARD);

    auto base = world.createObjectForType(1);
    base->setPosition(glm::dvec3(1, 2, 3));
    const CMesh::BoundingBox box = base->boundingBox();
    // An object without a model still has to give a box whose minimum does not lie above its
    // maximum.
    EXPECT_LE(box.minimum.x, box.maximum.x);
    EXPECT_LE(box.minimum.y, box.maximum.y);
    EXPECT_LE(box.minimum.z, box.maximum.z);

    // load twice: one body, moved.
    base->load(false);
    btRigidBody* body = base->getCollisionObject();
    ASSERT_NE(body, nullptr);
    // The placeholder's body sits 0.025 above the object's position: y = 2 gives 2.025, and after
    // the move y = 5 gives 5.025.
    EXPECT_NEAR(body->getWorldTransform().getOrigin().y(), 2.025f, 1e-6f);
    base->setPosition(glm::dvec3(1, 5, 3));
    base->load(false);
    // The second load must keep the same body and just move it.
    EXPECT_EQ(base->getCollisionObject(), body);
    EXPECT_NEAR(body->getWorldTransform().getOrigin().y(), 5.025f, 1e-6f);
    // The user pointer leads from a body back to its object.
    EXPECT_EQ(body->getUserPointer(), base.get());

    // The placeholder turns with the viewer.
    world.setViewRotation(90.0f);
    // Earlier calls are dropped so that the counts below belong to this one render.
    device.log().clear();
    base->render();
    EXPECT_GE(device.log().count("setRenderMode"), 1u);
    // Either draw call will do; how the placeholder submits its triangles is left open.
    EXPECT_GE(device.log().count("drawPrimitive") + device.log().count("drawIndexedPrimitive"), 1u);
    // The object stands at (1,5,3). A view yaw of 90 degrees turns the local point (1,0,0) by
    // minus 90 degrees to (0,0,1), which gives x = 1 and z = 4.
    const glm::dvec4 tip = base->cachedWorldMatrix() * glm::dvec4(1, 0, 0, 1);
    EXPECT_NEAR(tip.x, 1.0, 1e-6);
    EXPECT_NEAR(tip.z, 4.0, 1e-6);

    // The destructor hands the body to the frame thread.
    const size_t before = world.queue().size();
    base.reset();
    EXPECT_EQ(world.queue().size(), before + 1);
}

TEST_F(ObjectTest, ObjectsOutliveTheirWorldSafely)
{
    auto object = objectWithMesh(std::make_unique<RecordingMesh>());
    object->setLight(std::make_unique<zk::engine::Light>(zk::engine::LIGHT_TYPE_POINT));
    object->setName("door");
    object->load(false);
    // The object still holds a light, a name, a mesh and a body at this point, each of which would
    // normally be given back through the world.
    world.destroyServices();
    object.reset(); // frees its mesh and body here instead of reaching the world
    SUCCEED();
}

TEST_F(ObjectTest, MeshSetsLayerRadiusAndTriggers)
{
    zk::Scene scene;
    auto calls = std::make_shared<RecordingMesh::Shared>();
    auto object = world.makeStandardObject();
    object->addToScene(&scene);
    // Before any mesh was set, the object is already registered once, in the second opaque layer
    // and as static. The checks below follow this entry from layer to layer as the object changes.
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 1u);

    // No model: no trigger runs, placeholder radius.
    BaseObject::ObjectData data;
    object->getObjectData(&data);
    data.action = "create frobnicate; activate noop";
    object->setObjectData(data);
    // The action is set, but without a model the create trigger must not run and the object does
    // not count as activatable, although the text has an activate part.
    object->handleActionTrigger("create", EventOrigin());
    object->activated(glm::vec3(0.0f), EventOrigin());
    EXPECT_FALSE(object->isActivatable());
    // Setting a null mesh differs from setting none: the radius becomes the constant for a missing
    // model and the entry moves to the first opaque layer.
    object->setMesh(nullptr);
    EXPECT_EQ(object->radius(), StandardObject::kNoModelRadius);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, false), 1u);

    auto mesh = std::make_unique<RecordingMesh>(calls);
    mesh->transparent = true;
    object->setMesh(std::move(mesh));
    EXPECT_FLOAT_EQ(object->radius(), 2.0f);
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_TRANSPARENT_2, false), 1u);
    // The same trigger as before now runs, and the unknown word reaches the mesh as a command.
    object->handleActionTrigger("create", EventOrigin());
    EXPECT_TRUE(object->isActivatable());
    EXPECT_EQ(calls->calls.back(), "meshCommand frobnicate|");

    // A replaced mesh is freed on the frame thread only.
    object->setMesh(std::make_unique<RecordingMesh>());
    EXPECT_EQ(calls->destroyed, 0);
    world.runRenderTasks();
    EXPECT_EQ(calls->destroyed, 1);

    // Animators make the entry dynamic.
    {
        // setAnimator is called under the object's mutex; the block releases it before
        // updateSceneHandle, which then moves the entry from static to dynamic.
        ZKMutex::Lock lock(object->mutex());
        object->setAnimator(
            StandardObject::kMoveSlot,
            std::make_unique<CMoveAnimator>(glm::vec3(10, 0, 0), false, true, false, false, false, 1.0f, 0.0f, 0.0));
    }
    object->updateSceneHandle();
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, true), 1u);
    // The entry is expected to be gone once the render tasks have run after the release.
    object.reset();
    world.runRenderTasks();
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_1, true), 0u);
}

// Sends a local bump, a remote end of bump and a local click, then deselects the object as after
// editing. Deselecting runs both create parts in the order of the text and makes the object solid
// again. Setting the mesh runs no create by itself, or c1 would stand first in the list.
TEST_F(ObjectTest, TriggerOrderForBumpsClicksAndEditing)
{
    auto calls = std::make_shared<RecordingMesh::Shared>();
    auto object = objectWithMesh(std::make_unique<RecordingMesh>(calls),
                                 "create c1; activate a1; bump b1; bumpend e1; create c2");
    object->bumpBegin(EventOrigin(3, false));
    object->bumpEnd(EventOrigin(8, true));
    object->activated(glm::vec3(0.0f), EventOrigin(3, false));
    // Solidity is switched off first so that its return shows what deselected does.
    object->setSolid(false);
    object->deselected();
    EXPECT_TRUE(object->solid());
    std::vector<std::string> commands;
    // The prefix "meshCommand " is 12 characters long; rfind with position 0 tests whether the
    // text starts with it. Other recorded calls are skipped.
    for (const std::string& call : calls->calls)
        if (call.rfind("meshCommand ", 0) == 0)
            commands.push_back(call.substr(12));
    EXPECT_EQ(commands, (std::vector<std::string>{"b1|", "a1|", "c1|", "c2|"}))
        << "the remote bumpend runs nothing without global";
    // The pair holds the id and whether the bump was local. The remote end of bump from user 8
    // adds nothing.
    EXPECT_EQ(world.bumps(), (std::vector<std::pair<int, bool>>{{42, true}})) << "local bumps of stored objects only";

    auto unsaved = objectWithMesh(std::make_unique<RecordingMesh>());
    BaseObject::ObjectData data;
    unsaved->getObjectData(&data);
    // The helper gives id 42, so it is put back to 0 to stand for an object that has not been
    // stored. Its local bump must leave the count at 1.
    data.id = 0;
    unsaved->setObjectData(data);
    unsaved->bumpBegin(EventOrigin(3, false));
    EXPECT_EQ(world.bumps().size(), 1u);
}

// A texture that is its own mouse handler, which makes it interactive. Each event is kept as text
// so that order and values can be compared in one go.
struct RecordingSurface : zk::engine::Texture, zk::engine::ITextureMouseHandler {
    zk::engine::ITextureMouseHandler* getMouseHandler() override { return this; }
    void move(float u, float v) override { events.push_back("move " + coords(u, v)); }
    void click(int button, int count, bool down, float u, float v) override
    {
        events.push_back("click " + std::to_string(button) + " " + std::to_string(count) + (down ? " down " : " up ") +
                         coords(u, v));
    }
    void wheel(float u, float v, int dx, int dy) override
    {
        events.push_back("wheel " + coords(u, v) + " " + std::to_string(dx) + " " + std::to_string(dy));
    }
    static std::string coords(float u, float v)
    {
        char text[64];
        // Two decimals hide the rounding of the interpolated coordinates, which would otherwise
        // break the comparison of strings.
        std::snprintf(text, sizeof text, "%.2f,%.2f", u, v);
        return text;
    }
    std::vector<std::string> events;
};

TEST_F(ObjectTest, PickingForwardsToTheFirstInteractiveTexture)
{
    auto surface = std::make_shared<RecordingSurface>();
    auto calls = std::make_shared<RecordingMesh::Shared>();
    auto mesh = std::make_unique<RecordingMesh>(calls);
    // Two triangles of a unit square; listed, so triangle t is vertices 3t..3t+2.
    mesh->addVertex(0, 0, 0, 0, 0);
    mesh->addVertex(1, 0, 0, 1, 0);
    mesh->addVertex(1, 1, 0, 1, 1);
    mesh->addVertex(0, 0, 0, 0, 0);
    mesh->addVertex(1, 1, 0, 1, 1);
    mesh->addVertex(0, 1, 0, 0, 1);
    mesh->textures = {std::make_shared<zk::engine::Texture>(), surface};
    auto object = objectWithMesh(std::move(mesh), "activate clicked");
    object->setPosition(glm::dvec3(10, 0, 0));
    object->load(false); // refreshes the cached matrix
    // The mesh is taken out and replaced by one with a single triangle, so triangle 0 is the last
    // valid index in the checks below.
    object->setMesh(nullptr);
    mesh = std::make_unique<RecordingMesh>(calls);
    mesh->addVertex(0, 0, 0, 0, 0);
    mesh->addVertex(1, 0, 0, 1, 0);
    mesh->addVertex(1, 1, 0, 1, 1);
    mesh->textures = {surface};
    object->setMesh(std::move(mesh));
    {
        // internalUpdateRigidBody is called with the object's mutex held; the block ends before
        // the picking calls.
        ZKMutex::Lock lock(object->mutex());
        object->internalUpdateRigidBody();
    }

    // The object stands at x = 10, so the local point is (0.75, 0.25). Its weights for the three
    // corners are 0.25, 0.5 and 0.25, which gives u = 0.5 + 0.25 = 0.75 and v = 0.25.
    const glm::vec3 hit(10.75f, 0.25f, 0.0f);
    const glm::vec3 uv = object->getTexCoord(0, hit);
    EXPECT_NEAR(uv.x, 0.75f, 1e-5f);
    EXPECT_NEAR(uv.y, 0.25f, 1e-5f);
    EXPECT_EQ(object->getTexCoord(1, hit), glm::vec3(0.0f)) << "past the triangle count";
    EXPECT_EQ(object->getTexCoord(-1, hit), glm::vec3(0.0f));

    object->mouseClick(hit, 0, 0, true);
    object->mouseClick(hit, 0, 0, false);
    object->mouseMoved(hit, 0);
    object->mouseWheel(hit, 0, 1, -2);
    // The list below ends with the wheel event, so this activation neither adds an event to the
    // surface nor runs the action of the object.
    object->activated(hit, EventOrigin(3, false));
    EXPECT_EQ(surface->events, (std::vector<std::string>{"click 0 1 down 0.75,0.25", "click 0 1 up 0.75,0.25",
                                                         "move 0.75,0.25", "wheel 0.75,0.25 1 -2"}));
    for (const std::string& call : calls->calls)
        EXPECT_NE(call, "meshCommand clicked|") << "the surface took the click";
}

TEST_F(ObjectTest, PickingOnIndexedAndFlatTriangles)
{
    auto mesh = std::make_unique<RecordingMesh>();
    mesh->addVertex(5, 5, 5, 0.9f, 0.9f); // not part of triangle 1
    mesh->addVertex(0, 0, 0, 0, 0);
    mesh->addVertex(1, 0, 0, 1, 0);
    mesh->addVertex(0, 1, 0, 0, 1);
    mesh->addVertex(2, 0, 0, 0.5f, 0.5f);
    // Nine indices make three triangles: one collapsed to vertex 0, one real triangle of vertices
    // 1, 2 and 3, and one whose corners 1, 2 and 4 lie on the x axis.
    mesh->indices = {0, 0, 0, 1, 2, 3, 1, 2, 4};
    auto object = objectWithMesh(std::move(mesh));
    {
        ZKMutex::Lock lock(object->mutex());
        object->internalUpdateRigidBody();
    }
    // The weights are 0.25, 0.25 and 0.5, so the result is (0.25, 0.5). Reading vertices 3 to 5
    // without the indices would not give this.
    const glm::vec3 uv = object->getTexCoord(1, glm::vec3(0.25f, 0.5f, 0.0f));
    EXPECT_NEAR(uv.x, 0.25f, 1e-5f);
    EXPECT_NEAR(uv.y, 0.5f, 1e-5f);
    const glm::vec3 flat = object->getTexCoord(2, glm::vec3(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(flat, glm::vec3(0.0f)) << "a triangle without area gives no NaN";
    // Triangle 0 has no area and triangle 3 is past the end; both answer with zero.
    EXPECT_EQ(object->getTexCoord(0, glm::vec3(5.0f)), glm::vec3(0.0f));
    EXPECT_EQ(object->getTexCoord(3, glm::vec3(0.0f)), glm::vec3(0.0f));
}

TEST_F(ObjectTest, LightsAndNames)
{
    auto object = objectWithMesh(std::make_unique<RecordingMesh>());
    auto light = std::make_unique<zk::engine::Light>(zk::engine::LIGHT_TYPE_POINT);
    // Kept because ownership moves to the object in the next line; it is used just to compare
    // addresses.
    zk::engine::Light* raw = light.get();
    object->setLight(std::move(light));
    EXPECT_EQ(world.lights(), std::vector<zk::engine::Light*>{raw});
    object->setLight(nullptr);
    EXPECT_TRUE(world.lights().empty());
    object->setLight(std::make_unique<zk::engine::Light>(zk::engine::LIGHT_TYPE_SPOT));
    EXPECT_EQ(world.lights().size(), 1u);

    zk::UserContext* context = world.getUserContext(3);
    object->setName("door");
    {
        // The test registers the name by hand. The lock ends before getNamedObjects, which takes
        // the registry's lock itself.
        ZKMutex::Lock lock(context->getNamedObjectsMutex());
        context->addNamedObject("door", object.get());
    }
    EXPECT_EQ(getNamedObjects(context, "door").size(), 1u);
    object->load(false);
    EXPECT_EQ(object->name(), "door") << "load keeps the name";
    EXPECT_TRUE(getNamedObjects(context, "door").empty()) << "but removes the registration";
    EXPECT_TRUE(world.lights().empty()) << "load drops the light";

    // The light leaves the world while the world's lights lock is free: a
    // frame holding that lock while it reads the object cannot deadlock.
    object->setLight(std::make_unique<zk::engine::Light>(zk::engine::LIGHT_TYPE_POINT));
    {
        // Plays the frame that holds the lights lock while another thread removes the light. If
        // setLight held the object's mutex while waiting for the lights lock, the two reads below
        // could block for ever.
        std::lock_guard frame(world.lightsMutex());
        std::thread loader([&] { object->setLight(nullptr); });
        (void)object->getWorldMatrix(); // what a light's position callback does
        (void)object->boundingBox();
        // The loader waits for the lights lock without holding the object's.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(object->mutex().tryLock());
        object->mutex().unlock();
        // The loader can finish only when the lights lock is free, so it is released for the join.
        // It is taken again because the guard unlocks it at the end of the block, and unlocking a
        // mutex that is not held is undefined.
        world.lightsMutex().unlock();
        loader.join();
        world.lightsMutex().lock();
    }
    EXPECT_EQ(world.lightEvents().back(), "remove");
}

// One double for the base, standard and multi-object editors; show selects which of them is
// presented. Setters append to a list, while getters return fields that the test fills in.
struct FakeEditors : zktest::ObjectPropertiesDouble, zk::IMultiStandardObjectEditor {
    explicit FakeEditors(zk::ObjectEditorType type = zk::OBJECT_EDITOR_STANDARD)
    {
        base = this;
        standard = this;
        multiStandard = this;
        show(type);
    }
    std::string getModel() const override { return model; }
    std::string getAction() const override { return action; }
    std::string getDescription() const override { return description; }
    void setModel(const std::string& v) override { calls.push_back("model " + v); }
    void setAction(const std::string& v) override { calls.push_back("action " + v); }
    void setDescription(const std::string& v) override { calls.push_back("description " + v); }
    void setOwner(int v) override { calls.push_back("owner " + std::to_string(v)); }
    void setBuildDate(std::int64_t v) override { calls.push_back("date " + std::to_string(v)); }
    // The single-object editor's position and rotation (the multi editor's do nothing).
    void setPosition(double, double, double) override { calls.push_back("position"); }
    void setRotation(double, double, double, double) override { calls.push_back("rotation"); }
    // Takes over the callbacks, so they can outlive the object they refer to, and the test calls
    // them after that object is gone.
    void setCallbackHandler(std::unique_ptr<Callbacks> c) override
    {
        calls.push_back("callbacks");
        callbacks = std::move(c);
    }
    void setObjectCount(int) override {}
    bool getModelEnabled() const override { return modelEnabled; }
    bool getDescriptionEnabled() const override { return true; }
    bool getActionEnabled() const override { return true; }
    std::string getData() const override { return data; }
    void setData(const std::string& v) override { calls.push_back("data " + v); }
    void setObjectType(int v) override { calls.push_back("type " + std::to_string(v)); }

    // These stand for what the user typed. The setters do not write them, so filling the editor
    // leaves them empty until the test sets them.
    std::string model, action, description, data;
    bool modelEnabled = true;
    std::vector<std::string> calls;
    std::unique_ptr<Callbacks> callbacks;
};

TEST_F(ObjectTest, PropertyEditors)
{
    auto object = objectWithMesh(std::make_unique<RecordingMesh>(), "create x");
    FakeEditors editors;
    object->setupPropertyEditor(&editors);
    // The order is part of the check: the callbacks are handed over after all the values have been
    // filled in.
    EXPECT_EQ(editors.calls, (std::vector<std::string>{"model ", "description ", "action create x", "owner 3", "date 0",
                                                       "position", "rotation", "callbacks"}));
    // With the action equal to the object's own, nothing differs, so the update reports false and
    // takes no snapshot of the original data.
    editors.action = "create x";
    EXPECT_FALSE(object->updateFromPropertyEditor(&editors));
    EXPECT_FALSE(object->hasOriginalData());
    editors.model = "tree.rwx";
    EXPECT_TRUE(object->updateFromPropertyEditor(&editors));
    editors.model = "rock.rwx";
    EXPECT_TRUE(object->updateFromPropertyEditor(&editors));
    EXPECT_EQ(object->model(), "rock.rwx");
    // Two changes were made, first to tree.rwx and then to rock.rwx. The snapshot dates from
    // before the first, when the model was empty.
    EXPECT_EQ(object->takeOriginalData()->model, "") << "the first snapshot stays";

    editors.show(zk::OBJECT_EDITOR_MULTI_STANDARD);
    // A disabled field is left out when several objects are edited, so the other model name does
    // not count as a change. The description is enabled and does.
    editors.modelEnabled = false;
    editors.model = "ignored.rwx";
    EXPECT_FALSE(object->updateFromPropertyEditor(&editors));
    editors.description = "new";
    EXPECT_TRUE(object->updateFromPropertyEditor(&editors));
    EXPECT_EQ(object->model(), "rock.rwx");

    editors.callbacks->setPosition(1, 2, 3);
    EXPECT_EQ(object->position(), glm::dvec3(1, 2, 3));
    // The callbacks still exist in the editor, so the next call has to notice that the object is
    // gone.
    object.reset();
    editors.callbacks->setPosition(4, 5, 6); // the object is gone: nothing

    auto base = world.createObjectForType(1);
    FakeEditors baseEditors(zk::OBJECT_EDITOR_BASE);
    base->setupPropertyEditor(&baseEditors);
    // A base object fills in owner, date, data and type but no position, rotation or callbacks. It
    // was created for type 1 and shows -1.
    EXPECT_EQ(baseEditors.calls, (std::vector<std::string>{"owner 0", "date 0", "data ", "type -1"}));
    EXPECT_FALSE(base->updateFromPropertyEditor(&baseEditors));
    baseEditors.data = "x=1";
    EXPECT_TRUE(base->updateFromPropertyEditor(&baseEditors));
    EXPECT_EQ(base->data(), "x=1");
}

TEST_F(ObjectTest, SharedReferencesOfObjectsNoLongerHeld)
{
    // The object lives on the stack, so no shared pointer owns it. load needs a shared reference
    // to itself and throws, while sharedStandardObject returns null for the same state.
    StandardObject loose(world.services());
    EXPECT_THROW(loose.load(false), std::bad_weak_ptr);
    EXPECT_EQ(loose.sharedStandardObject(), nullptr);
}

} // namespace
