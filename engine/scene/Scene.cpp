/*
 * Keeps weak references to world objects in slot arrays, a static and a dynamic one per layer, and
 * each frame turns the entries in view into sorted lists of shared references. Registrations
 * change through Scene or through a handle, and both paths end in the same Registry methods under
 * its mutex. prepare rebuilds the lists; renderLayer, getPreparedObjects and prepared then read
 * them without the lock, so prepare has to run first in a frame. The scene holds the lasting
 * shared reference to the Registry, while a handle takes one only for the length of a call.
 */
#include "engine/scene/Scene.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace zk {

namespace {

// The last slot, 2^28 - 1, still fits when makeSceneKey shifts it left by 4; slot 2^28 would lose
// its top bit and come out as slot 0.
constexpr std::uint32_t kMaxSlots = 1u << 28; // the key's 28 slot bits

// Three key bits can hold layers 5 to 7, which have no container, so a layer taken from a key
// needs this test as much as a caller's does.
bool validLayer(int layer)
{
    return layer >= 0 && layer < kSceneLayerCount;
}

} // namespace

// Everything that add, update and remove touch, under one lock. Handles
// hold it weakly, so that a registration ended after the scene (an object
// kept alive by another thread past the world) touches nothing freed.
struct Scene::Registry {
    ZKMutex mutex;
    Container containers[kSceneLayerCount][2]; // static, dynamic
    // Atomic because SceneObjectHandle::scene reads it without taking the mutex.
    std::atomic<Scene*> owner{nullptr};

    // Indexes without a check: the key's layer must already have passed validLayer.
    Container& container(SceneRenderableKey key)
    {
        return containers[sceneKeyLayer(key)][sceneKeyDynamic(key) ? 1 : 0];
    }
    bool names(SceneRenderableKey key)
    {
        // The layer test comes first, since container() would index past the array for
        // kNoSceneKey, whose layer is 7.
        return validLayer(sceneKeyLayer(key)) && container(key).occupied(sceneKeySlot(key));
    }
    SceneRenderableKey add(SceneLayer layer, std::weak_ptr<SceneObject> object, const SceneRenderable& record,
                           bool dynamic)
    {
        const std::uint32_t slot = containers[layer][dynamic ? 1 : 0].add(record, std::move(object));
        // Slot 5 of the dynamic container in layer 2 gives 5 * 16 + 8 + 2 = 90.
        return makeSceneKey(layer, dynamic, slot);
    }
    // The rest: lock held.
    void remove(SceneRenderableKey key)
    {
        // A key whose slot is already free is skipped, so the count never drops twice for one
        // entry. Only a weak reference is discarded here, which cannot destroy the object under
        // the lock.
        if (names(key))
            container(key).remove(sceneKeySlot(key));
    }
    SceneRenderableKey update(SceneRenderableKey key, SceneLayer layer, const SceneRenderable& record, bool dynamic)
    {
        if (!validLayer(layer) || !names(key))
            return key;
        if (sceneKeyLayer(key) == layer && sceneKeyDynamic(key) == dynamic) {
            // The new record must carry a nonzero occupied, as Scene and the handle pass it, or
            // the slot would read as free. The object reference beside it stays as it is.
            container(key).slots()[sceneKeySlot(key)] = record;
            return key;
        }
        // A move frees the old slot and carries the object reference over, so the caller need not
        // supply it again. Key 90 moved to static slot 0 of layer 3 becomes key 3.
        std::weak_ptr<SceneObject> object = container(key).remove(sceneKeySlot(key));
        return add(layer, std::move(object), record, dynamic);
    }
};

// --- container --------------------------------------------------------------------

std::uint32_t Scene::Container::add(const SceneRenderable& record, std::weak_ptr<SceneObject> object)
{
    // The search can start at the hint because no slot below it is free. With slots 0, 1 and 3
    // taken and the hint at 2, this add takes slot 2 and sets the hint to 3; the next one steps
    // over 3 and appends slot 4.
    std::uint32_t slot = firstFree_;
    while (slot < slots_.size() && slots_[slot])
        ++slot;
    if (slot == slots_.size()) {
        // Tested before either vector grows, so a full container is left unchanged by the throw.
        if (slot >= kMaxSlots)
            throw std::length_error("scene layer is full");
        slots_.push_back(record);
        objects_.push_back(std::move(object));
    } else {
        slots_[slot] = record;
        objects_[slot] = std::move(object);
    }
    slots_[slot].occupied = 1;
    firstFree_ = slot + 1;
    ++count_;
    return slot;
}

