// The sectored store on a real Bullet collision world: sector coordinates,
// filing by cell, when objects enter and leave the world as the region
// moves, slot reuse, filter groups of objects outside the world, refiling,
// and the registration handles.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <btBulletCollisionCommon.h>

#include "objects/physics/HandleObjectContainer.h"
#include "objects/physics/Physics.h"
#include "objects/physics/PhysicsWorld.h"
#include "tests/objects/physics/PhysicsTestSupport.h"

namespace {

using zk::PhysicsObjectKey;
using zk::PhysicsWorld;

// A plain Bullet collision world with its parts.
struct CollisionWorld {
    // Declaration order matters: the dispatcher keeps a pointer to the configuration, and the
    // world keeps pointers to all three parts. Members are built top down and destroyed bottom up,
    // so the world goes before the parts it uses.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};

    int count() { return world.getNumCollisionObjects(); }
};

// Google Test builds a fresh fixture for each TEST_F, so sector, slice and slot numbers start anew
// in every test. The store works on the bare Bullet world, so count() sees just the objects the
// test itself has put in.
struct StoreTest : ::testing::Test {
    CollisionWorld bullet;
    PhysicsWorld store{&bullet.world};
    std::vector<std::unique_ptr<btCollisionObject>> objects;

    // Makes a collision object the fixture owns and returns a raw pointer for the store. The
    // pointer stays valid when the vector grows because the object lives behind a unique_ptr.
    // Objects are appended in call order, so objects.back() is the one just registered and
    // objects[1] the second.
    btCollisionObject* object()
    {
        // A Bullet collision object refers to its shape without owning it, so a single static
        // sphere can serve all of them and outlive each test.
        static btSphereShape sphere(0.1f);
        objects.push_back(std::make_unique<btCollisionObject>());
        objects.back()->setCollisionShape(&sphere);
        return objects.back().get();
    }
    // The region that Physics names for an avatar in this cell.
    void regionAround(const glm::ivec3& cell) { store.setActiveRegion(cell - glm::ivec3(3), cell + glm::ivec3(3)); }
};

TEST(PhysicsSectorCoordinate, ClearsTheLowTwoBits)
{
    // Rounding goes down to a multiple of 4, also below zero: -5 gives -8 and -1 gives -4. Integer
    // division by 4 and back would give -4 and 0, which would make the sector around zero twice as
    // wide as its neighbours.
    const struct {
        int v, expected;
    } rows[] = {{0, 0}, {3, 0}, {4, 4}, {5, 4}, {7, 4}, {8, 8}, {-1, -4}, {-4, -4}, {-5, -8}, {-8, -8}, {-9, -12}};
    for (const auto& row : rows)
        EXPECT_EQ(PhysicsWorld::getSectorCoordinate(row.v), row.expected) << row.v;
}

TEST_F(StoreTest, FilesByCellIntoSectorAndSlice)
{
    // Cell (5, 9, -1) rounds to (4, 8, -4): x and z choose the sector, y chooses the slice inside
    // it. The key holds indices into the store, not coordinates, so the sector is looked up by
    // key.sector before its corner is compared.
    const PhysicsObjectKey key = store.addStaticObject({5, 9, -1}, object(), 1);
    const PhysicsWorld::Sector* sector = store.sector(unsigned(key.sector));
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(sector->x, 4);
    EXPECT_EQ(sector->z, -4);
    EXPECT_EQ(sector->slices[unsigned(key.slice)].y, 8);
    EXPECT_FALSE(key.isDynamic());
    EXPECT_EQ(store.get(key), objects.back().get());

    // The same sector and slice for every cell that rounds to them.
    const PhysicsObjectKey neighbour = store.addStaticObject({7, 11, -4}, object(), 1);
    EXPECT_EQ(neighbour.sector, key.sector);
    EXPECT_EQ(neighbour.slice, key.slice);
    EXPECT_NE(neighbour.index, key.index);
    // Height 12 is the first cell of the next slice (9 and 11 both round to 8), so the slice
    // changes while the sector stays, and no second sector is made.
    const PhysicsObjectKey above = store.addStaticObject({5, 12, -1}, object(), 1);
    EXPECT_EQ(above.sector, key.sector);
    EXPECT_NE(above.slice, key.slice);
    EXPECT_EQ(store.sectorCount(), 1u);
}

TEST_F(StoreTest, NewSliceEntersAtTheNextRegionAnActiveOneAtOnce)
{
    const PhysicsObjectKey first = store.addStaticObject({1, 0, 1}, object(), 1);
    EXPECT_EQ(bullet.count(), 0) << "a new slice is inactive";
    regionAround({0, 0, 0});
    EXPECT_EQ(bullet.count(), 1);
    EXPECT_TRUE(store.isInWorld(first));

    // Cell (2, 1, 2) rounds to the same sector and slice as (1, 0, 1). That slice is now active,
    // so the object goes into the world without waiting for another region call.
    const PhysicsObjectKey second = store.addStaticObject({2, 1, 2}, object(), 2);
    EXPECT_TRUE(store.isInWorld(second)) << "the slice is already active";
    EXPECT_EQ(second.slice, first.slice);
    // Bullet keeps the filter group and mask in the broadphase proxy, which exists while the
    // object is in the world. Reading them there shows what the collision world really uses.
    EXPECT_EQ(objects.back()->getBroadphaseHandle()->m_collisionFilterGroup, 2);
    EXPECT_EQ(objects.back()->getBroadphaseHandle()->m_collisionFilterMask, PhysicsWorld::kObjectMask);

    // Height 5 rounds to 4, a new slice in a sector that is already inside the region. Activity is
    // kept by slice, so the object still waits. Repeating the same region must therefore do its
    // work again: skipping unchanged bounds would leave this object out.
    const PhysicsObjectKey newSlice = store.addStaticObject({2, 5, 2}, object(), 1);
    EXPECT_FALSE(store.isInWorld(newSlice));
    regionAround({0, 0, 0}); // the same region again
    EXPECT_TRUE(store.isInWorld(newSlice));
    EXPECT_EQ(bullet.count(), 3);
}

TEST_F(StoreTest, SectorsLeaveAndReturnAsTheRegionMoves)
{
    const PhysicsObjectKey near = store.addStaticObject({0, 0, 0}, object(), 1);
    const PhysicsObjectKey far = store.addStaticObject({40, 0, 0}, object(), 1);
    const PhysicsObjectKey moving = store.addDynamicObject(object(), 1);
    // The region is cells -2 to 4 in x and z. Sector 0 touches it, sector 40 does not.
    regionAround({1, 0, 1});
    EXPECT_TRUE(store.isInWorld(near));
    EXPECT_FALSE(store.isInWorld(far));
    EXPECT_TRUE(store.isInWorld(moving));

    // The region is now 38 to 44 in x, beyond the far edge of sector 0 at 4, so that sector leaves
    // in the same call that brings sector 40 in. The two objects left are far and moving.
    regionAround({41, 0, 1});
    EXPECT_FALSE(store.isInWorld(near));
    EXPECT_TRUE(store.isInWorld(far));
    EXPECT_TRUE(store.isInWorld(moving)) << "dynamic objects stay in the world";
    EXPECT_EQ(bullet.count(), 2);

    regionAround({1, 0, 1});
    EXPECT_TRUE(store.isInWorld(near));
    EXPECT_EQ(bullet.count(), 2);
}

TEST_F(StoreTest, RegionEdgesCountAsInside)
{
    // One sector with lower corner (4, 4) against regions around it; only
    // x and z matter.
    const PhysicsObjectKey key = store.addStaticObject({5, 0, 5}, object(), 1);
    // A sector at (sx, sz) is inside when min.x <= sx + 4 and max.x >= sx, and likewise in z. Here
    // sx is 4, so a min.x of 8 still touches and 9 does not. The rows run against one store, so
    // they also take the sector in and out of the world repeatedly.
    const struct {
        glm::ivec3 min, max;
        bool inside;
    } rows[] = {
        {{8, 0, 4}, {14, 0, 10}, true},     // min.x == sx + 4
        {{9, 0, 4}, {15, 0, 10}, false},    // just beyond
        {{-2, 0, 4}, {4, 0, 10}, true},     // max.x == sx
        {{-3, 0, 4}, {3, 0, 10}, false},    // just short
        {{4, 0, 8}, {10, 0, 14}, true},     // min.z == sz + 4
        {{4, 0, -2}, {10, 0, 4}, true},     // max.z == sz
        {{4, 0, -3}, {10, 0, 3}, false},    // just short in z
        {{4, 50, 4}, {10, 56, 10}, true},   // y does not matter
        {{4, -90, 4}, {10, -84, 10}, true}, // nor far below
    };
    for (const auto& row : rows) {
        store.setActiveRegion(row.min, row.max);
        EXPECT_EQ(store.isInWorld(key), row.inside) << row.min.x << "," << row.min.z;
    }
}

TEST_F(StoreTest, FreedSlotsAreReusedLowestFirst)
{
    const PhysicsObjectKey a = store.addStaticObject({1, 0, 1}, object(), 1);
    regionAround({0, 0, 0});
    const PhysicsObjectKey b = store.addStaticObject({1, 0, 1}, object(), 1);
    const PhysicsObjectKey c = store.addStaticObject({1, 0, 1}, object(), 1);
    EXPECT_EQ(bullet.count(), 3);
    // The higher slot is freed first, then the lower. Reuse must go by slot number and not by the
    // order of freeing: d gets a's slot, and e must skip b, which is still in use, to reach c's.
    store.removeObject(c);
    store.removeObject(a);
    EXPECT_EQ(bullet.count(), 1);
    EXPECT_EQ(store.get(a), nullptr);
    const PhysicsObjectKey d = store.addStaticObject({1, 0, 1}, object(), 1);
    // An index alone does not tell an old registration from the one that took over its slot, so a
    // key should be dropped once its object is removed.
    EXPECT_EQ(d.index, a.index);
    const PhysicsObjectKey e = store.addStaticObject({1, 0, 1}, object(), 1);
    EXPECT_EQ(e.index, c.index);
    EXPECT_EQ(store.get(b), objects[1].get());

    const PhysicsObjectKey m1 = store.addDynamicObject(object(), 1);
    const PhysicsObjectKey m2 = store.addDynamicObject(object(), 1);
    store.removeObject(m1);
    EXPECT_EQ(store.addDynamicObject(object(), 1).index, m1.index);
    EXPECT_NE(m2.index, m1.index);

    // Unknown keys do nothing.
    const int before = bullet.count();
    // The keys fail in different ways: an index past the slots of a real slice, a sector that does
    // not exist, and negative parts. Key fields are signed while lookups take unsigned numbers, so
    // a negative part must not end up naming a real slot.
    store.removeObject(PhysicsObjectKey{a.sector, a.slice, 99});
    store.removeObject(PhysicsObjectKey{7, 0, 0});
    store.removeObject(PhysicsObjectKey{-1, -1, 42});
    store.removeObject(PhysicsObjectKey{0, -5, 0});
    EXPECT_EQ(bullet.count(), before);
    EXPECT_EQ(store.get(PhysicsObjectKey{7, 7, 7}), nullptr);
}

TEST(HandleObjectContainer, HintFollowsAddsAndFrees)
{
    // The hint is a lower bound: no slot below it is free. Adding may thus start its search there,
    // and freeing may lower it but must not raise it.
    zk::HandleObjectContainer<int> container;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(container.add(i * 10), unsigned(i));
    EXPECT_EQ(container.firstFreeHint(), 4u);
    container.free(2);
    EXPECT_EQ(container.firstFreeHint(), 2u);
    container.free(3);
    EXPECT_EQ(container.firstFreeHint(), 2u) << "only lowered";
    // A second free of the same slot must not be counted again: four adds less two freed slots
    // leave 2 in use.
    container.free(3); // twice: nothing
    EXPECT_EQ(container.usedCount(), 2u);
    // Slot 2 is filled and the hint moves on to 3, which is still free, so the next add takes 3
    // without growing the container.
    EXPECT_EQ(container.add(99), 2u);
    EXPECT_EQ(container.firstFreeHint(), 3u);
    EXPECT_EQ(container.add(98), 3u);
    // The pointer is tested first so that a missing slot fails the comparison with -1 instead of
    // dereferencing null.
    EXPECT_EQ(container.find(2) ? *container.find(2) : -1, 99);
    EXPECT_EQ(container.find(7), nullptr);
}

TEST_F(StoreTest, FilterOfAnObjectOutsideTheWorldAppliesWhenItEnters)
{
    const PhysicsObjectKey key = store.addStaticObject({20, 0, 20}, object(), 1);
    btCollisionObject* body = objects.back().get();
    regionAround({0, 0, 0});
    // Outside the world there is no proxy to hold the group, so the store has to remember it and
    // hand it over when the sector enters. Written to the proxy alone, the change would be lost.
    store.updateFilter(key, 2);
    EXPECT_EQ(body->getBroadphaseHandle(), nullptr);
    regionAround({20, 0, 20});
    ASSERT_NE(body->getBroadphaseHandle(), nullptr);
    EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup, 2);

