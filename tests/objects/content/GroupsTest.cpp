// Object groups: group meshes read from propdump and tab-separated dumps
// (which records become which objects, where and turned how, the parent
// model, the limits), then whole groups loaded end to end through the
// object path from the loopback HTTP server: a group replacing another
// keeps the object's model, broken and missing files leave the object as
// it was, and objects of a group cannot make groups.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "engine/rwx/RWXMesh.h"
#include "engine/scene/Scene.h"
#include "objects/ActionInterpreter.h"
#include "objects/dumps/PropdumpLoader.h"
#include "objects/dumps/ZkptsvWriter.h"
#include "objects/emitters/ParticleEmitterObject.h"
#include "objects/groups/ObjectGroupMesh.h"
#include "tests/objects/content/ContentTestSupport.h"

namespace {

using namespace zkobjects;
using content_test::ContentWorld;
using objects_test::RecordingMesh;

// Single precision is enough here: rotations are compared with a tolerance of 1e-4 and positions
// with 1e-6.
constexpr float kPi = 3.14159265358979f;

// angleAxis takes radians and does not normalise its axis, so callers pass unit axes such as kX,
// kY and kZ. about(90, kY) has w = cos(45 degrees), about 0.707, and y of the same size.
glm::quat about(float degrees, const glm::vec3& axis)
{
    return glm::angleAxis(degrees * kPi / 180.0f, axis);
}
const glm::vec3 kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

// The rotation an object shows for its record.
glm::quat shown(const BaseObject& object)
{
    // Reading goes through the record's axis and angle, so a comparison also covers the object's
    // conversion of its rotation into that form.
    BaseObject::ObjectData data;
    object.getObjectData(&data);
    return BaseObject::rotationFromRecord(data.rotationAxis, data.rotationAngle);
}

// A quaternion and its negative stand for the same rotation, so only the size of the dot product
// counts. For unit quaternions it is the cosine of half the angle between the two rotations; the
// tolerance of 1e-4 therefore lets through about 1.6 degrees.
void expectSameRotation(const glm::quat& a, const glm::quat& b)
{
    EXPECT_NEAR(std::fabs(glm::dot(a, b)), 1.0f, 1e-4f)
        << "(" << a.w << " " << a.x << " " << a.y << " " << a.z << ") vs (" << b.w << " " << b.x << " " << b.y << " "
        << b.z << ")";
}

// Builds a propdump record with every field a group could copy filled in. Owner 99 differs from
// the group's owner 7, and the data is not empty, so a test can tell a copied field from one the
// group replaces or leaves out.
PropdumpLoader::Object awgRecord(int type, double x, double y, double z, double yaw, double tilt, double roll,
                                 const std::string& model)
{
    PropdumpLoader::Object r;
    r.owner = 99;
    r.type = type;
    r.x = x;
    r.y = y;
    r.z = z;
    r.yaw = yaw;
    r.tilt = tilt;
    r.roll = roll;
    r.model = model;
    r.description = "about " + model;
    r.action = "create color red";
    r.data = "00ff";
    return r;
}

// Writes the records with the project's own writer, so the tests read what the program itself
// would dump. A failed write is reported with EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::string awgText(const std::vector<PropdumpLoader::Object>& records)
{
    std::ostringstream out;
    PropdumpWriter writer(out);
    for (const auto& r : records)
        EXPECT_TRUE(writer.writeObject(r));
    return out.str();
}

// Takes the angle in radians, unlike awgRecord, whose angles are in degrees. With an infinite
// angle the axis holds three Euler angles in degrees instead of a direction.
BaseObject::ObjectData tsvRecord(int type, glm::dvec3 position, glm::vec3 axis, float angle, const std::string& model,
                                 const std::string& data = "")
{
    BaseObject::ObjectData d;
    d.owner = 99;
    d.type = type;
    d.position = position;
    d.rotationAxis = axis;
    d.rotationAngle = angle;
    d.model = model;
    d.action = "create color blue";
    d.data = data;
    return d;
}

std::string tsvText(const std::vector<BaseObject::ObjectData>& records)
{
    std::ostringstream out;
    zk::ZkptsvWriter writer(out);
    for (const auto& r : records)
        EXPECT_TRUE(writer.writeObject(r));
    return out.str();
}

// Reads groups straight from strings, without server or object path. Groups made in a test body
// are destroyed before TearDown, which then runs the render tasks they left while the scene and
// the world still exist.
class GroupMeshTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { content_test::isolateFromUser(); }
    void TearDown() override { world.runRenderTasks(); }

