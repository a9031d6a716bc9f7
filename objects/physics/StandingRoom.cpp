/*
 * Tests whether an upright cylinder the size of the avatar fits at a place, and searches up the
 * column for one where it does. Two queries do the work: blocked runs a contact test with a
 * temporary cylinder, and surfaces casts a vertical ray and sorts what it meets. wedged, enclosed
 * and roomAbove are built from these. Only bodies in the collision world at that moment can be
 * found, and nothing is kept between calls.
 */
#include "objects/physics/StandingRoom.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/CollisionDispatch/btCollisionObject.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btCylinderShape.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>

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
        // Bullet reports penetration as a negative distance; zero or more means the shapes touch
        // or are merely close.
        if (point.getDistance() < 0.0f)
            crossed = true;
        return 0.0f;
    }

    bool crossed = false;
};

// Faces at heights this close are one.
constexpr float kSameHeight = 1e-4f;

// Every solid surface a vertical ray meets (only the faces it meets from
// their front with frontOnly).
class SurfacesCallback : public btCollisionWorld::RayResultCallback {
public:
    SurfacesCallback(const btVector3& from, const btVector3& to, bool frontOnly) : from_(from), to_(to)
    {
        if (frontOnly)
            m_flags |= btTriangleRaycastCallback::kF_FilterBackfaces;
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override { return isSolidBody(proxy); }

    btScalar addSingleResult(btCollisionWorld::LocalRayResult& hit, bool) override
    {
        // The fraction runs from 0 at the start to 1 at the end: a ray from height 2 to 102 with
        // fraction 0.05 hit at height 7.
        hits.push_back({from_.y() + (to_.y() - from_.y()) * hit.m_hitFraction, hit.m_collisionObject});
        // Not the hit fraction: every surface along the ray is wanted.
        return 1.0f;
    }

    struct Hit {
        float height;
        const btCollisionObject* body;
    };
    std::vector<Hit> hits;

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
    // Bullet wants half extents and places the shape by its centre: bottom 1 and top 3 give a half
    // height of 1 and a centre at 2. The height of feet is not used.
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

std::vector<StandingRoom::Surface> StandingRoom::surfaces(const glm::vec3& from, float toY, bool frontOnly) const
{
    const btVector3 start(from.x, from.y, from.z);
    const btVector3 end(from.x, toY, from.z);
    SurfacesCallback callback(start, end, frontOnly);
    world_.rayTest(start, end, callback);
    std::vector<Surface> found;
    found.reserve(callback.hits.size());
    for (const SurfacesCallback::Hit& hit : callback.hits)
        found.push_back({hit.height, hit.body});
    // Nearest first.
    std::sort(found.begin(), found.end(), [&from](const Surface& a, const Surface& b) {
        // The absolute difference makes one order serve both rays that run up and rays that run
        // down.
        return std::abs(a.height - from.y) < std::abs(b.height - from.y);
    });
    return found;
}

bool StandingRoom::wedged(const glm::vec3& feet) const
{
    // The gap shortens the cylinder from below only: with feet at 10 and a height of 1.8 it spans
    // 10.03 to 11.8.
    return blocked(feet, halfWidth_, feet.y + kFloorGap, feet.y + height_);
}

bool StandingRoom::enclosed(const glm::vec3& feet) const
{
    const glm::vec3 centre(feet.x, feet.y + height_ / 2.0f, feet.z);
    const std::vector<Surface> above = surfaces(centre, centre.y + kColumnReach, false);
    if (above.empty())
        return false;
    const Surface& nearest = above.front();
    // The same ray again, now without faces met from behind. If the nearest face is still among
    // the hits, it looks down at the avatar like a ceiling, so the avatar is not inside that body.
    // Hits carry no face identity, hence the match by body and height.
    for (const Surface& front : surfaces(centre, centre.y + kColumnReach, true))
        if (front.body == nearest.body && std::abs(front.height - nearest.height) < kSameHeight)
            return false;
    // A face seen from behind is not enough; the same body must also lie below the middle of the
    // avatar.
    const std::vector<Surface> below = surfaces(centre, centre.y - kColumnReach, false);
    return std::any_of(below.begin(), below.end(), [&](const Surface& s) { return s.body == nearest.body; });
}

std::optional<glm::vec3> StandingRoom::roomAbove(const glm::vec3& feet, float lift) const
{
    // Lowest first: the ray runs up from the feet.
    const float radius = halfWidth_ + kRoomWidening;
    for (const Surface& surface : surfaces(feet, feet.y + kColumnReach, false)) {
        // lift is added before the test, so the place checked is the one returned: a surface at 5
        // with lift 0.1 tests feet at 5.1, from 5.13 upwards.
        const glm::vec3 onTop(feet.x, surface.height + lift, feet.z);
        if (!blocked(onTop, radius, onTop.y + kFloorGap, onTop.y + height_ + kHeadroom))
            return onTop;
    }
    return std::nullopt;
}

} // namespace zk::physics
