#pragma once
// The per-world registry of everything the frame draws as a world object,
// in five layers, culled against the camera each frame.
//
//   layer 0  opaque       drawn in the opaque deferred pass   near to far
//   layer 1  opaque       drawn in the opaque forward pass    near to far
//   layer 2  transparent  transparency pass, first            far to near
//   layer 3  transparent  transparency pass, second           far to near
//   layer 4  transparent  transparency pass, third            far to near
//
// Objects register with a position, a bounding radius and a range (a
// squared distance; the largest float for none), statically or as dynamic
// entries whose position the object reports each frame. A registration is
// held by a SceneObjectHandle and ends with it.
//
// Threads and ownership:
//   - add, update, remove and handles: any thread; each takes the scene lock.
//   - prepare, renderLayer, getPreparedObjects: the frame thread only.
//   - The scene keeps weak references to objects. prepare turns the entries
//     it keeps into shared references, under the scene lock, so an object
//     that another thread is destroying is skipped, and one that is drawn
//     stays alive until the next prepare begins. References are dropped
//     only with no scene lock held, since dropping the last one destroys
//     the object (on the frame thread) and its handle then takes the lock.
//   - The lock is not recursive: SceneObject::update must not call the scene.
//   - Handles may outlive the scene: their removal then does nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/scene/SceneObject.h"
#include "foundation/Frustum.h"
#include "foundation/Mutex.h"

namespace zk {

enum SceneLayer : int {
    SCENE_LAYER_OPAQUE_1 = 0,
    SCENE_LAYER_OPAQUE_2 = 1,
    SCENE_LAYER_TRANSPARENT_1 = 2,
    SCENE_LAYER_TRANSPARENT_2 = 3,
    SCENE_LAYER_TRANSPARENT_3 = 4,
};
inline constexpr int kSceneLayerCount = 5;

// Names one registration: bits 0-2 the layer, bit 3 set for the dynamic
// container, bits 4-31 the slot. Valid while the entry keeps its layer and
// kind; moving it gives a new key.
using SceneRenderableKey = std::uint32_t;
inline constexpr SceneRenderableKey kNoSceneKey = 0xFFFFFFFFu; // names no slot (layer 7)

inline constexpr SceneLayer sceneKeyLayer(SceneRenderableKey key)
{
    return SceneLayer(key & 7u);
}
inline constexpr bool sceneKeyDynamic(SceneRenderableKey key)
{
    return (key & 8u) != 0;
}
inline constexpr std::uint32_t sceneKeySlot(SceneRenderableKey key)
{
    return key >> 4;
}
inline constexpr SceneRenderableKey makeSceneKey(SceneLayer layer, bool dynamic, std::uint32_t slot)
{
    return (slot << 4) | (dynamic ? 8u : 0u) | std::uint32_t(layer);
}

class Scene {
public:
    // One registration's culling record.
    struct SceneRenderable {
        glm::vec3 position{0.0f};
        float radius = 0.0f;
        float range = 0.0f;         // compared with the squared camera distance
        std::uint32_t occupied = 0; // 0: a free slot
        explicit operator bool() const { return occupied != 0; }
    };

    // A kept entry of this frame: the object, held, and its squared
    // distance from the camera.
    struct PreparedObject {
        std::shared_ptr<SceneObject> object;
        float distanceSq = 0.0f;
    };

    // Slots whose index is the handle; free slots are reused lowest first.
    class Container {
    public:
        // Stores the record (and its object) in the first free slot at or
        // above the first-free hint, or at the end; returns the slot.
        std::uint32_t add(const SceneRenderable& record, std::weak_ptr<SceneObject> object);
        // Frees an occupied slot and hands back its object reference.
        std::weak_ptr<SceneObject> remove(std::uint32_t slot);
        bool occupied(std::uint32_t slot) const { return slot < slots_.size() && slots_[slot]; }