    // The default place (10, 0, 5) and the quarter turn about y both differ from the identity, so
    // a transform that is not applied shows up in the results. The stream lives only for this
    // call, hence the constructor has to finish reading before it returns.
    std::unique_ptr<ObjectGroupMesh> group(const std::string& text, const std::string& ending,
                                           std::unique_ptr<CMesh> parent = nullptr,
                                           const glm::dvec3& position = {10, 0, 5},
                                           const glm::quat& rotation = about(90, kY))
    {
        std::istringstream in(text);
        return std::make_unique<ObjectGroupMesh>(&scene, &world, 7, std::move(parent), position, rotation, in, ending);
    }

    ContentWorld world;
    zk::Scene scene;
};

TEST_F(GroupMeshTest, PropdumpRecordsOfTypeZeroBecomeObjectsAroundTheGroup)
{
    // The record of type 1 stands between the two others, so the test also sees that reading goes
    // on after a skipped record and that the order is kept.
    const auto mesh = group(awgText({awgRecord(0, 1, 0, 0, 90, 0, 0, "a.rwx"), awgRecord(1, 0, 0, 0, 0, 0, 0, "b.rwx"),
                                     awgRecord(0, 0, 2, 0, 30, 20, 10, "c.rwx")}),
                            "awg");
    const auto& objects = mesh->objects();
    // ASSERT rather than EXPECT: both elements are indexed next, which must not happen with a
    // shorter list.
    ASSERT_EQ(objects.size(), 2u) << "the record of type 1 is skipped";
    BaseObject::ObjectData a, c;
    objects[0]->getObjectData(&a);
    objects[1]->getObjectData(&c);
    EXPECT_EQ(a.model, "a.rwx");
    EXPECT_EQ(c.model, "c.rwx");
    EXPECT_EQ(a.owner, 7) << "the group object's owner";
    EXPECT_EQ(a.description, "about a.rwx");
    EXPECT_EQ(a.action, "create color red");
    EXPECT_EQ(a.data, "") << "propdump data is not copied";
    EXPECT_EQ(a.type, OBJECT_TYPE_STANDARD);
    EXPECT_NE(dynamic_cast<StandardObject*>(objects[0].get()), nullptr);
    // (1, 0, 0) turned 90 degrees about y is (0, 0, -1).
    EXPECT_NEAR(a.position.x, 10.0, 1e-6);
    EXPECT_NEAR(a.position.y, 0.0, 1e-6);
    // The group's z of 5 plus the turned offset of -1 gives 4; x stays at 10 because the turned
    // offset has none.
    EXPECT_NEAR(a.position.z, 4.0, 1e-6);
    EXPECT_NEAR(c.position.y, 2.0, 1e-6);
    // The group's rotation applies after the record's own: yaw about y,
    // then roll about z, then tilt about x (in application order x, z, y).
    expectSameRotation(shown(*objects[0]), about(90, kY) * about(90, kY));
    // Yaw 30, roll 10 and tilt 20 are all different and none is zero, so a swapped axis or another
    // order of the factors gives another rotation. Quaternion products apply from right to left:
    // the tilt first, the group's turn last.
    expectSameRotation(shown(*objects[1]), about(90, kY) * (about(30, kY) * about(10, kZ) * about(20, kX)));
    // Layer OPAQUE_2 is the one that holds objects showing their placeholder, which is what both
    // members do as long as no model has arrived.
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 2u) << "both are in the scene";
    EXPECT_TRUE(ObjectGroupMesh::isGroupMember(objects[0].get()));
}

