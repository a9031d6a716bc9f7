#pragma once
// Fixtures for the physics tests: box-shaped triangle-mesh bodies (the kind
// of body models get), ramps, a world object that records its bump events,
// and a frame loop that steps a Physics like the world does.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/vec3.hpp>

#include "objects/BaseObject.h"
#include "objects/CollisionBody.h"
#include "objects/physics/Physics.h"

namespace physics_test {

// The bump events of every RecordingObject sharing it, in firing order.
class BumpLog {
public:
    void add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

class RecordingObject : public zkobjects::BaseObject {
public:
    RecordingObject(BumpLog* log, std::string name) : log_(log), name_(std::move(name)) {}

    void bumpBegin(const zkobjects::EventOrigin& origin) override
    {
        log_->add("begin " + name_ + originText(origin));
        if (onBump)
            onBump();
    }
    void bumpEnd(const zkobjects::EventOrigin& origin) override { log_->add("end " + name_ + originText(origin)); }

    const std::string& name() const { return name_; }
    // Runs inside bumpBegin (after the physics mutex is released).
    std::function<void()> onBump;

private:
    static std::string originText(const zkobjects::EventOrigin& origin)
    {
        return origin.remote ? " remote " + std::to_string(origin.userId) : "";
    }

    BumpLog* log_;
    std::string name_;
};

// A triangle mesh over the given corners (local coordinates) and index
// triples, placed with its origin at `at`.
inline std::unique_ptr<zkobjects::CollisionBody> makeMeshBody(const std::vector<btVector3>& corners,
                                                              const std::vector<int>& triangles, const glm::vec3& at,
                                                              zkobjects::BaseObject* owner)
{
    auto body = std::make_unique<zkobjects::CollisionBody>();
    auto mesh = std::make_unique<btTriangleMesh>(true, false);
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3)
        mesh->addTriangle(corners[triangles[i]], corners[triangles[i + 1]], corners[triangles[i + 2]], false);
    auto shape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true, true);
    shape->setMargin(0.0004f);
    btTransform transform;
    transform.setIdentity();
    transform.setOrigin(btVector3(at.x, at.y, at.z));
    body->motionState = std::make_unique<btDefaultMotionState>(transform);
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, body->motionState.get(), shape.get(), btVector3(0, 0, 0));
    body->body = std::make_unique<btRigidBody>(info);
    body->body->setUserPointer(owner);
    body->meshInterface = std::move(mesh);
    body->shape = std::move(shape);
    return body;
}

// A closed box from min to max (world coordinates), its body placed at the
// box's centre so that it is filed by the centre's cell. Its faces look
// inwards, as a room's do, or outwards, as a solid block's do.
enum class Faces { Inwards, Outwards };
inline std::unique_ptr<zkobjects::CollisionBody> makeBox(const glm::vec3& min, const glm::vec3& max,
                                                         zkobjects::BaseObject* owner = nullptr,
                                                         Faces facing = Faces::Inwards)
{
    const glm::vec3 centre = (min + max) * 0.5f;
    const glm::vec3 h = (max - min) * 0.5f;
    std::vector<btVector3> c;
    for (int i = 0; i < 8; ++i)
        c.emplace_back((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
    std::vector<int> faces = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                              2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    if (facing == Faces::Outwards)
        for (std::size_t i = 0; i + 2 < faces.size(); i += 3)
            std::swap(faces[i + 1], faces[i + 2]);
    return makeMeshBody(c, faces, centre, owner);
}

// A ramp rising along +x from (x0, y0) to (x1, y1), from z0 to z1: its
// sloped top and the faces below it.
inline std::unique_ptr<zkobjects::CollisionBody> makeRamp(float x0, float y0, float x1, float y1, float z0, float z1,
                                                          float bottom)
{
    const glm::vec3 at((x0 + x1) * 0.5f, bottom, (z0 + z1) * 0.5f);
    auto p = [&](float x, float y, float z) { return btVector3(x - at.x, y - at.y, z - at.z); };
    const std::vector<btVector3> c = {p(x0, y0, z0),     p(x1, y1, z0),     p(x0, y0, z1),     p(x1, y1, z1),
                                      p(x0, bottom, z0), p(x1, bottom, z0), p(x0, bottom, z1), p(x1, bottom, z1)};
    const std::vector<int> faces = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 1, 3, 7, 1, 7, 5,
                                    0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2};
    return makeMeshBody(c, faces, at, nullptr);
}

// Steps like the world's frame loop: n frames of one fixed step each.
inline void runFixedSteps(Physics& physics, int steps)
{
    for (int i = 0; i < steps; ++i)
        physics.step(float(Physics::kFixedStep));
}

inline glm::ivec3 cellOf(const btRigidBody& body)
{
    const btVector3& o = body.getWorldTransform().getOrigin();
    return glm::ivec3(int(o.x()), int(o.y()), int(o.z()));
}

} // namespace physics_test
