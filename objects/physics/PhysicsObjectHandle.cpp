/*
 * Forwards each operation on one registration to the registry behind a shared link, using the
 * stored key. An operation first checks that the handle has a link, then locks the link's mutex
 * shared and tests the registry pointer under that lock, which stays held until the forwarded call
 * returns.
 */
#include "objects/physics/PhysicsObjectHandle.h"

#include <mutex>
#include <utility>

namespace zk {

PhysicsObjectHandle::PhysicsObjectHandle(std::shared_ptr<PhysicsLink> link, PhysicsObjectKey key)
    : link_(std::move(link)), key_(key)
{
}

PhysicsObjectHandle::PhysicsObjectHandle(PhysicsObjectHandle&& other) noexcept
    : link_(std::move(other.link_)), key_(other.key_)
{
    other.link_.reset();
}

PhysicsObjectHandle& PhysicsObjectHandle::operator=(PhysicsObjectHandle&& other) noexcept
{
    // Self-assignment must skip this block, or remove() would end the very registration being
    // kept.
    if (this != &other) {
        remove();
        link_ = std::move(other.link_);
        other.link_.reset();
        key_ = other.key_;
    }
    return *this;
}

PhysicsObjectHandle::~PhysicsObjectHandle()
{
    remove();
}

void PhysicsObjectHandle::remove()
{
    if (!link_)
        return;
    // Moving the link into a local empties the handle before the registry is called, so a second
    // remove(), such as the destructor's, returns early. The local also keeps the mutex alive
    // until the lock, declared after it and so destroyed first, has let go.
    const auto link = std::move(link_);
    link_.reset();
    std::shared_lock lock(link->mutex);
    if (link->registry)
        link->registry->removeObject(key_);
}

PhysicsRegistry* PhysicsObjectHandle::world() const
{
    if (!link_)
        return nullptr;
    std::shared_lock lock(link_->mutex);
    return link_->registry;
}

void PhysicsObjectHandle::updateFilter(int group)
{
    if (!link_)
        return;
    std::shared_lock lock(link_->mutex);
    if (link_->registry)
        link_->registry->updateFilter(key_, group);
}

void PhysicsObjectHandle::moveToCell(const glm::ivec3& cell)
{
    if (!link_ || key_.isDynamic())
        return;
    std::shared_lock lock(link_->mutex);
    // Refiling yields a new key, which later calls must use in place of the old one.
    if (link_->registry)
        key_ = link_->registry->moveStaticObject(key_, cell);
}

void PhysicsObjectHandle::makeDynamic()
{
    if (!link_ || key_.isDynamic())
        return;
    std::shared_lock lock(link_->mutex);
    if (link_->registry)
        key_ = link_->registry->makeDynamic(key_);
}

bool PhysicsObjectHandle::updateTransform(btRigidBody* body, const btTransform& transform)
{
    if (!link_)
        return false;
    std::shared_lock lock(link_->mutex);
    if (!link_->registry)
        return false;
    link_->registry->updateTransform(body, transform);
    return true;
}

bool PhysicsObjectHandle::setLocalScaling(btRigidBody* body, const glm::vec3& scale)
{
    if (!link_)
        return false;
    std::shared_lock lock(link_->mutex);
    if (!link_->registry)
        return false;
    link_->registry->setLocalScaling(body, scale);
    return true;
}

} // namespace zk