TEST_F(GroupMeshTest, TabSeparatedRecordsOfTypesZeroAndTwo)
{
    // An infinite angle marks a record whose axis is to be read as Euler angles; no real angle can
    // collide with it.
    const float inf = std::numeric_limits<float>::infinity();
    const auto mesh = group(
        tsvText({tsvRecord(0, {1, 0, 0}, {10, 20, 30}, inf, "euler.rwx"),
                 tsvRecord(2, {0, 1, 0}, {0, 1, 0}, 0, "", "release_time=100\ntag=smoke"),
                 tsvRecord(3, {0, 0, 0}, {0, 1, 0}, 0, "path"), tsvRecord(0, {0, 0, 1}, {0, 2, 0}, 1, "long.rwx"),
                 tsvRecord(0, {0, 0, 1}, {0, 1, 0}, 1, "unit.rwx")}),
        "tsv", nullptr, {0, 0, 0}, about(90, kX));
    const auto& objects = mesh->objects();
    // Five records less the one of type 3 leave the indices used below: 0 for the Euler record, 1
    // for the emitter, 2 for the long axis and 3 for the unit axis.
    ASSERT_EQ(objects.size(), 4u) << "the record of type 3 is skipped";
    // Euler angles, Y first: heading 20, bank 10, attitude 30.
    expectSameRotation(shown(*objects[0]), about(90, kX) * (about(20, kY) * about(30, kZ) * about(10, kX)));

    // The cast shows that the record's type picks the class: type 2 becomes a particle emitter,
    // type 0 a standard object.
    auto* emitter = dynamic_cast<ParticleEmitterObject*>(objects[1].get());
    ASSERT_NE(emitter, nullptr);
    EXPECT_EQ(emitter->data(), "release_time=100\ntag=smoke") << "tsv data is copied";
    // The settings are checked right after construction, with no load or update in between, so the
    // data text must have been parsed while the group was read.
    EXPECT_EQ(emitter->settings().releaseTimeMin, 100) << "loaded with its settings";
    EXPECT_EQ(emitter->settings().tag, "smoke");

    // The axis is used as written: (0, 2, 0) with angle 1 makes a longer
    // quaternion whose product with the group's reads as another rotation
    // than (0, 1, 0) with angle 1.
    const glm::quat longer = about(90, kX) * glm::quat(std::cos(0.5f), 0.0f, 2.0f * std::sin(0.5f), 0.0f);
    // Both products have w = 0.707 * cos(0.5), about 0.62, and so the same angle of about 1.80
    // radians. Only the axis differs: about (0.54, 0.59, 0.59) for the long quaternion and (0.79,
    // 0.43, 0.43) for the unit one.
    const glm::vec3 axis = glm::normalize(glm::vec3(longer.x, longer.y, longer.z));
    // A quaternion longer than 1 can have a w beyond 1, where acos gives NaN; such a case counts
    // as no rotation. Here w is about 0.62, so the first branch is taken.
    const float angle = std::fabs(longer.w) <= 1.0f ? 2.0f * std::acos(longer.w) : 0.0f;
    expectSameRotation(shown(*objects[2]), glm::angleAxis(angle, axis));
    expectSameRotation(shown(*objects[3]), about(90, kX) * glm::angleAxis(1.0f, kY));
    // Guards the test itself: were the two rotations alike, the check of the long axis would prove
    // nothing. The difference works out at about 0.035, well above the limit.
    EXPECT_GT(1.0f - std::fabs(glm::dot(shown(*objects[2]), shown(*objects[3]))), 1e-3f);
    // Positions turn with the group: (0, 0, 1) about x by 90 is (0, -1, 0).
    EXPECT_NEAR(objects[3]->position().y, -1.0, 1e-6);
    EXPECT_NEAR(objects[3]->position().z, 0.0, 1e-6);
}