    store.updateFilter(key, 1); // in the world: at once
    EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup, 1);

    const PhysicsObjectKey moving = store.addDynamicObject(object(), 1);
    store.updateFilter(moving, 2);
    EXPECT_EQ(objects.back()->getBroadphaseHandle()->m_collisionFilterGroup, 2);
}

TEST_F(StoreTest, MovedStaticObjectFollowsItsCell)
{
    const PhysicsObjectKey key = store.addStaticObject({1, 0, 1}, object(), 2);
    btCollisionObject* body = objects.back().get();
    regionAround({0, 0, 0});
    // Cell (2, 1, 3) rounds to the same sector and slice as (1, 0, 1), so nothing is refiled and
    // the old key stays valid.
    EXPECT_EQ(store.moveStaticObject(key, {2, 1, 3}), key) << "same sector and slice";

    // Moved far away: it leaves the world with its old sector.
    const PhysicsObjectKey moved = store.moveStaticObject(key, {30, 0, 30});
    // A move across sectors gives a new key and empties the old slot, so the caller must keep the
    // returned key. Cell 30 files under sector 28, whose new slice is inactive until a region
    // reaches it.
    EXPECT_NE(moved.sector, key.sector);
    EXPECT_EQ(store.get(moved), body);
    EXPECT_EQ(store.get(key), nullptr);
    EXPECT_FALSE(store.isInWorld(moved));
    regionAround({30, 0, 30});
    EXPECT_TRUE(store.isInWorld(moved));
    EXPECT_EQ(body->getBroadphaseHandle()->m_collisionFilterGroup, 2) << "keeps its group";

    // Turning dynamic changes the key once more. The region then goes back to the origin, far from
    // sector 28, and the object stays in; a count of 1 shows it was not left in the world a second
    // time under its old key.
    const PhysicsObjectKey dynamic = store.makeDynamic(moved);
    EXPECT_TRUE(dynamic.isDynamic());
    EXPECT_EQ(store.get(dynamic), body);
    regionAround({0, 0, 0});
    EXPECT_TRUE(store.isInWorld(dynamic));
    EXPECT_EQ(bullet.count(), 1);
}

