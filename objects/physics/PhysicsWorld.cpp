/*
 * Keeps a Bullet collision world filled with the bodies near a region while every registration
 * stays filed here. A static body's cell leads through getSector and getSlice to a slot, and the
 * slice's active flag decides whether the body enters the world now or waits for setActiveRegion.
 * Dynamic bodies skip that filing and enter at once. Later calls look a key up again and do
 * nothing when its slot is not found. Whether a body is in the world is read from its broadphase
 * handle. detachAll needs the collision world still alive.
 */
#include "objects/physics/PhysicsWorld.h"

#include <btBulletCollisionCommon.h>

namespace zk {

namespace {

void addToWorld(btCollisionWorld* world, btCollisionObject* object, int group)
{
    // A body already in the world (registered twice by mistake) would be
    // filed twice in the broadphase; keep the first.
    if (object && !object->getBroadphaseHandle())
        world->addCollisionObject(object, group, PhysicsWorld::kObjectMask);
}

void removeFromWorld(btCollisionWorld* world, btCollisionObject* object)
{
    // Bullet sets the handle when a body is added and clears it on removal, so a second removal,
    // or one of a body that never entered, ends here.
    if (object && object->getBroadphaseHandle())
        world->removeCollisionObject(object);
}

void setFilterGroup(btCollisionObject* object, int group)
{
    if (object && object->getBroadphaseHandle())
        object->getBroadphaseHandle()->m_collisionFilterGroup = group;
}

} // namespace

void PhysicsWorld::Slice::activate(btCollisionWorld* world)
{
    // Bodies filed while the slice is active were already added by addStaticObject, so a repeated
    // call has nothing left to do.
    if (active)
        return;
    active = true;
    for (const auto& slot : objects)
        if (slot.used)
            addToWorld(world, slot.value.object, slot.value.group);
}

void PhysicsWorld::Slice::deactivate(btCollisionWorld* world)
{
    if (!active)
        return;
    active = false;
    for (const auto& slot : objects)
        if (slot.used)
            removeFromWorld(world, slot.value.object);
}

PhysicsWorld::PhysicsWorld(btCollisionWorld* world) : world_(world) {}

std::uint64_t PhysicsWorld::sectorMapKey(int x, int z)
{
    // The casts to 32 bits keep a negative z from sign-extending over the half that holds x: x =
    // 4, z = -4 gives 0x00000004FFFFFFFC.
    return (std::uint64_t(std::uint32_t(x)) << 32) | std::uint32_t(z);
}

unsigned int PhysicsWorld::getSector(int x, int z)
{
    // The corner must already come from getSectorCoordinate, since nothing is rounded here: x = 5
    // would make a sector of its own beside the one at 4.
    const auto key = sectorMapKey(x, z);
    if (const auto found = sectorByCorner_.find(key); found != sectorByCorner_.end())
        return found->second;
    Sector sector;
    sector.x = x;
    sector.z = z;
    // No method frees a sector, even an empty one, so the index kept in the map stays valid.
    const unsigned int index = sectors_.add(std::move(sector));
    sectorByCorner_.emplace(key, index);
    return index;
}

unsigned int PhysicsWorld::getSlice(unsigned int sectorIndex, int y)
{
    auto& slices = sectors_[sectorIndex].slices;
    for (unsigned int i = 0; i < slices.slotCount(); ++i)
        if (slices.isUsed(i) && slices[i].y == y)
            return i;
    Slice slice;
    slice.y = y;
    // A new slice starts inactive even inside the current region. The flag makes the next
    // setActiveRegion run its pass although the region is the same; without it these bodies would
    // stay out while the avatar stands still.
    newSlices_ = true;
    return slices.add(std::move(slice));
}

PhysicsObjectKey PhysicsWorld::addStaticObject(const glm::ivec3& cell, btCollisionObject* object, int group)
{
    // Rounding goes down for negative values too: cell (5, -1, 9) is filed in the sector at (4,
    // 8), in the slice at -4.
    const unsigned int sectorIndex = getSector(getSectorCoordinate(cell.x), getSectorCoordinate(cell.z));
    const unsigned int sliceIndex = getSlice(sectorIndex, getSectorCoordinate(cell.y));
    Slice& slice = sectors_[sectorIndex].slices[sliceIndex];
    const unsigned int index = slice.objects.add(Object{object, group});
    if (slice.active)
        addToWorld(world_, object, group);
    return PhysicsObjectKey{std::int32_t(sectorIndex), std::int32_t(sliceIndex), std::int32_t(index)};
}

PhysicsObjectKey PhysicsWorld::addDynamicObject(btCollisionObject* object, int group)
{
    const unsigned int place = dynamicObjects_.add(object);
    addToWorld(world_, object, group);
    return PhysicsObjectKey{-1, -1, std::int32_t(place)};
}

PhysicsWorld::Slice* PhysicsWorld::findSlice(const PhysicsObjectKey& key)
{
    // Dynamic keys stop here, which is why moveStaticObject and makeDynamic hand them back
    // unchanged. The test also keeps -1 from turning into a huge unsigned index.
    if (key.sector < 0 || key.slice < 0)
        return nullptr;
    Sector* sector = sectors_.find(unsigned(key.sector));
    return sector ? sector->slices.find(unsigned(key.slice)) : nullptr;
}

PhysicsWorld::Object* PhysicsWorld::findStatic(const PhysicsObjectKey& key)
{
    Slice* slice = findSlice(key);
    return slice && key.index >= 0 ? slice->objects.find(unsigned(key.index)) : nullptr;
}

const PhysicsWorld::Object* PhysicsWorld::findStatic(const PhysicsObjectKey& key) const
{
    return const_cast<PhysicsWorld*>(this)->findStatic(key);
}

PhysicsObjectKey PhysicsWorld::moveStaticObject(const PhysicsObjectKey& key, const glm::ivec3& cell)
{
    const Object* stored = findStatic(key);
    if (!stored)
        return key;
    const Sector& sector = sectors_[unsigned(key.sector)];
    const Slice& slice = sector.slices[unsigned(key.slice)];
    // A move from x = 5 to x = 7 stays in the sector at 4 and costs nothing; a move to x = 8 is
    // refiled.
    if (sector.x == getSectorCoordinate(cell.x) && sector.z == getSectorCoordinate(cell.z) &&
        slice.y == getSectorCoordinate(cell.y))
        return key;
    // Copied, because removeObject frees the slot that stored points to. Removal must come first:
    // addToWorld skips a body that still has its handle, so the later removal would leave it
    // registered but out of the world.
    const Object object = *stored;
    removeObject(key);
    return addStaticObject(cell, object.object, object.group);
}

PhysicsObjectKey PhysicsWorld::makeDynamic(const PhysicsObjectKey& key)
{
    const Object* stored = findStatic(key);
    if (!stored)
        return key;
    const Object object = *stored;
    // Removed first for the same reason as in moveStaticObject. A body from an inactive slice
    // enters the world with the add that follows.
    removeObject(key);
    return addDynamicObject(object.object, object.group);
}

void PhysicsWorld::updateFilter(const PhysicsObjectKey& key, int group)
{
    if (key.isDynamic()) {
        // The dynamic list holds no group, so the new one is written straight to the broadphase
        // proxy.
        if (key.index >= 0)
            if (btCollisionObject** object = dynamicObjects_.find(unsigned(key.index)))
                setFilterGroup(*object, group);
        return;
    }
    Slice* slice = findSlice(key);
    Object* object = slice && key.index >= 0 ? slice->objects.find(unsigned(key.index)) : nullptr;
    if (!object)
        return;
    // Stored even while the slice is inactive, because activate passes this value when the body
    // enters.
    object->group = group;
    if (slice->active)
        setFilterGroup(object->object, group);
}

btCollisionObject* PhysicsWorld::get(const PhysicsObjectKey& key) const
{
    if (key.isDynamic()) {
        if (key.index < 0)
            return nullptr;
        btCollisionObject* const* object = dynamicObjects_.find(unsigned(key.index));
        return object ? *object : nullptr;
    }
    const Object* object = findStatic(key);
    return object ? object->object : nullptr;
}

bool PhysicsWorld::isInWorld(const PhysicsObjectKey& key) const
{
    const btCollisionObject* object = get(key);
    return object && object->getBroadphaseHandle() != nullptr;
}

void PhysicsWorld::removeObject(const PhysicsObjectKey& key)
{
    if (key.isDynamic()) {
        if (key.index < 0 || !dynamicObjects_.isUsed(unsigned(key.index)))
            return;
        removeFromWorld(world_, dynamicObjects_[unsigned(key.index)]);
        dynamicObjects_.free(unsigned(key.index));
        return;
    }
    Slice* slice = findSlice(key);
    if (!slice || key.index < 0 || !slice->objects.isUsed(unsigned(key.index)))
        return;
    if (slice->active)
        removeFromWorld(world_, slice->objects[unsigned(key.index)].object);
    slice->objects.free(unsigned(key.index));
}

void PhysicsWorld::setActiveRegion(const glm::ivec3& min, const glm::ivec3& max)
{
    const Region region{min.x, max.x, min.z, max.z};
    // regionApplied_ matters for the first call: region_ starts as all zeros and could equal a
    // real region. A change of y alone also returns here, as Region leaves it out.
    if (regionApplied_ && region == region_ && !newSlices_)
        return;
    region_ = region;
    regionApplied_ = true;
    newSlices_ = false;
    for (auto& slot : sectors_) {
        if (!slot.used)
            continue;
        Sector& sector = slot.value;
        // A sector at x = 4 reaches to 8, so it is inside for min.x = 8 but not for 9, and for
        // max.x = 4 but not for 3.
        const bool inside = sector.x <= max.x && sector.x + kSectorSize >= min.x && sector.z + kSectorSize >= min.z &&
                            sector.z <= max.z;
        for (auto& slice : sector.slices) {
            if (!slice.used)
                continue;
            // Both calls return at once when the slice is already in that state, so only slices
            // that change sides touch the world.
            if (inside)
                slice.value.activate(world_);
            else
                slice.value.deactivate(world_);
        }
    }
}

void PhysicsWorld::detachAll()
{
    for (auto& slot : dynamicObjects_)
        if (slot.used)
            removeFromWorld(world_, slot.value);
    for (auto& sector : sectors_)
        for (auto& slice : sector.value.slices)
            if (slice.used)
                slice.value.deactivate(world_);
    // Every slice is inactive now, so the same region given again must not be skipped as already
    // applied.
    regionApplied_ = false;
}

} // namespace zk