        std::vector<SceneRenderable>& slots() { return slots_; }
        const std::vector<SceneRenderable>& slots() const { return slots_; }
        std::vector<std::weak_ptr<SceneObject>>& objects() { return objects_; }
        std::uint32_t count() const { return count_; }
        std::uint32_t firstFree() const { return firstFree_; }

    private:
        std::vector<SceneRenderable> slots_;
        std::vector<std::weak_ptr<SceneObject>> objects_; // beside slots_, same index
        std::uint32_t count_ = 0;
        std::uint32_t firstFree_ = 0; // every slot below it is occupied
    };

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Any thread. object must be owned by a shared pointer (an expired one
    // is registered but never drawn). kNoSceneKey for a layer outside 0-4.
    // Throws std::length_error past 2^28 entries in one container.
    SceneRenderableKey add(SceneLayer layer, std::weak_ptr<SceneObject> object, const glm::vec3& position, float radius,
                           float range, bool dynamic);
    // Any thread. Same layer and kind: the record changes in place and the
    // key stays; otherwise the entry moves and the new key is returned. A
    // key that names no registration changes nothing and comes back.
    SceneRenderableKey update(SceneRenderableKey key, SceneLayer layer, const glm::vec3& position, float radius,
                              float range, bool dynamic);
    // Any thread. A key that names no registration is ignored.
    void remove(SceneRenderableKey key);

    // Frame thread; takes the scene lock itself (the caller must not hold
    // it). Keeps, per layer, the entries nearer than the view distance,
    // nearer than their own range unless in build mode, and inside the
    // frustum; dynamic entries first report their position. Opaque layers
    // are sorted near to far (ties in registration order), transparent
    // layers far to near.
    void prepare(const glm::vec3& camera, float viewDistance, const zkmath::Frustum& frustum, bool buildMode);
    // Frame thread, no lock: draws a layer's prepared objects in order.
    void renderLayer(SceneLayer layer, bool designMode);
    // Frame thread: appends the prepared objects of layers 0 to 4 in order.
    void getPreparedObjects(std::vector<std::shared_ptr<SceneObject>>& out) const;
    // Frame thread: the kept entries of one layer, in drawing order.
    const std::vector<PreparedObject>& prepared(SceneLayer layer) const;

    // Registrations in one container (any thread; for tests and statistics).
    std::uint32_t registrationCount(SceneLayer layer, bool dynamic) const;

private:
    friend class SceneObjectHandle;
    struct Registry;

    std::shared_ptr<Registry> registry_;
    std::vector<PreparedObject> prepared_[kSceneLayerCount];
    // The dynamic objects that prepare asked for their position and did not
    // keep: released after the lock (see above). Kept for its capacity.
    std::vector<std::shared_ptr<SceneObject>> culledDynamic_;
};

// Owns one registration: moving it moves the registration, destroying or
// overwriting it removes it.
class SceneObjectHandle {
public:
    SceneObjectHandle() = default;
    // Takes over registration `key` of `scene` (typically Scene::add's result).
    SceneObjectHandle(Scene* scene, SceneRenderableKey key);
    SceneObjectHandle(SceneObjectHandle&& other) noexcept;
    SceneObjectHandle& operator=(SceneObjectHandle&& other) noexcept;
    ~SceneObjectHandle();
    SceneObjectHandle(const SceneObjectHandle&) = delete;
    SceneObjectHandle& operator=(const SceneObjectHandle&) = delete;

    explicit operator bool() const { return hasScene_; }
    // The scene, or null for an empty handle or once the scene is gone.
    Scene* scene() const;
    SceneRenderableKey key() const { return key_; }
    // Scene::update with this handle's key, keeping the new key. Does
    // nothing on an empty handle.
    SceneRenderableKey update(SceneLayer layer, const glm::vec3& position, float radius, float range, bool dynamic);

private:
    void release();

    std::weak_ptr<Scene::Registry> registry_;
    SceneRenderableKey key_ = kNoSceneKey;
    bool hasScene_ = false;
};

} // namespace zk