TEST_F(GroupMeshTest, ParentModelIsDrawnAndUnknownEndingsMakeNoObjects)
{
    // The log is shared with the recording mesh, so it can still be read after the mesh has been
    // given away or destroyed.
    auto log = std::make_shared<RecordingMesh::Shared>();
    // The text is a valid propdump with a record of type 0. Only the ending "txt" keeps it from
    // becoming an object.
    auto mesh = group(awgText({awgRecord(0, 0, 0, 0, 0, 0, 0, "a.rwx")}), "txt", std::make_unique<RecordingMesh>(log));
    EXPECT_TRUE(mesh->objects().empty());
    EXPECT_FLOAT_EQ(mesh->boundingRadius(), 2.0f) << "the parent's radius";
    mesh->render();
    mesh->renderDesignMode();
    {
        // The block ends the lock before the group is used again. The expected list also fixes
        // that each draw call reaches the parent exactly once and in order.
        std::lock_guard lock(log->mutex);
        EXPECT_EQ(log->calls, (std::vector<std::string>{"render", "renderDesignMode"}));
    }
    // Setters reach neither the parent nor the objects.
    mesh->setOpacity(0.5f, "");
    EXPECT_FALSE(mesh->hasTransparentParts());
    // Ownership passes to the caller and the group stays usable: it reports no parent, and render
    // has to cope with having neither parent nor objects.
    std::unique_ptr<CMesh> parent = mesh->takeParentMesh();
    EXPECT_NE(parent, nullptr);
    EXPECT_FALSE(mesh->hasParent());
    mesh->render(); // nothing to draw

    // The same record under the ending "awg" does become an object, yet the radius stays 0:
    // members do not widen the group's bounds, only a parent gives it a radius.
    const auto bare = group(awgText({awgRecord(0, 0, 0, 0, 0, 0, 0, "a.rwx")}), "awg");
    EXPECT_FLOAT_EQ(bare->boundingRadius(), 0.0f) << "no parent, radius 0";
    EXPECT_EQ(bare->objects().size(), 1u);
}

TEST_F(GroupMeshTest, ObjectsGoWithTheGroupAndTheCountIsCapped)
{
    std::vector<PropdumpLoader::Object> records;
    // Ten records more than the limit. Those beyond it are dropped without failing the group, so
    // the size must come out at exactly kMaxObjects.
    for (std::size_t i = 0; i < ObjectGroupMesh::kMaxObjects + 10; ++i)
        records.push_back(awgRecord(0, static_cast<double>(i), 0, 0, 0, 0, 0, "m"));
    auto mesh = group(awgText(records), "awg");
    ASSERT_EQ(mesh->objects().size(), ObjectGroupMesh::kMaxObjects);
    // Weak pointers watch the first and the last member without keeping them alive, which the
    // check after the reset depends on.
    std::weak_ptr<BaseObject> first = mesh->objects().front();
    std::weak_ptr<BaseObject> last = mesh->objects().back();
    // Kept only as an address. When it is passed to isGroupMember below, the object is gone, so
    // that function has to look the pointer up without following it.
    const BaseObject* member = first.lock().get();
    mesh.reset();
    // The group's clean-up may finish in render tasks, so expiry and the scene's count are checked
    // only once the queue has run.
    world.runRenderTasks();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(last.expired());
    EXPECT_FALSE(ObjectGroupMesh::isGroupMember(member));
    EXPECT_EQ(scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false), 0u);
}

TEST_F(GroupMeshTest, BrokenDumpsKeepWhatWasReadBeforeTheBreak)
{
    const std::string good = awgText({awgRecord(0, 0, 0, 0, 0, 0, 0, "a.rwx")});
    // The bad record stands between two good ones. A count of 1 shows that reading ends at the
    // break and does not pick up again at the good record after it.
    EXPECT_EQ(group(good + "1 1000 0 0 0 0 0 0 0 -7 0 0 0 x\n" + good, "awg")->objects().size(), 1u);
    // A huge positive number in the place of the negative one must end the reading in the same
    // way, without an attempt to read that much.
    EXPECT_EQ(group(good + "1 1000 0 0 0 0 0 0 0 2000000000 0 0 0 x\n", "awg")->objects().size(), 1u);
    EXPECT_EQ(group("not a dump at all", "tsv")->objects().size(), 0u);
    const std::string tsv = tsvText(
        {tsvRecord(0, {0, 0, 0}, {0, 1, 0}, 0, "a"), tsvRecord(0, {0, 0, 0}, {0, 1, 0}, 0, "b")});
    // The last record alone holds an action of 17 characters, so dropping 12 characters from the
    // end cuts into it and leaves the first record whole.
    const std::string cut = tsv.substr(0, tsv.size() - 12);
    EXPECT_EQ(group(cut, "tsv")->objects().size(), 1u);
}

