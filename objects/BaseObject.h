#pragma once
// The base of everything that stands in a world: the object record that the
// world server and the building tools exchange, the derived transform, the
// object's entry in the scene, its picking body, and the virtual operations
// through which the world drives it. A plain BaseObject stands for a record
// of a kind the client does not know and is drawn as the shared placeholder.
// Also: ObjectData (the plain record), EventOrigin (who caused an event) and
// IObjectFactory (creation by type number).
//
// Threads: made and filed on the main thread; drawn on the frame thread.
// The record is guarded by a small leaf lock so that loader threads may read
// it while the main thread replaces it; the base has no other lock (kinds
// add their own). Instances live only in shared pointers; whatever keeps a
// reference across threads keeps a weak one.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "engine/mesh/Mesh.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneObject.h"
#include "foundation/Frustum.h"
#include "foundation/Mutex.h"
#include "objects/CollisionBody.h"
#include "objects/ObjectEditors.h"

class btCollisionObject;

namespace zk::engine {
struct KeyEvent;
}

namespace zkobjects {

class StandardObjectServices;

// Who caused an event: remote events were reported by the server on behalf
// of another user; userClick marks the local user's own click on the
// object (the one gesture that may open an address in the browser).
struct EventOrigin {
    EventOrigin() = default;
    EventOrigin(int userId, bool remote) : remote(remote), userId(userId) {}
    static EventOrigin localClick(int userId)
    {
        EventOrigin origin(userId, false);
        origin.userClick = true;
        return origin;
    }

    bool remote = false;
    int userId = 0;
    bool userClick = false;
};

// The object type numbers of the object factory.
enum ObjectType : int {
    OBJECT_TYPE_STANDARD = 0,
    OBJECT_TYPE_PARTICLE_EMITTER = 2,
    OBJECT_TYPE_PATH = 3,
};

class BaseObject : public zk::SceneObject, public std::enable_shared_from_this<BaseObject> {
public:
    // The record exchanged with the server, the object files and undo.
    // rotationAngle +infinity marks rotationAxis as Euler angles in degrees.
    struct ObjectData {
        int id = 0;
        int type = 0;
        std::string model;
        std::string description;
        std::string action;
        std::string data;
        glm::dvec3 position{0.0};
        glm::vec3 rotationAxis{0.0f};
        float rotationAngle = 0.0f;
        int owner = 0;
        int time = 0;
    };

    using BoundingBox = CMesh::BoundingBox;

    static constexpr float kDefaultRadius = 1.0f;
    static constexpr float kDefaultVisibilityRange = 1000000.0f;
    static constexpr double kDegreesToRadians = 0.017453292;

    // services may be null (a world without objects services, tests); the
    // placeholder then draws nothing and bodies are freed where dropped.
    explicit BaseObject(StandardObjectServices* services = nullptr);
    ~BaseObject() override;
    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;

    // --- the virtual operations, in the order the world relies on --------
    virtual void load(bool select);
    virtual glm::dmat4 getWorldMatrix();
    void render() override;
    void renderDesignMode() override;
    virtual BoundingBox boundingBox() const;
    virtual void saveOriginalData();
    virtual void updateObjectData() {}
    virtual int getSingleObjectEditorType() const { return zk::OBJECT_EDITOR_BASE; }
    virtual int getMultiObjectEditorType() const { return zk::OBJECT_EDITOR_NONE; }
    virtual void setupPropertyEditor(zk::IObjectProperties* properties);
    virtual void liveUpdatePropertyEditor(zk::IObjectProperties*) {}
    virtual bool updateFromPropertyEditor(zk::IObjectProperties* properties);
    virtual void updateRigidBody() {}
    glm::vec3 update() override;
    virtual void activated(const glm::vec3& /*hitPoint*/, const EventOrigin& /*origin*/) {}
    virtual void mouseClick(const glm::vec3& /*hitPoint*/, int /*triangleIndex*/, int /*button*/, bool /*down*/) {}
    virtual void mouseMoved(const glm::vec3& /*hitPoint*/, int /*triangleIndex*/) {}
    virtual void mouseWheel(const glm::vec3& /*hitPoint*/, int /*triangleIndex*/, int /*deltaX*/, int /*deltaY*/) {}
    virtual bool acceptsKeyboardFocus() const { return false; }
    virtual bool isActivatable() const { return false; }
    virtual void handleKeyEvent(const zk::engine::KeyEvent& /*event*/) {}
    virtual void bumpBegin(const EventOrigin& /*origin*/) {}
    virtual void bumpEnd(const EventOrigin& /*origin*/) {}
    virtual void selected(const glm::vec3& /*hitPoint*/) {}
    virtual void deselected() {}
    virtual bool isVisible(const zkmath::Frustum& /*frustum*/) const { return true; }
    // Whether the object still waits for what gives it its body (its
    // model); false once that came or failed. Any thread.
    virtual bool loadUnderWay() const { return false; }
    virtual std::unique_ptr<zk::BuildInputHandler> createBuildInputHandler() { return nullptr; }
    // Registers the object in scene layer 1 (the placeholder's layer).
    virtual void addToScene(zk::Scene* scene);

