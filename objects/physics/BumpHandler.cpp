/*
 * Compares the bodies a ghost touches now with those in contacts_ and queues the difference as
 * begin and end events. A check clears the seen marks, sets them again for each touching body,
 * adding new ones, and then drops the entries left unmarked. Events gather in pending_ until they
 * are taken out and fired.
 */
#include "objects/physics/BumpHandler.h"

#include <algorithm>

#include "objects/BaseObject.h"
#include "objects/physics/GhostContacts.h"

namespace zk::physics {

namespace {

// The world object behind a collision body, if it still has an owner. The
// ghosts carry no user pointer; an object being destroyed on another thread
// has none left.
std::shared_ptr<zkobjects::BaseObject> ownerOf(const btCollisionObject* object)
{
    // The user pointer must have been stored as a BaseObject*, since a cast from void* adjusts
    // nothing.
    auto* base = static_cast<zkobjects::BaseObject*>(object->getUserPointer());
    return base ? base->weak_from_this().lock() : nullptr;
}

} // namespace

BumpHandler::BumpHandler() = default;
BumpHandler::~BumpHandler() = default;

void BumpHandler::handleBumps(btPairCachingGhostObject* ghost)
{
    beforeHandleBumps();
    forEachGhostManifold(*ghost, manifolds_, [&](const btPersistentManifold& manifold) {
        // An overlapping pair may have a manifold without points: the boxes meet but the shapes do
        // not touch.
        if (manifold.getNumContacts() <= 0)
            return;
        // Whichever body is not the ghost: the pair order is the
        // broadphase's business.
        handleBump(manifold.getBody0() == ghost ? manifold.getBody1() : manifold.getBody0());
    });
    afterHandleBumps();
}

void BumpHandler::beforeHandleBumps()
{
    for (auto& contact : contacts_)
        contact.seen = false;
}

void BumpHandler::handleBump(const btCollisionObject* object)
{
    // A body can turn up in several manifolds of one check; only the first adds a contact and a
    // begin.
    const auto found = std::find_if(contacts_.begin(), contacts_.end(), FindContactObject{object});
    if (found != contacts_.end()) {
        found->seen = true;
        return;
    }
    auto owner = ownerOf(object);
    // Stored even without an owner; such a contact yields neither event.
    contacts_.push_back(ContactObject{object, owner, true});
    if (owner)
        pending_.begins.push_back(std::move(owner));
}

void BumpHandler::afterHandleBumps()
{
    // Closes the gaps in place, keeping the order: of A, B, C with B unseen, C moves into B's
    // slot, the last slot is erased and B's owner gets an end.
    auto kept = contacts_.begin();
    for (auto& contact : contacts_) {
        if (contact.seen) {
            if (&*kept != &contact)
                *kept = std::move(contact);
            ++kept;
            continue;
        }
        if (auto owner = contact.owner.lock())
            pending_.ends.push_back(std::move(owner));
    }
    contacts_.erase(kept, contacts_.end());
}

BumpHandler::PendingEvents BumpHandler::takePendingEvents()
{
    PendingEvents events;
    std::swap(events, pending_);
    return events;
}

void BumpHandler::fire(PendingEvents& events, const zkobjects::EventOrigin& origin)
{
    for (const auto& object : events.begins)
        object->bumpBegin(origin);
    for (const auto& object : events.ends)
        object->bumpEnd(origin);
    events.begins.clear();
    events.ends.clear();
}

void BumpHandler::firePendingEvents(const zkobjects::EventOrigin& origin)
{
    // Emptied before firing, so events queued by an action meanwhile wait for the next call.
    PendingEvents events = takePendingEvents();
    fire(events, origin);
}

void BumpHandler::removeObject(const btCollisionObject* object)
{
    // Leaves pending_ alone: an event already queued for the object still fires.
    contacts_.erase(std::remove_if(contacts_.begin(), contacts_.end(), FindContactObject{object}), contacts_.end());
}

} // namespace zk::physics