TEST_F(GroupMeshTest, AModelArrivingWhileTheGroupIsReadIsNeitherLostNorLeaked)
{
    const std::string folder = content_test::makeFolder("group-race");
    const std::string archive = folder + "/race.zip";
    ASSERT_TRUE(objects_test::writeZip(archive, {{"race.awg", awgText({awgRecord(0, 1, 0, 0, 0, 0, 0, "m")})}}));
    auto object = world.makeStandardObject();
    object->addToScene(&scene);
    auto log = std::make_shared<RecordingMesh::Shared>();
    // Counts the models handed out. Only the main thread touches it, so it needs no lock, unlike
    // the counter of destroyed meshes in the log.
    int made = 0;
    for (int round = 0; round < 50; ++round) {
        // Both threads change the mesh of one object. If the model comes last, it replaces the
        // group; if the group comes last, it must take the new model as its parent. Fifty rounds
        // give many interleavings a chance.
        std::thread group([&] { applyObjectGroupArchive(*object, archive); });
        std::thread model([&] { object->setMesh(std::make_unique<RecordingMesh>(log)); });
        ++made;
        // Joining both before the next round keeps the models in order, so that "newest" has one
        // meaning.
        group.join();
        model.join();
    }
    // Replaced meshes may wait in render tasks for their destruction, so the queue has to run
    // before the destroyed ones are counted.
    world.runRenderTasks();
    // Exactly the newest model lives on: as the object's mesh or as the
    // parent of its group.
    bool modelShown = false;
    {
        ZKMutex::Lock lock(object->mutex());
        CMesh* mesh = object->meshLocked();
        ASSERT_NE(mesh, nullptr);
        modelShown = dynamic_cast<RecordingMesh*>(mesh) != nullptr ||
                     (dynamic_cast<ObjectGroupMesh*>(mesh) && static_cast<ObjectGroupMesh*>(mesh)->hasParent());
    }
    EXPECT_TRUE(modelShown);
    std::lock_guard lock(log->mutex);
    // With 50 models made, 49 must be destroyed. A difference of 2 would be a leaked model, 0 a
    // lost one. The lock is declared after the object and so ends before the object destroys its
    // own mesh.
    EXPECT_EQ(made - log->destroyed, 1);
}

// --- end to end ---------------------------------------------------------------

class GroupLoadingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        content_test::isolateFromUser();
        files = content_test::makeFolder("group-files");
        // The parent folder comes first in the list because mkdir makes only one level at a time.
        for (const char* folder : {"/world", "/world/models", "/world/groups"})
            ::mkdir((files + folder).c_str(), 0755);
        ASSERT_TRUE(objects_test::writeZip(files + "/world/models/tree.zip", {{"tree.rwx", objects_test::kQuadRwx}}));
        // Two records of type 0 and one of type 1 make a group of two objects. The second entry
        // shows that an archive may hold other files beside the dump.
        ASSERT_TRUE(objects_test::writeZip(files + "/world/groups/garden.zip",
                                           {{"garden.awg", awgText({awgRecord(0, 1, 0, 0, 0, 0, 0, "tree.rwx"),
                                                                    awgRecord(0, 2, 0, 0, 0, 0, 0, "tree.rwx"),
                                                                    awgRecord(1, 3, 0, 0, 0, 0, 0, "tree.rwx")})},
                                            {"second.txt", "ignored"}}));
        // The ending is in capitals to test that its case does not matter.
        ASSERT_TRUE(objects_test::writeZip(
            files + "/world/groups/camp.zip",
            {{"Camp.TSV", tsvText({tsvRecord(0, {0, 0, 3}, {0, 1, 0}, 0, "tree.rwx"),
                                   tsvRecord(2, {0, 1, 3}, {0, 1, 0}, 0, "", "texture=fire.png")})}}));
        ASSERT_TRUE(objects_test::writeZip(files + "/world/groups/notes.zip", {{"notes.txt", "nothing"}}));
        // An archive without entries differs from notes.zip, whose entry merely has an unknown
        // ending: this one leaves the object as it was, while notes.zip still makes a group, but
        // one without objects.
        ASSERT_TRUE(objects_test::writeZip(files + "/world/groups/empty.zip", {}));
        quelora::test::HttpTestServer::Options options;
        options.filesFolder = files;
        server = std::make_unique<quelora::test::HttpTestServer>(options);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        server->reset();
        objectPath.setObjectPath(server->url("/files/world/"));
        objectPath.start();
        world.setObjectPath(&objectPath);
    }
    void TearDown() override
    {
        // The object path stops first, so no download can queue another render task after the last
        // ones have run.
        objectPath.stop();
        world.runRenderTasks();
    }

    // Puts an object into the world and the scene and starts its load. The load ends on other
    // threads after this returns, so callers wait for the model or the group before they look at
    // the mesh.
    std::shared_ptr<StandardObject> file(const std::string& model, const glm::dvec3& position,
                                         const std::string& action = "")
    {
        auto object = world.makeStandardObject();
        BaseObject::ObjectData data;
        // Starts from the object's present record, so fields not set here keep their defaults.
        object->getObjectData(&data);
        data.model = model;
        data.action = action;
        data.position = position;
        data.id = 1;
        data.owner = 5;
        object->setObjectData(data);
        object->setInWorld(true);
        object->addToScene(&scene);
        object->load(false);
        return object;
    }

    // Null for an object without a mesh or with a plain model. The lock covers only the lookup:
    // the pointer holds until the object's mesh is replaced, so tests fetch it anew after each
    // change.
    static ObjectGroupMesh* groupOf(StandardObject& object)
    {
        ZKMutex::Lock lock(object.mutex());
        return dynamic_cast<ObjectGroupMesh*>(object.meshLocked());
    }
    static CMesh* meshOf(StandardObject& object)
    {
        ZKMutex::Lock lock(object.mutex());
        return object.meshLocked();
    }
    // The group's objects that show their model.
    static size_t modelsShown(ObjectGroupMesh* group)
    {
        // Emitters fail the cast and add 0, so for a mixed group the result stays below the number
        // of its objects.
        size_t count = 0;
        for (const auto& member : group->objects()) {
            auto* standard = dynamic_cast<StandardObject*>(member.get());
            count += standard && standard->hasMesh() ? 1 : 0;
        }
        return count;
    }
    bool nothingQueued() const { return objectPath.requestsInProgress() == 0; }
    bool waitFor(const std::function<bool()>& condition) { return content_test::waitFor(world, condition); }

    static inline std::string files;
    static inline std::unique_ptr<quelora::test::HttpTestServer> server;
    ContentWorld world;
    zk::Scene scene;
    ObjectPath objectPath;
};

TEST_F(GroupLoadingTest, GroupReplacesAnotherAndKeepsTheModel)
{
    auto object = file("tree.rwx", {0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return object->hasMesh(); }));
    // Kept to recognise the model later: it should pass from the object to the first group and
    // then to the second without being destroyed.
    CMesh* model = meshOf(*object);
    ASSERT_NE(dynamic_cast<CRWXMesh*>(model), nullptr);

    setObjectGroup(*object, "garden");
    ASSERT_TRUE(waitFor([&] { return groupOf(*object) != nullptr; }));
    ObjectGroupMesh* garden = groupOf(*object);
    ASSERT_EQ(garden->objects().size(), 2u);
    EXPECT_TRUE(waitFor([&] { return modelsShown(garden) == 2u; })) << "the group's objects load their models";
    std::weak_ptr<BaseObject> gardenObject = garden->objects().front();
    EXPECT_NEAR(gardenObject.lock()->position().x, 1.0, 1e-9);

    setObjectGroup(*object, "camp");
    // The first group stays in place until the second has loaded, so waiting for just any group
    // would succeed at once.
    ASSERT_TRUE(waitFor([&] { return groupOf(*object) != garden && groupOf(*object) != nullptr; }));
    ObjectGroupMesh* camp = groupOf(*object);
    ASSERT_EQ(camp->objects().size(), 2u) << "the ending is read in any case";
    EXPECT_NE(dynamic_cast<ParticleEmitterObject*>(camp->objects()[1].get()), nullptr);
    world.runRenderTasks();
    EXPECT_TRUE(gardenObject.expired()) << "the first group's objects are gone";
    ZKMutex::Lock lock(object->mutex());
    EXPECT_TRUE(camp->hasParent()) << "the object's model, not the first group";
    // Follows the pointer fetched before both groups, which works only because the model is still
    // alive as the second group's parent.
    EXPECT_EQ(camp->boundingRadius(), model->boundingRadius());
}

