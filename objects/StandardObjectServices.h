#pragma once
// The one object of a world through which every world object and action
// command reaches the world: user contexts, lights, the view yaw, the object
// path and textures, the device, the shared model caches, the object
// factory, the action interpreter, and the deferred release of meshes on
// the frame thread. Most operations forward one call to the world.
//
// Threads: any (frame, loader and main threads); the services hold no lock
// of their own and forward to facilities that protect themselves. The
// services live exactly as long as their world; objects that may outlive
// it check lifetime() before reaching it.
//
// StandardObjectServices.cpp holds the forwarding; StandardObjectServicesMeshes.cpp
// the making of meshes from downloaded model archives (createMeshFromFile).

#include <functional>
#include <memory>
#include <string>

#include "engine/mesh/Mesh.h"
#include "objects/ObjectWorld.h"
#include "objects/WebPageBudget.h"

class CSignTexture;

namespace zk::engine {
class WebTexture;
}

namespace zk::texture {
struct SignDescription;
}

namespace zkobjects {

class ActionInterpreter;
class LabelPlates;
class LabelRasteriser;
class StandardObject;
struct EventOrigin;

class StandardObjectServices {
public:
    // Textures of models: name, sRGB; an empty name gives none.
    using TextureLoader = std::function<std::shared_ptr<zk::engine::Texture>(zkdeviceinterface::Device* device,
                                                                             const std::string& name, bool sRGB)>;

    explicit StandardObjectServices(IObjectWorld* world);
    ~StandardObjectServices();
    StandardObjectServices(const StandardObjectServices&) = delete;
    StandardObjectServices& operator=(const StandardObjectServices&) = delete;

    IObjectWorld* world() const { return world_; }
    ActionInterpreter& actionInterpreter() { return *interpreter_; }
    // Runs the statements of `trigger` in the object's action text for an
    // event from `origin`, with the owner's named objects and tags. True
    // when the text has an "activate" statement with at least one command.
    bool runObjectAction(std::shared_ptr<StandardObject> object, int ownerId, const std::string& action,
                         const std::string& trigger, const EventOrigin& origin);
    // Expires when the services are destroyed.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

    // The mesh is destroyed in a later simulation step on the frame thread,
    // never on the calling thread. Null does nothing.
    void deleteMeshOnRenderThread(std::unique_ptr<CMesh> mesh);
    void runOnRenderThread(std::function<void()>&& task) { world_->runOnRenderThread(std::move(task)); }
    void runOnAudioThread(std::function<void()>&& task) { world_->runOnAudioThread(std::move(task)); }
    // The view yaw in radians (single precision).
    float getViewRotation() const;
    IObjectFactory* getObjectFactory() const { return world_ ? world_->getObjectFactory() : nullptr; }

    zk::UserContext* getUserContext(int userId) { return world_->getUserContext(userId); }
    void addLight(zk::engine::Light* light) { world_->addLight(light); }
    void removeLight(zk::engine::Light* light) { world_->removeLight(light); }
    ObjectPath* getObjectPath() const { return world_->getObjectPath(); }
    zkdeviceinterface::Device* getGraphicsDevice() const { return world_->getGraphicsDevice(); }
    std::shared_ptr<zk::engine::Texture> getTexture(const std::string& name, bool objectPathTexture, bool sRGB)
    {
        return world_->getTexture(name, objectPathTexture, sRGB);
    }
    void sendObjectBump(int objectId, bool begin) { world_->sendObjectBump(objectId, begin); }
    void sendAvatarClick(int sessionId, const glm::vec3& hitPoint) { world_->sendAvatarClick(sessionId, hitPoint); }
    std::shared_ptr<zk::engine::Texture> getUpdatingTexture(const std::string& name, unsigned int seconds,
                                                            bool objectPathTexture)
    {
        return world_->getUpdatingTexture(name, seconds, objectPathTexture);
    }
    zk::TaskScheduler* getTaskScheduler() const { return world_->getTaskScheduler(); }
    zkaudio::IAudioDevice* getAudioDevice() const { return world_->getAudioDevice(); }
    std::shared_ptr<StandardObject> getAvatarObject() const { return world_->getAvatarObject(); }
    zk::engine::PerspectiveProjection* getDefaultProjection() { return world_->getDefaultProjection(); }
    zk::engine::PerspectiveProjection* getCustomProjection() { return world_->getCustomProjection(); }

    // Main thread (teleport and warp): moves the local avatar. relative: the
    // position is an offset from the avatar's feet; yaw in degrees. Without
    // an altitude the feet go on the ground there when it stands higher.
    void moveTo(const glm::vec3& position, float yaw, bool relative, zk::Altitude altitude = zk::Altitude::Given);
    // Any thread: the camera changes reach the frame thread through the
    // render-task queue, since actions also run on loader threads while the
    // frame draws with the current camera.
    void setCameraMode(int mode);
    void setCustomCamera(std::unique_ptr<zk::engine::Camera> camera);
    void setCustomCamera(zk::engine::Camera* camera); // not owned
    // A new web page texture, returned at once, for a surface at `position`;
    // its browser is made on the frame thread once the world's page budget
    // lets it open (never, when the texture is dropped before).
    std::shared_ptr<zk::engine::WebTexture> createWebTexture(const std::string& url, int width, int height,
                                                             bool keyboardFocus, bool muted,
                                                             const glm::dvec3& position);
    // The world's live pages; its update() runs in every frame.
    WebPageBudget& webPages() { return webPages_; }
    // Where the world's avatar labels are drawn into textures; stopped when
    // the services go (held weakly by labels that may outlive them).
    const std::shared_ptr<LabelRasteriser>& labelRasteriser() const { return labelRasteriser_; }
    // Frame thread: the plates the avatars' label blocks stand on, made for
    // the world's device on first use; null without a device.
    LabelPlates* labelPlates();
    // The cached sign texture, loaded on the frame thread when the device
    // cannot upload from other threads (on every call).
    std::shared_ptr<CSignTexture> getSignTexture(const zk::texture::SignDescription& description);
    Physics* getPhysics() const { return world_ ? world_->getPhysics() : nullptr; }

    // --- model loading (loader threads) ---------------------------------
    // A new mesh from the downloaded archive at path, or null; modelEnding
    // is the lower-case ending of the object's model name.
    std::unique_ptr<CMesh> createMeshFromFile(const std::string& path, const std::string& modelEnding);
    // Dispatcher thread: live shared model data exists for the archive, so
    // the download may complete without looking at the disk.
    bool inMemoryCacheExistsForPath(const std::string& path) const;
    // The texture requests of model meshes: a name without '.' gets ".jpg";
    // textures come from the object path's "textures/".
    const TextureLoader& textureLoader() const { return textureLoader_; }

private:
    IObjectWorld* world_;
    std::shared_ptr<const void> lifetime_;
    TextureLoader textureLoader_;
    std::unique_ptr<ActionInterpreter> interpreter_;
    WebPageBudget webPages_;
    std::shared_ptr<LabelRasteriser> labelRasteriser_;
    std::unique_ptr<LabelPlates> labelPlates_;
};

} // namespace zkobjects