TEST_F(StoreTest, DetachAllEmptiesTheWorldAndKeepsRegistrations)
{
    const PhysicsObjectKey a = store.addStaticObject({0, 0, 0}, object(), 1);
    const PhysicsObjectKey b = store.addDynamicObject(object(), 1);
    regionAround({0, 0, 0});
    EXPECT_EQ(bullet.count(), 2);
    store.detachAll();
    EXPECT_EQ(bullet.count(), 0);
    for (const auto& o : objects)
        EXPECT_EQ(o->getBroadphaseHandle(), nullptr);
    // Detaching clears the broadphase handles but not the slots, so the keys still find their
    // objects.
    EXPECT_NE(store.get(a), nullptr);
    EXPECT_NE(store.get(b), nullptr);
}

// --- handles, through a real Physics (its two ghosts are always there) ---

constexpr int kGhosts = 2;

TEST(PhysicsObjectHandle, OwnsItsRegistration)
{
    Physics physics;
    auto a = physics_test::makeBox({0, 0, 0}, {1, 1, 1});
    auto b = physics_test::makeBox({0, 0, 0}, {1, 1, 1});
    {
        zk::PhysicsObjectHandle handle = physics.addDynamicObject(a->body.get(), 1);
        EXPECT_TRUE(handle);
        EXPECT_EQ(handle.world(), &physics);
        EXPECT_EQ(physics.collisionObjectCount(), kGhosts + 1);

        // Move construction takes over; the source is empty.
        zk::PhysicsObjectHandle moved(std::move(handle));
        // Reading a moved-from handle is deliberate here: it must be empty, or its destructor
        // would remove the registration that now belongs to the new handle.
        EXPECT_FALSE(handle);
        EXPECT_EQ(handle.world(), nullptr);
        EXPECT_EQ(physics.collisionObjectCount(), kGhosts + 1);

        // Move assignment removes the target's own registration first.
        zk::PhysicsObjectHandle other = physics.addDynamicObject(b->body.get(), 1);
        EXPECT_EQ(physics.collisionObjectCount(), kGhosts + 2);
        // The count drops from two bodies to one: b is taken out, while a keeps the registration
        // it had and merely changes owner.
        other = std::move(moved);
        EXPECT_EQ(physics.collisionObjectCount(), kGhosts + 1);
        EXPECT_EQ(b->body->getBroadphaseHandle(), nullptr);
        EXPECT_NE(a->body->getBroadphaseHandle(), nullptr);

        other.remove();
        EXPECT_FALSE(other);
        EXPECT_EQ(physics.collisionObjectCount(), kGhosts);
        other.remove(); // twice: nothing
    }
    zk::PhysicsObjectHandle scoped = physics.addDynamicObject(a->body.get(), 1);
    scoped = zk::PhysicsObjectHandle(); // assigning an empty handle removes
    EXPECT_EQ(physics.collisionObjectCount(), kGhosts);
    {
        zk::PhysicsObjectHandle inner = physics.addDynamicObject(a->body.get(), 1);
    }
    EXPECT_EQ(physics.collisionObjectCount(), kGhosts) << "the destructor removes";
}

