#pragma once
// Object groups: a whole arrangement of objects stored in one file of the
// object path's "groups/" folder and shown as part of one standard object
// (the "group" action command). The file's first archive member is a
// propdump dump (ending "awg") or a tab-separated dump ("tsv"); its objects
// are made by the world's object factory, placed relative to the object's
// position and rotation, put in the scene and loaded like streamed objects.
// The object's mesh becomes an ObjectGroupMesh that draws the object's own
// model and owns the group's objects; they are never filed in the world's
// sectors nor sent to the server, and live as long as the group mesh.
//
// World content is untrusted: a group file makes at most kMaxObjects
// objects, and objects of a group cannot make groups themselves (a group
// whose objects load the same group again would never end).
//
// Threads: setObjectGroup on the action's thread; the download completes on
// an object path loader thread, which reads the file and makes the objects;
// the object's mesh is taken and set under its mutex. The group mesh is
// drawn and, like every mesh, destroyed on the frame thread, and with it
// the group's objects and its parent mesh.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "engine/mesh/Mesh.h"
#include "engine/scene/Scene.h"

namespace zkobjects {

class BaseObject;
class IObjectFactory;
class StandardObject;

class ObjectGroupMesh final : public CMesh {
public:
    static constexpr std::size_t kMaxObjects = 4096;

    // Takes the parent mesh (the object's model, may be null) and its
    // radius, and makes the objects of the stream: "awg" by the propdump
    // reader (type 4), "tsv" by the tab-separated reader; any other ending
    // makes a group without objects.
    ObjectGroupMesh(zk::Scene* scene, IObjectFactory* factory, int owner, std::unique_ptr<CMesh> parent,
                    const glm::dvec3& position, const glm::quat& rotation, std::istream& stream,
                    const std::string& ending);
    // Releases the objects, last first, then the parent.
    ~ObjectGroupMesh() override;

    // The parent's drawing; the objects are in the scene themselves.
    void render() override;
    void renderDesignMode() override;

    // Hands the parent out; the group keeps none afterwards.
    std::unique_ptr<CMesh> takeParentMesh();
    // A newer model of the object (arrived while the group was read)
    // becomes the parent; the old parent is handed back.
    std::unique_ptr<CMesh> replaceParentMesh(std::unique_ptr<CMesh> parent);
    bool hasParent() const { return parent_ != nullptr; }

    const std::vector<std::shared_ptr<BaseObject>>& objects() const { return objects_; }

    // Whether the object belongs to a live group (any thread).
    static bool isGroupMember(const BaseObject* object);

private:
    void loadAwg(std::istream& stream);
    void loadTsv(std::istream& stream);
    // Makes one object of the group at the offset (turned by the group's
    // rotation) with the combined rotation, and loads it.
    void addObject(int type, const glm::dvec3& offset, glm::vec3 axis, float angle, std::string model,
                   std::string description, std::string action, std::string data, bool select);

    zk::Scene* scene_;
    IObjectFactory* factory_;
    int owner_;
    glm::dvec3 position_;
    glm::quat rotation_;
    std::unique_ptr<CMesh> parent_;
    std::vector<std::shared_ptr<BaseObject>> objects_;
};

// Starts loading the group file `name` for the object; returns at once.
// Throws std::bad_weak_ptr when the object is not held by a shared pointer.
// An object of a group makes no group (a message in the log).
void setObjectGroup(StandardObject& object, const std::string& name);

// Loader thread: makes the group of the downloaded archive at path the
// object's mesh. False (the object unchanged) when the archive cannot be
// read, the object is in no scene or has no world.
bool applyObjectGroupArchive(StandardObject& object, const std::string& path);

} // namespace zkobjects