TEST_F(GroupLoadingTest, ActionTextLoadsAGroupOnceTheModelIsThere)
{
    auto object = file("tree.rwx", {2, 0, 0}, "create group garden");
    ASSERT_TRUE(waitFor([&] { return groupOf(*object) != nullptr; }));
    ZKMutex::Lock lock(object->mutex());
    ObjectGroupMesh* garden = static_cast<ObjectGroupMesh*>(object->meshLocked());
    EXPECT_TRUE(garden->hasParent());
    ASSERT_EQ(garden->objects().size(), 2u);
    // The object stands at x = 2 and the first record at x = 1, which gives 3.
    EXPECT_NEAR(garden->objects()[0]->position().x, 3.0, 1e-9);
}

TEST_F(GroupLoadingTest, MissingUnreadableAndForeignFiles)
{
    auto object = file("tree.rwx", {0, 0, 0});
    ASSERT_TRUE(waitFor([&] { return object->hasMesh(); }));
    CMesh* model = meshOf(*object);

    setObjectGroup(*object, "missing");
    setObjectGroup(*object, "empty");
    // Waiting for both requests and an empty queue makes sure that "nothing changes" is judged
    // after the answers, not before them.
    ASSERT_TRUE(waitFor([&] {
        return server->requestCount("/files/world/groups/missing.zip") == 1 &&
               server->requestCount("/files/world/groups/empty.zip") == 1 && nothingQueued();
    }));
    world.runRenderTasks();
    EXPECT_EQ(meshOf(*object), model) << "nothing changes";

    setObjectGroup(*object, "notes");
    ASSERT_TRUE(waitFor([&] { return groupOf(*object) != nullptr; }));
    EXPECT_TRUE(groupOf(*object)->objects().empty()) << "grouped, without objects";
    EXPECT_TRUE(groupOf(*object)->hasParent());
}

TEST_F(GroupLoadingTest, GroupWithoutModelAndObjectsOfAGroupMakeNoGroups)
{
    auto object = file("nomodel.rwx", {0, 0, 0});
    // The failed model is an outcome too: it moves the object out of the
    // placeholder's layer (a later outcome would replace the group).
    ASSERT_TRUE(waitFor([&] { return scene.registrationCount(zk::SCENE_LAYER_OPAQUE_2, false) == 0; }));
    setObjectGroup(*object, "garden");
    ASSERT_TRUE(waitFor([&] { return groupOf(*object) != nullptr; }));
    ObjectGroupMesh* garden = groupOf(*object);
    EXPECT_FALSE(garden->hasParent());
    EXPECT_FLOAT_EQ(garden->boundingRadius(), 0.0f);
    ASSERT_FALSE(garden->objects().empty());

    auto member = std::dynamic_pointer_cast<StandardObject>(garden->objects().front());
    ASSERT_TRUE(member);
    // The group's objects fetch their models: once those are in and nothing
    // is queued, a download after the member's request can only be its own.
    ASSERT_TRUE(waitFor([&] { return modelsShown(garden) == 2u && nothingQueued(); }));
    // The check reads a difference, not an absolute number, so earlier requests for the same file
    // do not matter.
    const int before = server->requestCount("/files/world/groups/camp.zip");
    // The member must refuse before any request goes out. Without this rule, a group with a record
    // whose action creates that same group would nest without end.
    setObjectGroup(*member, "camp");
    EXPECT_TRUE(nothingQueued());
    EXPECT_EQ(server->requestCount("/files/world/groups/camp.zip"), before) << "not even asked for";
    // Loading needs a shared pointer to the object that outlives the call. An object on the stack
    // has no such owner, so shared_from_this throws.
    StandardObject loose(world.services());
    EXPECT_THROW(setObjectGroup(loose, "camp"), std::bad_weak_ptr);
}

} // namespace
