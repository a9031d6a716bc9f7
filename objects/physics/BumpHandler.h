#pragma once
// Turns the contacts of one of the avatar's ghost objects into bump begin
// and bump end events: it remembers which collision objects the ghost
// touched at the last check, queues a begin for each newly touched world
// object and an end for each one no longer touched, and fires the queue
// later, once the physics mutex is released (object actions may call back
// into the physics).
//
// Threads: checks and removeObject run inside Physics with its mutex held;
// the queued events are taken out under that mutex and fired on the frame
// thread without it.

#include <memory>
#include <vector>

#include <BulletCollision/BroadphaseCollision/btCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionObject.h>

class btPairCachingGhostObject;

namespace zkobjects {
class BaseObject;
struct EventOrigin;
} // namespace zkobjects

namespace zk::physics {

class BumpHandler {
public:
    struct ContactObject {
        const btCollisionObject* object = nullptr;
        // The world object behind the collision object, taken when the touch
        // began; the end event goes through it, never through the body.
        std::weak_ptr<zkobjects::BaseObject> owner;
        bool seen = false;
    };

    struct FindContactObject {
        const btCollisionObject* object;
        bool operator()(const ContactObject& contact) const { return contact.object == object; }
    };

    // Queued events, begins before ends; each holds its object until fired.
    struct PendingEvents {
        std::vector<std::shared_ptr<zkobjects::BaseObject>> begins;
        std::vector<std::shared_ptr<zkobjects::BaseObject>> ends;
        bool empty() const { return begins.empty() && ends.empty(); }
    };

    BumpHandler();
    // Pending events are dropped without firing.
    ~BumpHandler();
    BumpHandler(const BumpHandler&) = delete;
    BumpHandler& operator=(const BumpHandler&) = delete;

    // One check of the ghost's contacts: the three phases below.
    void handleBumps(btPairCachingGhostObject* ghost);
    void beforeHandleBumps();
    void handleBump(const btCollisionObject* object);
    void afterHandleBumps();

    // Moves the queued events out (under the physics mutex).
    PendingEvents takePendingEvents();
    // Calls bumpBegin on every queued begin, then bumpEnd on every queued
    // end, in queue order, and empties the lists.
    static void fire(PendingEvents& events, const zkobjects::EventOrigin& origin);
    void firePendingEvents(const zkobjects::EventOrigin& origin);

    // Forgets the object's contact without an event (it leaves physics).
    void removeObject(const btCollisionObject* object);

    const std::vector<ContactObject>& contacts() const { return contacts_; }

private:
    btManifoldArray manifolds_;
    std::vector<ContactObject> contacts_;
    PendingEvents pending_;
};

} // namespace zk::physics
