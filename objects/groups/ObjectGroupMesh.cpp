/*
 * Turns a downloaded group archive into live objects and hangs them on one standard object.
 * setObjectGroup starts the download; its callback runs applyObjectGroupArchive, which unpacks the
 * archive, takes the object's mesh, builds an ObjectGroupMesh around it and swaps that in. The
 * constructor picks a reader by file ending, and both readers reduce each record to an offset,
 * axis and angle for addObject. A process-wide set of member pointers, under its own mutex, lets
 * setObjectGroup refuse objects that already belong to a group.
 */
#include "objects/groups/ObjectGroupMesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <istream>
#include <mutex>
#include <set>
#include <sstream>

#include "foundation/Log.h"
#include "foundation/Quaternion.h"
#include "objectpath/ObjectPath.h"
#include "objects/BaseObject.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/dumps/PropdumpLoader.h"
#include "objects/dumps/ZkptsvLoader.h"

namespace zkobjects {

namespace {

constexpr const char* kPropdumpEnding = "awg";
constexpr const char* kTsvEnding = "tsv";
constexpr double kGroupDegreesToRadians = 3.14159265358979323846 / 180.0;
// Below this the vector part of a rotation is taken as it is (no axis).
constexpr float kMinimumSine = 0.001f;

// The objects of every live group, so that they cannot start groups.
std::mutex& membersMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Holds addresses for comparison only and keeps no object alive, so each entry must be erased
// before its group lets go of the object.
std::set<const BaseObject*>& members()
{
    static std::set<const BaseObject*> set;
    return set;
}

float radians(double degrees)
{
    return static_cast<float>(degrees * kGroupDegreesToRadians);
}

bool groupFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool groupFinite(const glm::dvec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

ObjectGroupMesh::ObjectGroupMesh(zk::Scene* scene, IObjectFactory* factory, int owner, std::unique_ptr<CMesh> parent,
                                 const glm::dvec3& position, const glm::quat& rotation, std::istream& stream,
                                 const std::string& ending)
    : scene_(scene), factory_(factory), owner_(owner), position_(position), rotation_(rotation),
      parent_(std::move(parent))
{
    // The radius covers the parent model alone, since the group's objects are in the scene
    // themselves.
    if (parent_)
        boundingRadius_ = parent_->boundingRadius();
    if (ending == kPropdumpEnding)
        loadAwg(stream);
    else if (ending == kTsvEnding)
        loadTsv(stream);
}

ObjectGroupMesh::~ObjectGroupMesh()
{
    {
        // Entries go while the objects still exist; a stale address could later match a new object
        // and wrongly bar it from showing a group. The lock ends before the releases below, so no
        // object destructor runs under it.
        std::lock_guard lock(membersMutex());
        for (const auto& object : objects_)
            members().erase(object.get());
    }
    // Popped one at a time because a vector does not promise the order in which it destroys its
    // elements.
    while (!objects_.empty())
        objects_.pop_back();
    parent_.reset();
}

bool ObjectGroupMesh::isGroupMember(const BaseObject* object)
{
    std::lock_guard lock(membersMutex());
    return members().count(object) != 0;
}

void ObjectGroupMesh::render()
{
    if (parent_)
        parent_->render();
}

void ObjectGroupMesh::renderDesignMode()
{
    if (parent_)
        parent_->renderDesignMode();
}

// The bounding radius keeps its old value; both callers here discard the group afterwards.
std::unique_ptr<CMesh> ObjectGroupMesh::takeParentMesh()
{
    return std::move(parent_);
}

std::unique_ptr<CMesh> ObjectGroupMesh::replaceParentMesh(std::unique_ptr<CMesh> parent)
{
    std::swap(parent, parent_);
    boundingRadius_ = parent_ ? parent_->boundingRadius() : 0.0f;
    return parent;
}

void ObjectGroupMesh::loadAwg(std::istream& stream)
{
    PropdumpLoader loader(stream, PropdumpLoader::FILE_TYPE_4);
    std::vector<PropdumpLoader::Object> records;
    PropdumpLoader::Object record;
    // The limit counts records of every type, including those skipped below. With exactly 4096
    // records the extra read fails and nothing is logged; a 4097th record triggers the warning.
    while (records.size() < kMaxObjects && loader.readNextObject(&record))
        records.push_back(record);
    if (records.size() == kMaxObjects && loader.readNextObject(&record))
        LOG_WARNING("Object group: only the first %zu objects are shown\n", kMaxObjects);

    for (PropdumpLoader::Object& r : records) {
        if (r.type != OBJECT_TYPE_STANDARD)
            continue;
        const glm::quat own = zkmath::Quaternion(radians(r.yaw), radians(r.tilt), radians(r.roll)).toGlm();
        // The group's rotation stands on the left, so a record's own turn applies first and the
        // group's turn after it.
        const glm::quat q = rotation_ * own;
        // A product of unit quaternions may stray just past 1.
        const float w = std::clamp(q.w, -1.0f, 1.0f);
        // w is the cosine of half the angle, and acos of a value past 1 would give NaN. For a
        // quarter turn about y, w and s are both about 0.707, so the angle is about 1.571 and y,
        // 0.707 / 0.707, becomes 1.
        const float angle = 2.0f * std::acos(w);
        const float s = std::sqrt(1.0f - w * w);
        glm::vec3 axis(q.x, q.y, q.z);
        if (s >= kMinimumSine)
            axis /= s;
        addObject(OBJECT_TYPE_STANDARD, glm::dvec3(r.x, r.y, r.z), axis, angle, std::move(r.model),
                  std::move(r.description), std::move(r.action), std::string(), true);
    }
}

void ObjectGroupMesh::loadTsv(std::istream& stream)
{
    zk::ZkptsvLoader loader(stream);
    std::vector<zk::ZkptsvLoader::Object> records;
    zk::ZkptsvLoader::Object record;
    while (records.size() < kMaxObjects && loader.readNextObject(&record))
        records.push_back(record);
    if (records.size() == kMaxObjects && loader.readNextObject(&record))
        LOG_WARNING("Object group: only the first %zu objects are shown\n", kMaxObjects);

    for (zk::ZkptsvLoader::Object& r : records) {
        if (r.type != OBJECT_TYPE_STANDARD && r.type != OBJECT_TYPE_PARTICLE_EMITTER)
            continue;
        zkmath::Quaternion own;
        // An angle of FLT_MAX or more marks Euler columns. The negated test also sends NaN this
        // way, because any comparison with NaN is false.
        if (!(r.angle < FLT_MAX)) {
            // The rotation columns hold Euler angles in degrees, y first.
            own = zkmath::Quaternion(radians(r.rotationY), radians(r.rotationX), radians(r.rotationZ));
        } else {
            // The axis is used as written, without normalising it.
            const double s = std::sin(r.angle / 2.0);
            // Here the angle is in radians, unlike the Euler columns. Axis (0, 1, 0) with angle
            // 1.571 gives s of about 0.707 and the quaternion (0, 0.707, 0, 0.707).
            own = zkmath::Quaternion(static_cast<float>(r.rotationX * s), static_cast<float>(r.rotationY * s),
                                     static_cast<float>(r.rotationZ * s), static_cast<float>(std::cos(r.angle / 2.0)));
        }
        const zkmath::Quaternion q = zkmath::Quaternion(rotation_) * own;
        glm::vec3 axis;
        float angle = 0.0f;
        q.getAxisAngle(&axis, &angle);
        addObject(r.type, glm::dvec3(r.x, r.y, r.z), axis, angle, std::move(r.model), std::move(r.description),
                  std::move(r.action), std::move(r.data), false);
    }
}

void ObjectGroupMesh::addObject(int type, const glm::dvec3& offset, glm::vec3 axis, float angle, std::string model,
                                std::string description, std::string action, std::string data, bool select)
{
    if (!factory_)
        return;
    // The offset is turned, then added, in double precision. With the group at (10, 0, 0) turned
    // 90 degrees about y, offset (1, 0, 0) becomes (0, 0, -1) and the object lands at (10, 0, -1).
    const glm::dvec3 position = position_ + glm::dquat(rotation_) * offset;
    if (!groupFinite(position))
        return;
    // A bad position drops the object, but a bad rotation only costs it its turn.
    if (!groupFinite(axis) || !std::isfinite(angle)) {
        axis = glm::vec3(0.0f, 1.0f, 0.0f);
        angle = 0.0f;
    }
    std::shared_ptr<BaseObject> object = factory_->createObjectForType(type);
    if (!object)
        return;
    BaseObject::ObjectData record;
    // Starts from the new object's own data, so fields not set below keep their values.
    object->getObjectData(&record);
    record.owner = owner_;
    record.position = position;
    record.rotationAxis = axis;
    record.rotationAngle = angle;
    record.model = std::move(model);
    record.description = std::move(description);
    record.action = std::move(action);
    record.data = std::move(data);
    object->setObjectData(record);
    {
        // Registered before its load runs its "create" trigger.
        std::lock_guard lock(membersMutex());
        members().insert(object.get());
    }
    // Data, membership and scene are all in place by the time load runs.
    object->addToScene(scene_);
    object->load(select);
    objects_.push_back(std::move(object));
}

void setObjectGroup(StandardObject& object, const std::string& name)
{
    // Throws std::bad_weak_ptr when nobody holds the object.
    std::weak_ptr<StandardObject> self = std::static_pointer_cast<StandardObject>(object.shared_from_this());
    if (ObjectGroupMesh::isGroupMember(&object)) {
        LOG_WARNING("Error: an object of a group cannot show a group (%s)\n", name.c_str());
        return;
    }
    StandardObjectServices* services = object.services();
    ObjectPath* objectPath = services ? services->getObjectPath() : nullptr;
    if (!objectPath)
        return;
    // The callback may run after the object or its world is gone. It holds only weak references,
    // so a pending download prolongs neither, and it does nothing once either has expired.
    std::weak_ptr<const void> world = services->lifetime();
    objectPath->downloadGroup(name, [self, world](bool ok, const std::string& localPath) {
        if (!ok || world.expired())
            return;
        if (std::shared_ptr<StandardObject> target = self.lock())
            applyObjectGroupArchive(*target, localPath);
    });
}

bool applyObjectGroupArchive(StandardObject& object, const std::string& path)
{
    StandardObjectServices* services = object.services();
    if (!services)
        return false;
    std::stringstream stream;
    std::string ending;
    // A true result means the read failed. This and the scene check come before the mesh is taken,
    // so returning false leaves the object as it was.
    if (object.readCompressedFileToStream(path, &stream, &ending))
        return false;
    zk::Scene* scene = object.sceneHandle().scene();
    if (!scene)
        return false;

    std::unique_ptr<CMesh> current;
    {
        ZKMutex::Lock lock(object.mutex());
        // From here until the final exchange the object has no mesh of its own. The mutex is free
        // while the group is built, as that reads the whole file and loads its objects.
        current = object.exchangeMeshLocked(nullptr);
    }
    // A second group keeps the object's own model, not the first group.
    std::unique_ptr<CMesh> parent;
    // The cast yields null for a plain model and also when there was no mesh, so both become the
    // parent as they are.
    if (auto* previous = dynamic_cast<ObjectGroupMesh*>(current.get())) {
        parent = previous->takeParentMesh();
        services->deleteMeshOnRenderThread(std::move(current));
    } else {
        parent = std::move(current);
    }
    BaseObject::ObjectData record;
    object.getObjectData(&record);
    auto group = std::make_unique<ObjectGroupMesh>(scene, services->getObjectFactory(), record.owner, std::move(parent),
                                                   record.position, object.rotation(), stream, ending);

    std::unique_ptr<CMesh> stale;
    {
        ZKMutex::Lock lock(object.mutex());
        // A mesh set while the group was read (a model that arrived, or a
        // group read at the same time) must neither be lost nor freed here.
        std::unique_ptr<CMesh> arrived = object.exchangeMeshLocked(nullptr);
        if (auto* other = dynamic_cast<ObjectGroupMesh*>(arrived.get())) {
            // The other group's model is taken only if this one has none; otherwise it goes away
            // with that group.
            if (!group->hasParent())
                group->replaceParentMesh(other->takeParentMesh());
            stale = std::move(arrived);
        } else if (arrived) {
            // A plain model that arrived meanwhile is newer than the parent taken earlier, so it
            // replaces it and the older one becomes stale.
            stale = group->replaceParentMesh(std::move(arrived));
        }
        // The mesh was emptied under this same lock, so the returned pointer holds nothing to
        // free.
        object.exchangeMeshLocked(std::move(group));
    }
    // Handed over after the mutex is released; stale is null when no mesh arrived during the
    // build.
    services->deleteMeshOnRenderThread(std::move(stale));
    return true;
}

} // namespace zkobjects
