// Collision bodies of standard objects in a world with a real Physics: the
// shape a model gets (shared triangle tree, own sheared tree, convex hull,
// fallback triangle), registration (static by cell or dynamic), movement,
// refiling, radius, the solid flag across model loads, index lists checked
// against the vertex count, bounded scale, and an avatar walking into a
// model and bumping it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>

#include "objects/StandardObject.h"
#include "objects/physics/ModelShapes.h"
#include "objects/physics/Physics.h"
#include "objects/physics/PhysicsWorld.h"
#include "tests/objects/ObjectTestSupport.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using objects_test::RecordingMesh;
using zkobjects::StandardObject;

// A world whose objects register their bodies with a real Physics.
class PhysicsFakeWorld : public objects_test::FakeWorld {
public:
    Physics* getPhysics() override { return &physics; }
    Physics physics;
};

// A mesh with a chosen bounding radius.
class ModelMesh : public RecordingMesh {
public:
    explicit ModelMesh(float radius) { boundingRadius_ = radius; }
    BoundingBox boundingBox() const override { return box; }
    BoundingBox box{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
};

// A closed box of half size h, 8 vertices and 12 indexed triangles.
std::unique_ptr<ModelMesh> boxMesh(float h = 0.5f)
{
    auto mesh = std::make_unique<ModelMesh>(h * std::sqrt(3.0f));
    for (int i = 0; i < 8; ++i)
        mesh->addVertex((i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h, 0, 0);
    mesh->indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    mesh->box = {{-h, -h, -h}, {h, h, h}};
    return mesh;
}

// A plain triangle list (no index list) of n vertices on a fan.
std::unique_ptr<ModelMesh> triangleList(unsigned int vertices, float radius = 1.0f)
{
    auto mesh = std::make_unique<ModelMesh>(radius);
    for (unsigned int i = 0; i < vertices; ++i) {
        const float a = float(i) * 0.001f;
        mesh->addVertex(std::cos(a) * (i % 3 == 0 ? 0.0f : 1.0f), 0.0f, std::sin(a) * (i % 3 == 0 ? 0.0f : 1.0f), 0, 0);
    }
    return mesh;
}

struct BodyTest : ::testing::Test {
    PhysicsFakeWorld world;

    std::shared_ptr<StandardObject> object(std::unique_ptr<CMesh> mesh, const glm::dvec3& at = glm::dvec3(0.0))
    {
        auto object = world.makeStandardObject();
        object->setPosition(at);
        object->load(false);
        object->setMesh(std::move(mesh));
        return object;
    }
    static const btCollisionShape* shapeOf(StandardObject& object)
    {
        return object.getCollisionObject()->getCollisionShape();
    }
    static zk::PhysicsObjectKey keyOf(StandardObject& object)
    {
        ZKMutex::Lock lock(object.mutex());
        zk::PhysicsObjectHandle* handle = object.physicsHandleLocked();
        return handle ? handle->key() : zk::PhysicsObjectKey{};
    }
    static int groupOf(StandardObject& object)
    {
        const btBroadphaseProxy* proxy = object.getCollisionObject()->getBroadphaseHandle();
        return proxy ? proxy->m_collisionFilterGroup : 0;
    }
    // The triangle tree under a body's scaled shape.
    static const btBvhTriangleMeshShape* childTree(StandardObject& object)
    {
        const btCollisionShape* shape = shapeOf(object);
        if (shape->getShapeType() != SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
            return nullptr;
        return static_cast<const btScaledBvhTriangleMeshShape*>(shape)->getChildShape();
    }
    static int triangleCount(const btBvhTriangleMeshShape* tree)
    {
        const auto* mesh = static_cast<const btTriangleIndexVertexArray*>(tree->getMeshInterface());
        return mesh->getIndexedMeshArray()[0].m_numTriangles;
    }
    void rebuild(StandardObject& object, const zkobjects::ShearValues& shear, bool convex = false)
    {
        ZKMutex::Lock lock(object.mutex());
        object.shearLocked() = shear;
        object.recalculateRadius();
        object.setupRigidBody(convex);
    }
    // Lets the avatar stand near (x, z) so that sectors there are active.
    void avatarAt(float x, float z)
    {
        world.physics.warp({x, 50, z});
        world.physics.step(0.0f);
    }
};

TEST_F(BodyTest, ShapeFollowsTheModelAndShear)
{
    auto plain = object(boxMesh());
    auto other = object(boxMesh(), {5, 0, 5});
    ASSERT_NE(childTree(*plain), nullptr);
    EXPECT_EQ(childTree(*plain)->getShapeType(), TRIANGLE_MESH_SHAPE_PROXYTYPE);
    EXPECT_EQ(childTree(*plain), childTree(*other)) << "one tree for every object of one model";
    EXPECT_EQ(triangleCount(childTree(*plain)), 12);
    EXPECT_EQ(groupOf(*plain), 0) << "filed by sector, not yet near the avatar";
    EXPECT_TRUE(plain->solid());

    const struct {
        float shear;
        bool sharedTree;
        float radius; // expected radius, 0: from the box corners
    } rows[] = {
        {0.00005f, true, 0.5f * std::sqrt(3.0f)}, // no shear for the shape
        {0.0005f, false, 0.5f * std::sqrt(3.0f)}, // own sheared tree, radius still from the bounding radius
        {0.002f, false, 0.0f},                    // radius from the sheared box
    };
    for (const auto& row : rows) {
        rebuild(*other, {row.shear, 0, 0, 0, 0, 0});
        EXPECT_EQ(childTree(*other) == childTree(*plain), row.sharedTree) << row.shear;
        if (row.radius > 0.0f) {
            EXPECT_FLOAT_EQ(other->radius(), row.radius) << row.shear;
        } else {
            // y' = y, z' = s0 y + z: the corner (0.5, 0.5, 0.5) grows.
            const float z = 0.5f + 0.5f * row.shear;
            EXPECT_NEAR(other->radius(), std::sqrt(0.25f + 0.25f + z * z), 1e-5f);
        }
    }

    // makeconvex, and any model this small, get a hull of the vertices.
    rebuild(*other, {}, true);
    EXPECT_EQ(shapeOf(*other)->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
    EXPECT_EQ(static_cast<const btConvexHullShape*>(shapeOf(*other))->getNumPoints(), 8);
    auto tiny = object(boxMesh(0.004f));
    EXPECT_EQ(shapeOf(*tiny)->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
    EXPECT_FLOAT_EQ(shapeOf(*tiny)->getMargin(), 0.0004f);
}

TEST_F(BodyTest, ConvexHullsAndTriangleListsKeepToTheirLimits)
{
    auto big = object(triangleList(20000));
    rebuild(*big, {}, true);
    ASSERT_EQ(shapeOf(*big)->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
    EXPECT_EQ(static_cast<const btConvexHullShape*>(shapeOf(*big))->getNumPoints(), 10923);

    // Without an index list only the first 65,536 vertices count.
    auto huge = object(triangleList(70000));
    ASSERT_NE(childTree(*huge), nullptr);
    EXPECT_EQ(triangleCount(childTree(*huge)), 21845);
}

TEST_F(BodyTest, ModelsWithoutUsableDataGetANonSolidTriangle)
{
    struct NotTriangles : ModelMesh {
        NotTriangles() : ModelMesh(1.0f) { addVertex(0, 0, 0, 0, 0); }
        bool isTriangleMesh() const override { return false; } // an MD5 model or a group
    };
    std::vector<std::unique_ptr<CMesh>> meshes;
    meshes.push_back(nullptr); // the download failed
    meshes.push_back(std::make_unique<NotTriangles>());
    meshes.push_back(std::make_unique<ModelMesh>(1.0f)); // no vertices
    meshes.push_back(triangleList(2));                   // no whole triangle
    for (auto& mesh : meshes) {
        auto failed = object(std::move(mesh));
        EXPECT_FALSE(failed->solid());
        ASSERT_NE(childTree(*failed), nullptr);
        EXPECT_EQ(triangleCount(childTree(*failed)), 1);
        EXPECT_FLOAT_EQ(shapeOf(*failed)->getMargin(), 0.004f);
        avatarAt(0.5f, 0.5f);
        EXPECT_EQ(groupOf(*failed), Physics::kGroupNonSolid);
    }
}

TEST_F(BodyTest, AGoodModelAfterAFailedOneIsSolidAgain)
{
    auto object = this->object(nullptr);
    EXPECT_FALSE(object->solid());
    // The server changes the object: a new load, then the model arrives.
    object->load(false);
    object->setMesh(boxMesh());
    EXPECT_TRUE(object->solid());
    avatarAt(0.5f, 0.5f);
    EXPECT_EQ(groupOf(*object), Physics::kGroupSolid);
}

TEST_F(BodyTest, RegistrationByRadiusCellAndAnimators)
{
    const struct {
        float radius;
        double x;
        bool dynamic;
        int sectorX; // lower corner, for static ones
    } rows[] = {
        {3.5f, 0.0, true, 0},    {3.0f, 0.0, false, 0}, {1.0f, -0.7, false, 0}, // cell 0: truncation toward zero
        {1.0f, -1.2, false, -4}, {1.0f, 5.9, false, 4},
    };
    for (const auto& row : rows) {
        auto mesh = boxMesh();
        const float scaleToRadius = row.radius / mesh->boundingRadius();
        auto object = this->object(std::move(mesh), {row.x, 0, 0});
        if (scaleToRadius != 1.0f) {
            ZKMutex::Lock lock(object->mutex());
            object->scaleLocked() = glm::vec3(scaleToRadius);
            object->recalculateRadius();
            object->setupRigidBody(false);
        }
        const zk::PhysicsObjectKey key = keyOf(*object);
        EXPECT_EQ(key.isDynamic(), row.dynamic) << row.radius << " at " << row.x;
        if (!row.dynamic) {
            EXPECT_EQ(world.physics.store().sector(unsigned(key.sector))->x, row.sectorX) << row.x;
        }
    }

    auto animated = object(boxMesh());
    EXPECT_FALSE(keyOf(*animated).isDynamic());
    {
        ZKMutex::Lock lock(animated->mutex());
        animated->setAnimator(StandardObject::kMoveSlot,
                              std::make_unique<zkobjects::CMoveAnimator>(glm::vec3(10, 0, 0), false, true, false, false,
                                                                         false, 1.0f, 0.0f, 0.0));
    }
    EXPECT_TRUE(keyOf(*animated).isDynamic());
    {
        ZKMutex::Lock lock(animated->mutex());
        animated->setupRigidBody(false);
    }
    EXPECT_TRUE(keyOf(*animated).isDynamic()) << "rebuilt while animated: dynamic again";
}

TEST_F(BodyTest, BodiesFollowTheObjectAndChangeSectorWithIt)
{
    auto object = this->object(boxMesh(), {0.5, 0, 0.5});
    btRigidBody* body = object->getCollisionObject();
    {
        ZKMutex::Lock lock(object->mutex());
        object->internalUpdateRigidBody();
    }
    EXPECT_NEAR(body->getWorldTransform().getOrigin().x(), 0.5f, 1e-6f);

    // Unchanged: the body is not touched (a stray transform set here stays).
    btTransform stray;
    stray.setIdentity();
    stray.setOrigin(btVector3(99, 99, 99));
    body->setWorldTransform(stray);
    {
        ZKMutex::Lock lock(object->mutex());
        object->internalUpdateRigidBody();
    }
    EXPECT_EQ(body->getWorldTransform().getOrigin().x(), 99.0f);

    // Moved by the building tools into another sector: moved and refiled.
    const zk::PhysicsObjectKey before = keyOf(*object);
    object->setPosition(glm::dvec3(20.5, 0, 20.5));
    {
        ZKMutex::Lock lock(object->mutex());
        object->internalUpdateRigidBody();
    }
    EXPECT_NEAR(body->getWorldTransform().getOrigin().x(), 20.5f, 1e-6f);
    EXPECT_NE(keyOf(*object).sector, before.sector);
    avatarAt(20, 20);
    EXPECT_TRUE(world.physics.isInCollisionWorld(keyOf(*object)));
    avatarAt(0, 0);
    EXPECT_FALSE(world.physics.isInCollisionWorld(keyOf(*object)));
}

TEST_F(BodyTest, ScaledAndShearedBodiesAreHitWhereTheyStand)
{
    auto object = this->object(boxMesh(0.5f), {3, 0, 0});
    {
        ZKMutex::Lock lock(object->mutex());
        object->scaleLocked() = glm::vec3(2.0f, 1.0f, 1.0f);
        object->shearLocked() = {0, 0, 0, 0, 0, 0};
        object->setupRigidBody(false);
    }
    std::vector<Physics::PickingResult> results;
    const std::vector<btCollisionObject*> list = {object->getCollisionObject()};
    world.physics.pick(list, {0, 0.2f, 0}, {10, 0.2f, 0}, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].point.x, 2.0f, 1e-3f) << "x scaled by 2 about the position 3";
    EXPECT_EQ(results[0].object, object.get());

    // Sheared: x' = x - s5 y, so at y = 0.4 the near face stands 0.4 s5 back.
    rebuild(*object, {0, 0, 0, 0, 0, 0.5f});
    results.clear();
    world.physics.pick({object->getCollisionObject()}, {0, 0.4f, 0}, {10, 0.4f, 0}, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].point.x, 3.0f - 2.0f * (0.5f + 0.5f * 0.4f), 1e-3f);
}

TEST_F(BodyTest, BrokenIndexListsAndHugeScalesStayInside)
{
    auto mesh = std::make_unique<ModelMesh>(1.0f);
    mesh->addVertex(0, 0, 0, 0, 0);
    mesh->addVertex(1, 0, 0, 0, 0);
    mesh->addVertex(0, 1, 0, 0, 0);
    mesh->indices = {0, 1, 2, 0, 1, 999, 2, 1, 0};
    testing::internal::CaptureStderr();
    auto object = this->object(std::move(mesh));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("1 triangles name vertices beyond its 3"), std::string::npos) << errors;
    ASSERT_NE(childTree(*object), nullptr);
    EXPECT_EQ(triangleCount(childTree(*object)), 3) << "numbering kept for picking";
    btVector3 min, max;
    childTree(*object)->getAabb(btTransform::getIdentity(), min, max);
    EXPECT_LE(max.x(), 1.01f);
    EXPECT_TRUE(object->solid());

    {
        ZKMutex::Lock lock(object->mutex());
        object->scaleLocked() = glm::vec3(1e30f, std::numeric_limits<float>::quiet_NaN(), 0.0f);
        object->setupRigidBody(false);
    }
    const btVector3 scaling = shapeOf(*object)->getLocalScaling();
    EXPECT_FLOAT_EQ(scaling.x(), 1000.0f);
    EXPECT_FLOAT_EQ(scaling.y(), 1.0f);
    EXPECT_FLOAT_EQ(scaling.z(), 0.001f);

    // Vertices far outside any world are brought inside it.
    auto far = std::make_unique<ModelMesh>(1.0f);
    far->addVertex(0, 0, 0, 0, 0);
    far->addVertex(1e30f, 0, 0, 0, 0);
    far->addVertex(0, std::numeric_limits<float>::infinity(), 0, 0, 0);
    auto farObject = this->object(std::move(far));
    childTree(*farObject)->getAabb(btTransform::getIdentity(), min, max);
    EXPECT_TRUE(std::isfinite(max.x()) && max.x() <= 1.1e6f);
}

TEST_F(BodyTest, SharedTreesOutliveTheModelsThatMadeThem)
{
    auto first = object(boxMesh());
    auto second = object(boxMesh(), {0.5, 0, 0.5});
    EXPECT_EQ(world.physics.shapeCache().liveCount(), 1u);
    // The first object's model is replaced and freed on the frame.
    first->setMesh(triangleList(30));
    world.runRenderTasks();
    std::vector<Physics::PickingResult> results;
    world.physics.pick({second->getCollisionObject()}, {0.5f, 5, 0.5f}, {0.5f, -5, 0.5f}, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_NEAR(results[0].point.y, 0.5f, 1e-3f);
    second.reset();
    first.reset();
    world.runRenderTasks();
    EXPECT_EQ(world.physics.shapeCache().liveCount(), 0u);
}

TEST_F(BodyTest, DroppedObjectsLeaveThePhysicsAtOnce)
{
    avatarAt(0.5f, 0.5f);
    auto object = this->object(boxMesh(), {0.5, 0, 0.5});
    world.physics.step(0.0f);
    const int withObject = world.physics.collisionObjectCount();
    object.reset(); // its body is freed later on the frame
    EXPECT_EQ(world.physics.collisionObjectCount(), withObject - 1);
    world.runRenderTasks();
}

TEST_F(BodyTest, TheAvatarWalksIntoAModelAndBumpsIt)
{
    auto floor = this->object(boxMesh(10.0f), {0, -10, 0});
    auto wall = this->object(boxMesh(0.25f), {1, 0.25, 0});
    zkobjects::BaseObject::ObjectData data;
    wall->getObjectData(&data);
    data.id = 77;
    wall->setObjectData(data);
    EXPECT_TRUE(keyOf(*floor).isDynamic()) << "radius above 3";

    world.physics.setLocalUserId(5);
    world.physics.setGravity(true);
    world.physics.warp({0, 0.01f, 0});
    physics_test::runFixedSteps(world.physics, 30);
    EXPECT_NEAR(world.physics.getPositionInternal().y, 0.0f, 0.002f) << "stands on the floor model";
    world.physics.setDirection({0.01f, 0, 0});
    physics_test::runFixedSteps(world.physics, 100);
    EXPECT_NEAR(world.physics.getPositionInternal().x, 0.75f - Physics::kAvatarHalfWidth, 0.003f);
    // Bumps of objects stored on the server are told to it; the floor has no id.
    EXPECT_EQ(world.bumps(), (std::vector<std::pair<int, bool>>{{77, true}}));
    world.physics.setDirection({-0.01f, 0, 0});
    physics_test::runFixedSteps(world.physics, 20);
    EXPECT_EQ(world.bumps(), (std::vector<std::pair<int, bool>>{{77, true}, {77, false}}));
}

TEST_F(BodyTest, ModelsArriveOnLoaderThreadsWhileTheFrameSteps)
{
    auto floor = this->object(boxMesh(10.0f), {0, -10, 0});
    std::vector<std::shared_ptr<StandardObject>> objects;
    for (int i = 0; i < 16; ++i)
        objects.push_back(this->object(boxMesh(0.1f), {0.3 * (i % 4), 0.1, 0.3 * (i / 4)}));
    world.physics.setGravity(true);
    world.physics.warp({0.5f, 0.05f, 0.5f});

    // Each loader makes one round of changes per frame, during that frame:
    // left to run freely, two loaders outran a frame thread the machine
    // starved of time, and their queue of bodies and models to free grew
    // until the test took minutes.
    std::atomic<bool> stop{false};
    std::atomic<int> framesDone{0};
    auto loader = [&](int first) {
        int round = 0;
        while (!stop) {
            for (int done = framesDone.load(); !stop && done < round; done = framesDone.load())
                framesDone.wait(done);
            if (stop)
                break;
            for (int i = first; i < 16; i += 2) {
                switch ((round + i) % 4) {
                case 0:
                    objects[std::size_t(i)]->setMesh(boxMesh(0.1f + 0.01f * float(round % 3)));
                    break;
                case 1:
                    objects[std::size_t(i)]->setMesh(nullptr);
                    break;
                case 2:
                    objects[std::size_t(i)]->load(false);
                    break;
                default: {
                    ZKMutex::Lock lock(objects[std::size_t(i)]->mutex());
                    objects[std::size_t(i)]->setupRigidBody(true);
                    objects[std::size_t(i)]->internalUpdateRigidBody();
                }
                }
            }
            ++round;
        }
    };
    std::thread a(loader, 0), b(loader, 1);
    for (int frame = 0; frame < 300; ++frame) {
        const float angle = float(frame) * 0.1f;
        world.physics.setDirection({0.01f * std::cos(angle), 0, 0.01f * std::sin(angle)});
        world.physics.step(float(Physics::kFixedStep));
        world.runRenderTasks(); // bodies are freed here
        framesDone.fetch_add(1);
        framesDone.notify_all();
    }
    stop = true;
    framesDone.fetch_add(1);
    framesDone.notify_all();
    a.join();
    b.join();
    objects.clear();
    world.runRenderTasks();
    EXPECT_GT(world.physics.getPositionInternal().y, -0.01f);
}

} // namespace
