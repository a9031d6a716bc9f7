#pragma once
// The world's store of the objects the server sent: it files each object
// (by id), puts it into the scene, finds and deletes objects by id, and
// turns cell answers into objects. The streaming by sectors around the
// avatar is a store of this interface that also asks the server for cells;
// the world makes its store through a factory on the first checkQueries.
//
// SimpleObjectStore is the store the world uses while no streaming store is
// installed: it keeps every object it is given and asks for nothing.
//
// Threads: the main thread (network events, timers), which also runs the
// frames on this platform; addObject also from the simulation step. The
// store guards its map with its own mutex.

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/scene/Scene.h"
#include "foundation/Mutex.h"
#include "objects/BaseObject.h"
#include "world/ObjectData.h"

struct zk_instance;

namespace zk {

class IObjectStore {
public:
    virtual ~IObjectStore() = default;
    // Files the object and registers it in the scene. An object with the id
    // of a filed one replaces it.
    virtual void addObject(std::shared_ptr<zkobjects::BaseObject> object) = 0;
    virtual std::shared_ptr<zkobjects::BaseObject> findObject(int id) = 0;
    // The object leaves the store (and with its last reference the scene).
    virtual void deleteObject(int id) = 0;
    // Every object of the store, appended.
    virtual void getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out) = 0;
    // Asks for the cells around the eye within the view distance.
    virtual void checkQueries(const glm::vec3& eye, float viewDistance) = 0;
    // The answer to one cell query: creates, files and loads its objects.
    virtual void handleCellObjects(int cellX, int cellZ, int status, int revision,
                                   const std::vector<ObjectData>& objects) = 0;
    // Whether every cell within reach cells of the position that the store
    // asks for has been answered (the objects there are known). A store
    // that does not stream knows all it will hold.
    virtual bool cellsAnsweredAround(const glm::vec3& position, int reach) const
    {
        (void)position;
        (void)reach;
        return true;
    }
    // Whether an object filed in a cell within reach cells of the position
    // still waits for its body (BaseObject::loadUnderWay). This default
    // looks at every object; a store that files by place looks nearby only.
    virtual bool loadsUnderWayAround(const glm::vec3& position, int reach);
    // Whether every cell the store asks for around the last place it was
    // given is answered. A store that does not stream knows all it holds.
    virtual bool cellsInViewAnswered() const { return true; }
};

// Whether the object lies in a cell within reach cells of the position's
// cell (cells of 1 x 1 unit on the ground plane) and still waits for its body.
bool loadUnderWayAround(const zkobjects::BaseObject& object, const glm::vec3& position, int reach);

// Makes the store of a world on its network session (may be null), its
// scene and its object factory.
using ObjectStoreFactory = std::function<std::unique_ptr<IObjectStore>(zk_instance* session, Scene& scene,
                                                                       zkobjects::IObjectFactory& factory)>;

// A new object of the record's type with the record's fields, marked as
// known to the server; null (with a message in the log) for a
// record whose position is not finite.
std::shared_ptr<zkobjects::BaseObject> createObjectFromRecord(zkobjects::IObjectFactory& factory,
                                                              const ObjectData& record);

class SimpleObjectStore final : public IObjectStore {
public:
    SimpleObjectStore(Scene& scene, zkobjects::IObjectFactory& factory) : scene_(scene), factory_(factory) {}

    void addObject(std::shared_ptr<zkobjects::BaseObject> object) override;
    std::shared_ptr<zkobjects::BaseObject> findObject(int id) override;
    void deleteObject(int id) override;
    void getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out) override;
    void checkQueries(const glm::vec3&, float) override {}
    void handleCellObjects(int cellX, int cellZ, int status, int revision,
                           const std::vector<ObjectData>& objects) override;

    size_t size() const;

private:
    Scene& scene_;
    zkobjects::IObjectFactory& factory_;
    mutable ZKMutex mutex_;
    std::unordered_map<int, std::shared_ptr<zkobjects::BaseObject>> objects_;
};

} // namespace zk
