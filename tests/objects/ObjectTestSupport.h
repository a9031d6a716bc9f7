/*
 * Gives object code a world to run against without a real scene or avatar. FakeWorld is both the
 * world and the object factory of the services it owns, so objects made through it report back to
 * the same instance. Render tasks wait in the queue until runRenderTasks(), while audio tasks run
 * at once. Lights and their events have their own mutex, apart from the one for contexts, texture
 * requests and bumps; the view and camera fields have none. RecordingMesh and the archive helpers
 * supply the model side.
 */
#pragma once
// Test doubles for the objects library: a world that records what objects
// ask of it (lights, bumps, textures) and keeps a real render-task queue,
// a mesh that records the action commands and setters it receives, and a
// zip writer for model archives built in the tests.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "engine/camera/Camera.h"
#include "engine/mesh/Mesh.h"
#include "objectpath/textures/RenderTaskQueue.h"
#include "objects/BaseObject.h"
#include "objects/ObjectWorld.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"

namespace objects_test {

class FakeWorld : public zkobjects::IObjectWorld, public zkobjects::IObjectFactory {
public:
    explicit FakeWorld(zkdeviceinterface::Device* device = nullptr)
        : device_(device), queue_(std::make_shared<zk::engine::RenderTaskQueue>()),
          services_(std::make_unique<zkobjects::StandardObjectServices>(this))
    {
    }
    // The services go first, so that anything they queue while shutting down is still run by the
    // drain that follows. Both steps happen while the other members exist, which tasks calling
    // back into the world rely on.
    ~FakeWorld() override
    {
        services_.reset();
        queue_->runPending();
    }

    zkobjects::StandardObjectServices* services() { return services_.get(); }
    // Destroys the services as the world's destructor would.
    void destroyServices() { services_.reset(); }
    // The reference is valid only as long as something owns the queue; code that may outlive the
    // world takes the shared pointer from renderTaskQueue() instead.
    zk::engine::RenderTaskQueue& queue() { return *queue_; }
    size_t runRenderTasks() { return queue_->runPending(); }
    void setObjectPath(ObjectPath* path) { objectPath_ = path; }
    void setViewRotation(float degrees) { viewRotation_ = degrees; }

    std::shared_ptr<zkobjects::StandardObject> makeStandardObject()
    {
        // The cast is unchecked. It holds only while type 0 is OBJECT_TYPE_STANDARD, since other
        // types come back as a plain BaseObject.
        return std::static_pointer_cast<zkobjects::StandardObject>(createObjectForType(0));
    }

    // --- IObjectFactory ---
    std::shared_ptr<zkobjects::BaseObject> createObjectForType(int type) override
    {
        // Objects receive a raw services pointer, which is null for objects created after
        // destroyServices().
        if (type == zkobjects::OBJECT_TYPE_STANDARD)
            return std::make_shared<zkobjects::StandardObject>(services_.get());
        return std::make_shared<zkobjects::BaseObject>(services_.get());
    }

