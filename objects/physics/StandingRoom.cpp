#include "objects/physics/StandingRoom.h"

#include <algorithm>
#include <vector>

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>

#include "objects/physics/SolidBodies.h"

namespace zk::physics {

namespace {

// Whether any solid body crosses the tested shape (touching is not
// crossing).
class CrossingCallback : public btCollisionWorld::ContactResultCallback {
public:
    bool needsCollision(btBroadphaseProxy* proxy) const override { return isSolidBody(proxy); }

    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override
    {
        if (point.getDistance() < 0.0f)
            crossed = true;
        return 0.0f;
    }

    bool crossed = false;
};

// Every solid surface a vertical ray meets, as heights.
class SurfacesCallback : public btCollisionWorld::RayResultCallback {
public:
    SurfacesCallback(const btVector3& from, const btVector3& to) : from_(from), to_(to) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override { return isSolidBody(proxy); }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& hit, bool) override
    {
        heights.push_back(from_.y() + (to_.y() - from_.y()) * hit.m_hitFraction);
        // Not the hit fraction: every surface along the ray is wanted.
        return 1.0f;
    }

    std::vector<float> heights;

private:
    btVector3 from_;
    btVector3 to_;
};

} // namespace

StandingRoom::StandingRoom(btCollisionWorld& world, float halfWidth, float height)
    : world_(world), halfWidth_(halfWidth), height_(height)
{
}

bool StandingRoom::blocked(const glm::vec3& feet, float radius, float bottom, float top) const
{
    const float halfHeight = (top - bottom) / 2.0f;
    btCylinderShape shape(btVector3(radius, halfHeight, radius));
    btCollisionObject probe;
    probe.setCollisionShape(&shape);
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(feet.x, bottom + halfHeight, feet.z));
    probe.setWorldTransform(place);
    CrossingCallback callback;
    world_.contactTest(&probe, callback);
    return callback.crossed;
}

bool StandingRoom::wedged(const glm::vec3& feet) const
{
    return blocked(feet, halfWidth_, feet.y + kFloorGap, feet.y + height_);
}

std::optional<glm::vec3> StandingRoom::roomAbove(const glm::vec3& feet, float lift) const
{
    const btVector3 from(feet.x, feet.y + kColumnReach, feet.z);
    const btVector3 to(feet.x, feet.y, feet.z);
    SurfacesCallback surfaces(from, to);
    world_.rayTest(from, to, surfaces);
    std::sort(surfaces.heights.begin(), surfaces.heights.end());
    const float radius = halfWidth_ + kRoomWidening;
    for (const float surface : surfaces.heights) {
        const glm::vec3 onTop(feet.x, surface + lift, feet.z);
        if (!blocked(onTop, radius, onTop.y + kFloorGap, onTop.y + height_ + kHeadroom))
            return onTop;
    }
    return std::nullopt;
}

} // namespace zk::physics
