/*
 * Turns object records from the network into scene objects and keeps them by id. A batch goes
 * record by record through creation, entry into the scene and the map, and then loading. The mutex
 * guards the map alone: pointers are moved or copied out under it, while scene work and
 * destruction wait until it is free. The search for pending loads runs on such a copy.
 */
#include "world/ObjectStore.h"

#include <cmath>
#include <cstdio>

#include "foundation/Log.h"

namespace zk {

std::shared_ptr<zkobjects::BaseObject> createObjectFromRecord(zkobjects::IObjectFactory& factory,
                                                              const ObjectData& record)
{
    // Checked before the factory is called, so a rejected record creates nothing.
    if (!std::isfinite(record.position.x) || !std::isfinite(record.position.y) || !std::isfinite(record.position.z)) {
        LOG_WARNING("World: object %d has no finite position and is left out\n", record.id);
        return nullptr;
    }
    std::shared_ptr<zkobjects::BaseObject> object = factory.createObjectForType(record.type);
    if (!object)
        return nullptr;
    zkobjects::BaseObject::ObjectData data;
    data.id = record.id;
    data.type = record.type;
    data.owner = record.owner;
    data.time = record.time;
    data.model = record.model;
    data.description = record.description;
    data.action = record.action;
    data.data = record.data;
    data.position = record.position;
    data.rotationAxis = record.rotationAxis;
    data.rotationAngle = record.rotationAngle;
    object->setObjectData(data);
    object->setInWorld(true);
    return object;
}

// Compares whole one-unit cells in x and z and ignores height. With reach 1 and a position at x =
// 10.5 (cell 10), objects from x = 9 up to but not including 12 count. Floor keeps -0.5 in cell
// -1, where truncation would merge it with cell 0.
bool loadUnderWayAround(const zkobjects::BaseObject& object, const glm::vec3& position, int reach)
{
    const glm::dvec3 where = object.position();
    const auto cellsApart = [reach](double a, double b) {
        // Positions are finite (createObjectFromRecord); the difference of
        // two floors may still be large, so it is compared as a double.
        return std::fabs(std::floor(a) - std::floor(b)) <= static_cast<double>(reach);
    };
    return cellsApart(where.x, position.x) && cellsApart(where.z, position.z) && object.loadUnderWay();
}

bool IObjectStore::loadsUnderWayAround(const glm::vec3& position, int reach)
{
    std::vector<std::shared_ptr<zkobjects::BaseObject>> objects;
    getAllObjects(objects);
    for (const std::shared_ptr<zkobjects::BaseObject>& object : objects)
        if (object && loadUnderWayAround(*object, position, reach))
            return true;
    return false;
}

void SimpleObjectStore::addObject(std::shared_ptr<zkobjects::BaseObject> object)
{
    if (!object)
        return;
    // In the scene before the map, so whoever finds the object through the store gets one that has
    // already been added.
    object->addToScene(&scene_);
    std::shared_ptr<zkobjects::BaseObject> replaced;
    {
        ZKMutex::Lock lock(mutex_);
        // A new id gets an empty slot here, which leaves `replaced` null. The id must be read
        // before `object` is moved from.
        std::shared_ptr<zkobjects::BaseObject>& slot = objects_[object->id()];
        replaced = std::move(slot);
        slot = std::move(object);
    }
    // The replaced object goes here, outside the lock: its destruction
    // leaves the scene, which takes the scene's lock.
}

std::shared_ptr<zkobjects::BaseObject> SimpleObjectStore::findObject(int id)
{
    ZKMutex::Lock lock(mutex_);
    const auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : found->second;
}

void SimpleObjectStore::deleteObject(int id)
{
    // Declared outside the locked block so that a last reference is dropped after the mutex is
    // released.
    std::shared_ptr<zkobjects::BaseObject> removed;
    {
        ZKMutex::Lock lock(mutex_);
        const auto found = objects_.find(id);
        if (found == objects_.end())
            return;
        removed = std::move(found->second);
        objects_.erase(found);
    }
}

void SimpleObjectStore::getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out)
{
    ZKMutex::Lock lock(mutex_);
    // Appends; what `out` already holds stays.
    out.reserve(out.size() + objects_.size());
    for (const auto& entry : objects_)
        out.push_back(entry.second);
}

void SimpleObjectStore::handleCellObjects(int, int, int, int, const std::vector<ObjectData>& objects)
{
    for (const ObjectData& record : objects) {
        std::shared_ptr<zkobjects::BaseObject> object = createObjectFromRecord(factory_, record);
        if (!object)
            continue;
        // Passes a copy of the pointer, since load() still needs the object. A repeated id in the
        // batch replaces the earlier object.
        addObject(object);
        object->load(false);
    }
}

size_t SimpleObjectStore::size() const
{
    ZKMutex::Lock lock(mutex_);
    return objects_.size();
}

} // namespace zk