    // --- IObjectWorld ---
    zk::UserContext* getUserContext(int userId) override
    {
        std::lock_guard lock(mutex_);
        // The first request for a user inserts an empty slot, filled just below. Entries are never
        // erased, so the returned raw pointer stays good for the life of the world.
        auto& context = contexts_[userId];
        if (!context)
            context = std::make_unique<zk::UserContext>();
        return context.get();
    }
    void addLight(zk::engine::Light* light) override
    {
        std::lock_guard lock(lightsMutex_);
        // The pointer is not owned, and a light added twice is listed twice.
        lights_.push_back(light);
        lightEvents_.push_back("add");
    }
    void removeLight(zk::engine::Light* light) override
    {
        std::lock_guard lock(lightsMutex_);
        for (auto it = lights_.begin(); it != lights_.end(); ++it) {
            if (*it == light) {
                lights_.erase(it);
                // Erasing invalidates the iterator, so the loop has to stop here. It also means
                // one call removes one entry, even when the light is listed twice.
                break;
            }
        }
        // Logged whether or not the light was found, so the events count calls rather than
        // successful removals.
        lightEvents_.push_back("remove");
    }
    float getViewRotation() const override { return viewRotation_; }
    void runOnRenderThread(std::function<void()>&& task) override { queue_->runOnRenderThread(std::move(task)); }
    // Runs on the caller's thread before returning, so there is no audio queue to drain.
    void runOnAudioThread(std::function<void()>&& task) override { task(); }
    std::shared_ptr<zk::engine::IRenderTaskQueue> renderTaskQueue() override { return queue_; }
    ObjectPath* getObjectPath() const override { return objectPath_; }
    std::shared_ptr<zk::engine::Texture> getTexture(const std::string& name, bool objectPathTexture, bool sRGB) override
    {
        std::lock_guard lock(mutex_);
        // Name "wood" with true and false is logged as "wood path linear". Each request returns a
        // new texture, so equal names do not give equal pointers.
        textureRequests_.push_back(name + (objectPathTexture ? " path" : " url") + (sRGB ? " srgb" : " linear"));
        return std::make_shared<zk::engine::Texture>();
    }
    zkdeviceinterface::Device* getGraphicsDevice() const override { return device_; }
    zkobjects::ModelDataCaches& modelDataCaches() override { return caches_; }
    zkobjects::IObjectFactory* getObjectFactory() override { return this; }
    std::shared_ptr<zk::engine::Texture> getUpdatingTexture(const std::string& name, unsigned int seconds,
                                                            bool objectPathTexture) override
    {
        // Name "sky" with 5 seconds and an object path texture is logged as "sky every 5 path
        // srgb". No lock is taken here because getTexture() takes mutex_, which is not recursive.
        return getTexture(name + " every " + std::to_string(seconds), objectPathTexture, true);
    }
    zk::TaskScheduler* getTaskScheduler() const override { return nullptr; }
    zkaudio::IAudioDevice* getAudioDevice() const override { return nullptr; }
    std::shared_ptr<zkobjects::StandardObject> getAvatarObject() const override { return nullptr; }
    glm::dvec3 getViewPosition() const override { return viewPosition; }
    void setViewYaw(float degrees) override { viewYaw = degrees; }
    void warpAvatar(const glm::vec3& position, zk::Altitude altitude) override
    {
        warpedTo = position;
        warpedAltitude = altitude;
    }
    void setCameraMode(int mode) override { cameraMode = mode; }
    void setCustomCamera(zk::engine::Camera* camera, bool owned) override
    {
        customCamera.reset();
        // Only an owned camera is kept. With owned false the pointer is dropped and customCamera
        // ends up null, yet the mode still becomes 3.
        if (owned)
            customCamera.reset(camera);
        cameraMode = 3;
    }
    zk::engine::PerspectiveProjection* getDefaultProjection() override { return nullptr; }
    zk::engine::PerspectiveProjection* getCustomProjection() override { return nullptr; }

    // The view and camera as the services left them.
    glm::dvec3 viewPosition{0.0};
    float viewYaw = 0.0f;
    // Starts away from the origin so that a warp to 0, 0, 0 can be told from no warp.
    glm::vec3 warpedTo{-1.0f};
    zk::Altitude warpedAltitude = zk::Altitude::Given;
    int cameraMode = 0;
    std::unique_ptr<zk::engine::Camera> customCamera;
    void sendObjectBump(int objectId, bool begin) override
    {
        std::lock_guard lock(mutex_);
        bumps_.emplace_back(objectId, begin);
    }

    // --- what tests read ---
    std::vector<std::string> textureRequests()
    {
        // Returns a copy made under the lock, so a test can walk it while other threads add
        // requests.
        std::lock_guard lock(mutex_);
        return textureRequests_;
    }
    std::vector<std::pair<int, bool>> bumps()
    {
        std::lock_guard lock(mutex_);
        return bumps_;
    }
    std::vector<zk::engine::Light*> lights()
    {
        std::lock_guard lock(lightsMutex_);
        return lights_;
    }
    std::vector<std::string> lightEvents()
    {
        std::lock_guard lock(lightsMutex_);
        return lightEvents_;
    }
    // Held while a frame updates its lights (tests of the lock order).
    std::mutex& lightsMutex() { return lightsMutex_; }

private:
    zkdeviceinterface::Device* device_;
    std::shared_ptr<zk::engine::RenderTaskQueue> queue_;
    zkobjects::ModelDataCaches caches_;
    ObjectPath* objectPath_ = nullptr;
    float viewRotation_ = 0.0f;
    std::mutex mutex_;
    std::map<int, std::unique_ptr<zk::UserContext>> contexts_;
    std::vector<std::string> textureRequests_;
    std::vector<std::pair<int, bool>> bumps_;
    // Not recursive: a thread holding it through lightsMutex() must not call addLight(),
    // removeLight(), lights() or lightEvents().
    std::mutex lightsMutex_;
    std::vector<zk::engine::Light*> lights_;
    std::vector<std::string> lightEvents_;
    // Declared last, so it is built after the members above and its constructor can be given a
    // world whose queue and caches exist.
    std::unique_ptr<zkobjects::StandardObjectServices> services_;
};

// A mesh that records what objects and the interpreter ask of it. Vertices
// use the 8-float layout (position, normal, u, v); triangles are listed or
// indexed.
class RecordingMesh : public CMesh {
public:
    // Held by shared pointer so a test can keep it and read the calls and the destroyed count
    // after the mesh is gone.
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> calls;
        int destroyed = 0;
    };