    // --- the record --------------------------------------------------------
    void getObjectData(ObjectData* out) const;
    // Copies the whole record in (the world, before load).
    void setObjectData(const ObjectData& data);
    int id() const;
    int type() const;
    int owner() const;
    std::string model() const;
    std::string action() const;
    std::string data() const;
    glm::dvec3 position() const;
    void setPosition(const glm::dvec3& position);
    // The building tools' undo reads and clears the snapshot.
    std::unique_ptr<ObjectData> takeOriginalData();
    bool hasOriginalData() const;

    bool inWorld() const { return inWorld_; }
    void setInWorld(bool inWorld) { inWorld_ = inWorld; }
    float radius() const { return radius_; }
    bool transparent() const { return transparent_; }
    float visibilityRange() const { return visibilityRange_; }

    // The rotation of the record as a quaternion: an axis and an angle in
    // radians, or Euler angles in degrees when the angle is +infinity. The
    // axis is normalised; a zero axis or any non-finite number gives the
    // identity (records come from the server and from other users).
    static glm::quat rotationFromRecord(const glm::vec3& axis, float angle);
    // rotation_ := rotationFromRecord(record).
    void updateRotation();
    glm::quat rotation() const { return rotation_; }
    const glm::dmat4& cachedWorldMatrix() const { return worldMatrix_; }

    // The picking body (null before load).
    btRigidBody* getCollisionObject() const { return collision_ ? collision_->body.get() : nullptr; }
    StandardObjectServices* services() const { return services_; }
    // The scene entry (empty before addToScene).
    const zk::SceneObjectHandle& sceneHandle() const { return sceneHandle_; }

protected:
    // Asks the processor for what a frame reads of the object (its record's
    // position and lock, its matrix, its services) ahead of its turn: a
    // frame of thousands of objects waits on memory, not on work.
    void prefetchFrameState() const;
    // The placeholder's matrix: translation to the position times the turn
    // about +y by minus the view yaw.
    glm::dmat4 placeholderMatrix() const;
    float viewYawRadians() const;
    // True while the services (and their world) exist.
    bool servicesAlive() const { return services_ && !servicesLifetime_.expired(); }
    // Hands the body to the frame thread for freeing (or frees it here when
    // the world is gone).
    void releaseCollisionBody(std::unique_ptr<CollisionBody> body);
    // The record's rotation parts, under the record lock.
    void rotationRecord(glm::vec3* axis, float* angle) const;

    zk::SceneObjectHandle sceneHandle_;
    float radius_ = kDefaultRadius;
    float visibilityRange_ = kDefaultVisibilityRange;
    std::unique_ptr<CollisionBody> collision_;
    bool transparent_ = false;
    bool inWorld_ = false;
    glm::dmat4 worldMatrix_{1.0};
    glm::quat rotation_{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale_{1.0f};

private:
    mutable ZKMutex recordMutex_; // leaf lock: the record fields below
    ObjectData record_;
    std::unique_ptr<ObjectData> originalData_;

    StandardObjectServices* services_;
    std::weak_ptr<const void> servicesLifetime_;
};

// Creation by type number; the world implements it.
class IObjectFactory {
public:
    virtual std::shared_ptr<BaseObject> createObjectForType(int type) = 0;

protected:
    ~IObjectFactory() = default;
};

} // namespace zkobjects
