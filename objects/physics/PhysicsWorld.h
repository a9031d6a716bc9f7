#pragma once
// The store in which the physics files every registered collision body.
// Static bodies are filed by the cell of their position, in sectors of 4 x 4
// units (x and z) split into slices 4 units high; moving bodies sit in one
// list that is always in the collision world. Each step the physics names
// the region around the avatar, and the store puts the bodies of the sectors
// touching it into the Bullet collision world and takes the others out, so
// the world only ever tests what is near the avatar.
//
// Threads: none of its own; the physics calls every operation with its
// mutex held. The store never owns a body; bodies outlive their
// registration (their handle removes it first).

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include <glm/vec3.hpp>

#include "objects/physics/HandleObjectContainer.h"
#include "objects/physics/PhysicsObjectKey.h"

class btCollisionObject;
class btCollisionWorld;

namespace zk {

class PhysicsWorld {
public:
    static constexpr int kSectorSize = 4;  // x and z
    static constexpr int kSliceHeight = 4; // y
    // Every stored body collides with everything but group 1, so solid
    // bodies pair only with the avatar's ghosts.
    static constexpr int kObjectMask = -2;

    struct Object {
        btCollisionObject* object = nullptr;
        int group = 0;
    };

    struct Slice {
        HandleObjectContainer<Object> objects;
        int y = 0;
        bool active = false;

        // Puts every object into the world with its stored group.
        void activate(btCollisionWorld* world);
        // Takes every object out of the world.
        void deactivate(btCollisionWorld* world);
    };

    struct Sector {
        HandleObjectContainer<Slice> slices;
        int x = 0;
        int z = 0;
    };

    explicit PhysicsWorld(btCollisionWorld* world);
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // v with its two low bits cleared: the multiple of 4 at or below v.
    static int getSectorCoordinate(int v) { return v & ~(kSectorSize - 1); }

    // The sector with lower corner (x, z), made when missing.
    unsigned int getSector(int x, int z);
    // The slice of the sector with lower y, made (inactive) when missing.
    unsigned int getSlice(unsigned int sector, int y);

    // Files the body by cell; it enters the world at once when its slice
    // is active, else when the slice is next activated.
    PhysicsObjectKey addStaticObject(const glm::ivec3& cell, btCollisionObject* object, int group);
    // In the world from now until removed.
    PhysicsObjectKey addDynamicObject(btCollisionObject* object, int group);
    // Refiles a static body whose cell changed; returns its new key (the
    // same key while the sector and slice are unchanged). Dynamic and
    // unknown keys come back unchanged.
    PhysicsObjectKey moveStaticObject(const PhysicsObjectKey& key, const glm::ivec3& cell);
    // Moves a static registration into the dynamic list with its stored
    // group; returns the new key (dynamic and unknown keys unchanged).
    PhysicsObjectKey makeDynamic(const PhysicsObjectKey& key);
    // A new filter group; a body outside the world takes it when it enters.
    void updateFilter(const PhysicsObjectKey& key, int group);
    // The body of a registration, or null for an unknown key.
    btCollisionObject* get(const PhysicsObjectKey& key) const;
    // Ends the registration (taking the body out of the world); unknown
    // keys do nothing.
    void removeObject(const PhysicsObjectKey& key);

    // Only x and z count: a sector is inside when it touches the box, edges
    // included; all its slices follow it.
    void setActiveRegion(const glm::ivec3& min, const glm::ivec3& max);

    // Takes every body out of the collision world (before the world goes)
    // and marks every slice inactive. Registrations stay.
    void detachAll();

    // For tests and figures.
    std::size_t sectorCount() const { return sectors_.slotCount(); }
    std::size_t dynamicCount() const { return dynamicObjects_.usedCount(); }
    const Sector* sector(unsigned int index) const { return sectors_.find(index); }
    bool isInWorld(const PhysicsObjectKey& key) const;

private:
    struct Region {
        int minX = 0, maxX = 0, minZ = 0, maxZ = 0;
        friend bool operator==(const Region&, const Region&) = default;
    };

    static std::uint64_t sectorMapKey(int x, int z);
    const Object* findStatic(const PhysicsObjectKey& key) const;
    Object* findStatic(const PhysicsObjectKey& key);
    Slice* findSlice(const PhysicsObjectKey& key);

    HandleObjectContainer<btCollisionObject*> dynamicObjects_;
    HandleObjectContainer<Sector> sectors_;
    // Lower corner to sector index: filing stays constant time however many
    // sectors a large world has made.
    std::unordered_map<std::uint64_t, unsigned int> sectorByCorner_;
    btCollisionWorld* world_;
    // The last region applied; a repeated region with no new slice since
    // needs no pass over the sectors.
    Region region_;
    bool regionApplied_ = false;
    bool newSlices_ = false;
};

} // namespace zk