    // The default argument is evaluated per call, giving each mesh its own log. Passing one Shared
    // to several meshes merges their calls and counts.
    explicit RecordingMesh(std::shared_ptr<Shared> shared = std::make_shared<Shared>()) : shared_(std::move(shared))
    {
        boundingRadius_ = 2.0f;
    }
    ~RecordingMesh() override
    {
        std::lock_guard lock(shared_->mutex);
        ++shared_->destroyed;
    }

    void render() override { record("render"); }
    void renderDesignMode() override { record("renderDesignMode"); }
    bool isTriangleMesh() const override { return !vertices.empty(); }
    // Eight floats make a vertex, so 24 floats count as 3.
    unsigned int getVertexCount() const override { return static_cast<unsigned int>(vertices.size() / 8); }
    const float* getVertices(int& stride) const override
    {
        // The stride is in bytes: 8 floats of 4 bytes. The returned pointer goes stale when
        // addVertex() makes the vector grow.
        stride = 32;
        return vertices.empty() ? nullptr : vertices.data();
    }
    unsigned int getIndexCount() const override { return static_cast<unsigned int>(indices.size()); }
    // Null tells the caller that the triangles are listed, not indexed.
    const std::uint16_t* getIndices() const override { return indices.empty() ? nullptr : indices.data(); }
    bool meshCommand(const std::string& command, const std::string& arguments) override
    {
        // Command "play" with arguments "walk" is logged as "meshCommand play|walk".
        record("meshCommand " + command + "|" + arguments);
        return true;
    }
    bool isFacer() const override { return facer; }
    bool hasTransparentParts() const override { return transparent; }
    unsigned int getGroupCount() const override { return static_cast<unsigned int>(textures.size()); }
    TexturePtr getTexture(unsigned int group) const override
    {
        return group < textures.size() ? textures[group] : nullptr;
    }

    void addVertex(float x, float y, float z, float u, float v)
    {
        // The normal is fixed at 0, 0, 1; the caller picks only position and texture coordinates.
        vertices.insert(vertices.end(), {x, y, z, 0.0f, 0.0f, 1.0f, u, v});
    }

    std::vector<float> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<TexturePtr> textures;
    bool facer = false;
    bool transparent = false;

private:
    void record(const std::string& call)
    {
        std::lock_guard lock(shared_->mutex);
        shared_->calls.push_back(call);
    }

    std::shared_ptr<Shared> shared_;
};

// Writes a zip archive; entries in the order given (a name ending in "/" is
// a folder entry).
inline bool writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Starts a new archive, replacing a file already at that path.
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const auto& [name, content] : entries) {
        zip_fileinfo info{};
        // After the first failure ok stays false and the remaining calls are skipped, but the loop
        // still runs out so that the archive gets closed.
        ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose() stands before ok so that it runs after a failure too; the other way round, the
    // handle would leak.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// One textured quad as two triangles, with tag 200 on the second.
inline const char* kQuadRwx = R"(modelbegin
clumpbegin
texture wood
vertex 0 0 0 uv 0 0
vertex 1 0 0 uv 1 0
vertex 1 1 0 uv 1 1
vertex 0 1 0 uv 0 1
triangle 1 2 3
triangle 1 3 4 tag 200
clumpend
modelend
)";

} // namespace objects_test