TEST(PhysicsObjectHandle, MayOutliveThePhysicsWhoseBodiesLeaveItsWorld)
{
    auto box = physics_test::makeBox({0, 0, 0}, {1, 1, 1});
    auto far = physics_test::makeBox({0, 0, 0}, {1, 1, 1});
    // The handles are declared after the boxes and outside the block that owns the Physics, so
    // they outlive the Physics but not the bodies.
    zk::PhysicsObjectHandle handle;
    zk::PhysicsObjectHandle staticHandle;
    {
        auto physics = std::make_unique<Physics>();
        handle = physics->addDynamicObject(box->body.get(), 1);
        staticHandle = physics->addStaticObject({0, 0, 0}, far->body.get(), 1);
        physics->step(0.1f); // the static body's sector enters the world
        ASSERT_NE(far->body->getBroadphaseHandle(), nullptr);
    }
    // Bodies were taken out of the world before it went.
    EXPECT_EQ(box->body->getBroadphaseHandle(), nullptr);
    EXPECT_EQ(far->body->getBroadphaseHandle(), nullptr);
    // A handle converts to true while it holds a registration, whether or not the world still
    // exists; world() is what tells that the Physics has gone.
    EXPECT_TRUE(handle);
    EXPECT_EQ(handle.world(), nullptr);
    // With the world gone, each of these calls must return without reaching it. Assigning an empty
    // handle takes the same removal path as remove().
    handle.updateFilter(2);
    staticHandle.moveToCell({9, 9, 9});
    staticHandle.makeDynamic();
    handle.remove();
    staticHandle = zk::PhysicsObjectHandle();
}