// The slot must be occupied; callers check that with names() first.
std::weak_ptr<SceneObject> Scene::Container::remove(std::uint32_t slot)
{
    std::weak_ptr<SceneObject> object = std::move(objects_[slot]);
    objects_[slot].reset();
    // The slot is blanked and not erased, so the other entries keep their indices and their keys
    // stay valid.
    slots_[slot] = SceneRenderable();
    --count_;
    // Lowering the hint keeps the rule that every slot below it is occupied.
    firstFree_ = std::min(firstFree_, slot);
    return object;
}

// --- scene --------------------------------------------------------------------------

Scene::Scene() : registry_(std::make_shared<Registry>())
{
    registry_->owner.store(this);
}

Scene::~Scene()
{
    registry_->owner.store(nullptr);
}

SceneRenderableKey Scene::add(SceneLayer layer, std::weak_ptr<SceneObject> object, const glm::vec3& position,
                              float radius, float range, bool dynamic)
{
    if (!validLayer(layer))
        return kNoSceneKey;
    ZKMutex::Lock lock(registry_->mutex);
    return registry_->add(layer, std::move(object), SceneRenderable{position, radius, range, 1}, dynamic);
}

SceneRenderableKey Scene::update(SceneRenderableKey key, SceneLayer layer, const glm::vec3& position, float radius,
                                 float range, bool dynamic)
{
    ZKMutex::Lock lock(registry_->mutex);
    return registry_->update(key, layer, SceneRenderable{position, radius, range, 1}, dynamic);
}

void Scene::remove(SceneRenderableKey key)
{
    ZKMutex::Lock lock(registry_->mutex);
    registry_->remove(key);
}

// Counts entries until they are removed, including those whose object has already expired.
std::uint32_t Scene::registrationCount(SceneLayer layer, bool dynamic) const
{
    if (!validLayer(layer))
        return 0;
    ZKMutex::Lock lock(registry_->mutex);
    return registry_->containers[layer][dynamic ? 1 : 0].count();
}

void Scene::prepare(const glm::vec3& camera, float viewDistance, const zkmath::Frustum& frustum, bool buildMode)
{
    // Last frame's references go first, outside the lock: an object that
    // only they held is destroyed here, and its handle takes the lock to
    // remove its entry. Kept, they would hold such an object alive for good.
    for (auto& list : prepared_)
        list.clear();

    // Distances stay squared to save a square root. With a view distance of 100 the limit is
    // 10000, and an object 60 and 80 units away along two axes has exactly 10000 and is dropped.
    const float limit = viewDistance * viewDistance;
    auto distanceSq = [&camera](const glm::vec3& position) {
        const float dx = position.x - camera.x;
        const float dy = position.y - camera.y;
        const float dz = position.z - camera.z;
        return dx * dx + dy * dy + dz * dz;
    };
    // All comparisons strict; a NaN distance, radius or range is never kept.
    auto visible = [&](const SceneRenderable& record, float d) {
        // Build mode lifts only the entry's own range, not the view distance. Both distances are
        // measured to the centre; the radius counts only in the frustum test, which runs last.
        return limit > d && (buildMode || record.range > d) &&
               frustum.isSphereInFrustum(record.position, record.radius);
    };

    {
        ZKMutex::Lock lock(registry_->mutex);
        for (int layer = 0; layer < kSceneLayerCount; ++layer) {
            std::vector<PreparedObject>& out = prepared_[layer];

            Container& statics = registry_->containers[layer][0];
            const std::vector<SceneRenderable>& slots = statics.slots();
            for (std::size_t i = 0; i < slots.size(); ++i) {
                const SceneRenderable& record = slots[i];
                if (!record)
                    continue;
                const float d = distanceSq(record.position);
                if (!visible(record, d))
                    continue;
                // Null while another thread destroys the object: its handle
                // is waiting for this lock to remove the entry.
                if (std::shared_ptr<SceneObject> object = statics.objects()[i].lock())
                    out.push_back(PreparedObject{std::move(object), d});
            }

            Container& dynamics = registry_->containers[layer][1];
            std::vector<SceneRenderable>& dynamicSlots = dynamics.slots();
            for (std::size_t i = 0; i < dynamicSlots.size(); ++i) {
                SceneRenderable& record = dynamicSlots[i];
                if (!record)
                    continue;
                // A dynamic object has to be held before the culling test, because its position
                // comes from the object itself. Static entries are tested first and locked only if
                // kept.
                std::shared_ptr<SceneObject> object = dynamics.objects()[i].lock();
                if (!object)
                    continue;
                // Runs for live dynamic entries out of view too, so they go on advancing and can
                // come back into view.
                record.position = object->update();
                const float d = distanceSq(record.position);
                if (visible(record, d))
                    out.push_back(PreparedObject{std::move(object), d});
                else
                    culledDynamic_.push_back(std::move(object));
            }
        }
    }

    // Opaque layers near to far: a renderer that tests depth before
    // shading (every one here, llvmpipe included) then shades few of the
    // pixels that nearer objects hide. Stable, so objects equally far keep
    // the registration order and the frame stays the same from run to run.
    for (int layer = SCENE_LAYER_OPAQUE_1; layer < SCENE_LAYER_TRANSPARENT_1; ++layer) {
        // The lists arrive in slot order, statics before dynamics. NaN distances were culled
        // above, so the comparison is a valid ordering for the sort.
        std::stable_sort(prepared_[layer].begin(), prepared_[layer].end(),
                         [](const PreparedObject& a, const PreparedObject& b) { return a.distanceSq < b.distanceSq; });
    }
    for (int layer = SCENE_LAYER_TRANSPARENT_1; layer < kSceneLayerCount; ++layer) {
        std::sort(prepared_[layer].begin(), prepared_[layer].end(),
                  [](const PreparedObject& a, const PreparedObject& b) { return a.distanceSq > b.distanceSq; });
    }

    // Outside the lock: these may be the last references.
    culledDynamic_.clear();
}