TEST(PhysicsObjectHandle, UpdatesFilterRefilesAndTurnsDynamic)
{
    Physics physics;
    auto box = physics_test::makeBox({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    zk::PhysicsObjectHandle handle = physics.addStaticObject({0, 0, 0}, box->body.get(), 1);
    physics.warp({0, 0, 0});
    physics.step(0.02f);
    ASSERT_TRUE(physics.isInCollisionWorld(handle.key()));
    handle.updateFilter(2);
    EXPECT_EQ(box->body->getBroadphaseHandle()->m_collisionFilterGroup, 2);

    // Cell 50 lies in sector 48, far outside the few cells around the avatar. Refiling changes the
    // key, so the checks ask handle.key() afresh instead of keeping a copy.
    handle.moveToCell({50, 0, 50});
    EXPECT_FALSE(physics.isInCollisionWorld(handle.key())) << "its new sector is far from the avatar";
    handle.makeDynamic();
    // Dynamic objects do not depend on the region, so the body is back in the world without
    // another step. Group 2 has survived both the refiling and the change to dynamic.
    EXPECT_TRUE(handle.key().isDynamic());
    EXPECT_TRUE(physics.isInCollisionWorld(handle.key()));
    EXPECT_EQ(box->body->getBroadphaseHandle()->m_collisionFilterGroup, 2);
}

} // namespace

namespace {

// Static bodies filed along x, and where the avatar must stand for each to
// be in the collision world: the sectors touching its cell +-3 in x and z.
TEST(PhysicsRegion, SectorsFollowTheAvatar)
{
    Physics physics;
    physics.setGravity(false);
    const float xs[] = {0.2f, 5.2f, 10.2f, 20.2f}; // sectors 0, 4, 8, 20
    std::vector<std::unique_ptr<zkobjects::CollisionBody>> bodies;
    std::vector<zk::PhysicsObjectHandle> handles;
    for (float x : xs) {
        bodies.push_back(physics_test::makeBox({x, 0, 0.2f}, {x + 0.1f, 0.1f, 0.3f}));
        // The vector may move its handles as it grows. Moving hands the registration over, so the
        // bodies stay registered, and handles[i] keeps matching xs[i].
        handles.push_back(physics.addStaticObject(physics_test::cellOf(*bodies.back()->body), bodies.back()->body.get(),
                                                  Physics::kGroupSolid));
    }
    // Worked case: avatar x 10.5 is cell 10, so the region is 7 to 13. Sector 0 ends at 4 and is
    // out, sector 4 ends at 8 and is in, 8 is in, and 20 starts too late. The row with z -3.5
    // depends on truncation: cell -3 reaches up to 0, while rounding down to -4 would stop at -1
    // and miss.
    const struct {
        glm::vec3 avatar;
        bool inWorld[4];
    } rows[] = {
        {{0.5f, 0, 0.5f}, {true, false, false, false}},
        {{-0.5f, 0, 0.5f}, {true, false, false, false}}, // cells truncate toward zero
        {{4.5f, 0, 0.5f}, {true, true, false, false}},
        {{10.5f, 0, 0.5f}, {false, true, true, false}},
        {{10.5f, 50, 0.5f}, {false, true, true, false}}, // height does not matter
        {{21.0f, 0, 0.5f}, {false, false, false, true}},
        {{10.5f, 0, 9.0f}, {false, false, false, false}}, // too far in z
        {{0.5f, 0, -3.5f}, {true, false, false, false}},  // cell -3 still reaches z 0
        {{0.5f, 0, -4.5f}, {false, false, false, false}},
    };
    for (const auto& row : rows) {
        physics.warp(row.avatar);
        // The region is taken from the place before a frame's steps.
        physics.step(0.0f);
        // With gravity off and a frame of no length, the avatar is still at the row's place when
        // the bodies are checked.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(physics.isInCollisionWorld(handles[i].key()), row.inWorld[i])
                << "avatar " << row.avatar.x << "," << row.avatar.y << "," << row.avatar.z << " body " << i;
    }
    // Sectors outside the region stay in the store, so all four are still counted although the
    // last row has none of them in the world.
    EXPECT_EQ(physics.sectorCount(), 4u);
}

TEST(PhysicsRegion, AMovedBodyIsRefiledWithItsCell)
{
    Physics physics;
    physics.setGravity(false);
    auto box = physics_test::makeBox({0.2f, 0, 0.2f}, {0.3f, 0.1f, 0.3f});
    zk::PhysicsObjectHandle handle = physics.addStaticObject(physics_test::cellOf(*box->body), box->body.get(),
                                                             Physics::kGroupSolid);
    physics.warp({20, 0, 20});
    physics.step(0.0f);
    EXPECT_FALSE(physics.isInCollisionWorld(handle.key()));

    // Moved to where the avatar stands, as the building tools would.
    btTransform there;
    // Bullet's default btTransform constructor leaves its values unset, so the rotation must be
    // made identity before the origin is given.
    there.setIdentity();
    there.setOrigin(btVector3(20.5f, 0, 20.5f));
    // Changing the transform does not refile the body. The cell is read from the body afterwards,
    // so these two calls must keep this order, or the body would be filed under its old place.
    physics.updateTransform(box->body.get(), there);
    handle.moveToCell(physics_test::cellOf(*box->body));
    // Sector 20 is new to the store, so the body enters when the next step names the region around
    // the avatar.
    physics.step(0.0f);
    EXPECT_TRUE(physics.isInCollisionWorld(handle.key()));
    // Back at the origin, where the body was first filed, it must be absent: the refiling has to
    // have cleared its old slot.
    physics.warp({0, 0, 0});
    physics.step(0.0f);
    EXPECT_FALSE(physics.isInCollisionWorld(handle.key()));
}

} // namespace