void Scene::renderLayer(SceneLayer layer, bool designMode)
{
    if (!validLayer(layer))
        return;
    // The list is separate from the containers, so an object may add or remove registrations while
    // it draws; one removed since prepare is still drawn this frame.
    for (const PreparedObject& entry : prepared_[layer]) {
        if (designMode)
            entry.object->renderDesignMode();
        else
            entry.object->render();
    }
}

void Scene::getPreparedObjects(std::vector<std::shared_ptr<SceneObject>>& out) const
{
    std::size_t total = out.size();
    for (const auto& list : prepared_)
        total += list.size();
    out.reserve(total);
    for (const auto& list : prepared_)
        for (const PreparedObject& entry : list)
            out.push_back(entry.object);
}

const std::vector<Scene::PreparedObject>& Scene::prepared(SceneLayer layer) const
{
    // Gives an invalid layer an empty list that outlives the call, since a reference is returned.
    static const std::vector<PreparedObject> none;
    return validLayer(layer) ? prepared_[layer] : none;
}

// --- handle -------------------------------------------------------------------------

SceneObjectHandle::SceneObjectHandle(Scene* scene, SceneRenderableKey key)
    : registry_(scene ? scene->registry_ : nullptr), key_(key), hasScene_(scene != nullptr)
{
}

SceneObjectHandle::SceneObjectHandle(SceneObjectHandle&& other) noexcept
    : registry_(std::move(other.registry_)), key_(other.key_), hasScene_(other.hasScene_)
{
    // The key and the flag are plain copies, so without this reset the source would still report a
    // registration.
    other.registry_.reset();
    other.key_ = kNoSceneKey;
    other.hasScene_ = false;
}

SceneObjectHandle& SceneObjectHandle::operator=(SceneObjectHandle&& other) noexcept
{
    // Without this test a self-move would release the registration it is meant to keep.
    if (this == &other)
        return *this;
    release();
    registry_ = std::move(other.registry_);
    key_ = other.key_;
    hasScene_ = other.hasScene_;
    other.registry_.reset();
    other.key_ = kNoSceneKey;
    other.hasScene_ = false;
    return *this;
}

SceneObjectHandle::~SceneObjectHandle()
{
    release();
}

void SceneObjectHandle::release()
{
    if (!hasScene_)
        return;
    // Null once the scene is gone. Otherwise this reference outlives the lock in the block below,
    // so the mutex is unlocked before the registry can be freed.
    if (std::shared_ptr<Scene::Registry> registry = registry_.lock()) {
        ZKMutex::Lock lock(registry->mutex);
        registry->remove(key_);
    }
    registry_.reset();
    key_ = kNoSceneKey;
    hasScene_ = false;
}

// Returns a plain pointer that does not keep the scene alive.
Scene* SceneObjectHandle::scene() const
{
    std::shared_ptr<Scene::Registry> registry = registry_.lock();
    return registry ? registry->owner.load() : nullptr;
}

SceneRenderableKey SceneObjectHandle::update(SceneLayer layer, const glm::vec3& position, float radius, float range,
                                             bool dynamic)
{
    if (!hasScene_)
        return key_;
    if (std::shared_ptr<Scene::Registry> registry = registry_.lock()) {
        ZKMutex::Lock lock(registry->mutex);
        // A move to another layer or kind changes the key, and release needs the new one to find
        // the entry. Once the scene is gone the old key is returned unchanged.
        key_ = registry->update(key_, layer, Scene::SceneRenderable{position, radius, range, 1}, dynamic);
    }
    return key_;
}

} // namespace zk
