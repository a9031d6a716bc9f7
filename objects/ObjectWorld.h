#pragma once
// What world objects need of the world they live in, as an interface that
// the world implements (and tests replace): the user contexts, the lights,
// the view, the two hand-off queues to the frame, the object path and its
// textures, the device, the shared model data caches, the object factory
// and the server notices of bumps. Objects never hold the world itself;
// they reach it through StandardObjectServices.
//
// Threads: every operation may be called from the frame thread, the object
// path's loader threads and the main thread; the world protects its state.

#include <functional>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "foundation/TeleportLocation.h"
#include "objects/WeakObjectMap.h"

class CRWXData;
class ObjectPath;

namespace zk {
class TaskScheduler;
class UserContext;
} // namespace zk
namespace zk::engine {
class Camera;
class IRenderTaskQueue;
class Light;
class OBJRenderData;
class PerspectiveProjection;
class Texture;
} // namespace zk::engine
namespace zkaudio {
class IAudioDevice;
class SoundManager;
} // namespace zkaudio
class Physics;

namespace zkengine::terrain {
struct TerrainCell;
}
namespace zkdeviceinterface {
class Device;
class IMD5RenderData;
} // namespace zkdeviceinterface

namespace zkobjects {

class IObjectFactory;
class StandardObject;

// The world's three caches of shared model data, keyed by the local path
// of the downloaded archive. Made empty with the world.
struct ModelDataCaches {
    zk::util::WeakObjectMap<std::string, CRWXData> rwx;
    zk::util::WeakObjectMap<std::string, zk::engine::OBJRenderData> obj;
    zk::util::WeakObjectMap<std::string, zkdeviceinterface::IMD5RenderData> md5;
};

// A line of chat that an object says (the "say" command). The world shows
// it as object chat, with the object chat icon, whatever name it carries:
// an object cannot speak as a user or as the system.
struct ObjectChatLine {
    std::string name; // shown before the text when showName is set
    std::string text;
    int red = 0;
    int green = 0;
    int blue = 0;
    bool bold = false;
    bool italic = false;
    bool showName = false;
};

class IObjectWorld {
public:
    virtual ~IObjectWorld() = default;

    // Never null; made on first use; owned by the world.
    virtual zk::UserContext* getUserContext(int userId) = 0;
    // Under the world's lights mutex; the light stays the caller's.
    virtual void addLight(zk::engine::Light* light) = 0;
    virtual void removeLight(zk::engine::Light* light) = 0;
    // The avatar's yaw in degrees (plus 180 in the facing camera mode).
    virtual float getViewRotation() const = 0;
    // Runs the task on the frame thread at the start of a later simulation
    // step, in queue order; the world's destructor runs what is left.
    virtual void runOnRenderThread(std::function<void()>&& task) = 0;
    virtual void runOnAudioThread(std::function<void()>&& task) = 0;
    // The queue behind runOnRenderThread, for the data and textures that
    // release device objects by themselves (null: release where dropped).
    virtual std::shared_ptr<zk::engine::IRenderTaskQueue> renderTaskQueue() = 0;
    virtual ObjectPath* getObjectPath() const = 0;
    // The world's texture cache: relative names lie under the object path's
    // "textures/", others are full URLs. Never null.
    virtual std::shared_ptr<zk::engine::Texture> getTexture(const std::string& name, bool objectPathTexture,
                                                            bool sRGB) = 0;
    virtual zkdeviceinterface::Device* getGraphicsDevice() const = 0;
    virtual ModelDataCaches& modelDataCaches() = 0;
    virtual IObjectFactory* getObjectFactory() = 0;
    // Tells the world server that the local user began or ended touching
    // the object with that server id.
    virtual void sendObjectBump(int objectId, bool begin) = 0;
    // Tells the world server that the local user clicked the avatar of that
    // session at the point (world coordinates). A world without a server
    // connection ignores it.
    virtual void sendAvatarClick(int /*sessionId*/, const glm::vec3& /*hitPoint*/) {}
    // The collision world of the local avatar; null for a world without
    // one (bodies are then made but not registered).
    virtual Physics* getPhysics() { return nullptr; }

    // Like getTexture with sRGB, fetched again every `seconds`.
    virtual std::shared_ptr<zk::engine::Texture> getUpdatingTexture(const std::string& name, unsigned int seconds,
                                                                    bool objectPathTexture) = 0;
    virtual zk::TaskScheduler* getTaskScheduler() const = 0;
    // Null while sound is off or no device could be opened.
    virtual zkaudio::IAudioDevice* getAudioDevice() const = 0;
    // The user's own avatar object (may be empty).
    virtual std::shared_ptr<StandardObject> getAvatarObject() const = 0;

    // The view and the camera: frame thread (the services hand calls from
    // other threads over through the render-task queue).
    // The avatar's eye position (its body position plus the eye height).
    virtual glm::dvec3 getViewPosition() const = 0;
    virtual void setViewYaw(float degrees) = 0;
    // Moves the avatar's feet to position at once (the physics' warp). A
    // missing altitude makes position's height the least: ground standing
    // higher there (the terrain, or what stands on it) takes the feet.
    virtual void warpAvatar(const glm::vec3& position, zk::Altitude altitude = zk::Altitude::Given) = 0;
    // 0 first person, 1 behind the avatar, 2 facing it, 3 custom camera.
    virtual void setCameraMode(int mode) = 0;
    // Deletes the previous custom camera when the world owned it, keeps
    // this one (owned or not) and switches to the custom camera.
    virtual void setCustomCamera(zk::engine::Camera* camera, bool owned) = 0;
    virtual zk::engine::PerspectiveProjection* getDefaultProjection() = 0;
    virtual zk::engine::PerspectiveProjection* getCustomProjection() = 0;

    // --- what action commands hand to the session and the desktop --------
    // Any thread ("say" also runs in "create" triggers on loader threads).
    virtual void addObjectChat(const ObjectChatLine& /*line*/) {}
    // Main thread: an address the user's own click on an object asks the
    // desktop's browser to open (see commands/UrlLauncher.h).
    virtual void openUrl(const std::string& /*url*/) {}
    // Any thread: an address no click of the user's asked for, offered in
    // the chat as a link the user may follow.
    virtual void showUrl(const std::string& /*url*/) {}
    // Main thread: records the current place in the teleport history.
    virtual void addTeleportHistory() {}
    // Main thread: goes to another world, or a place in it, at the
    // session's next update (a later request replaces a pending one).
    virtual void deferredTeleport(const zk::TeleportLocation& /*location*/) {}

    // --- what world content objects need (sounds, emitters, terrain) -------
    // Frame thread: the world's shared sounds (null: none; sounds with a
    // channel then play on their own).
    virtual zkaudio::SoundManager* getSoundManager() { return nullptr; }
    // Frame thread: the view's backward axis (+z turned by the view
    // rotation), its up axis (+y turned), and the world's ambient light
    // colour, by which particle emitters turn their panels and tint.
    virtual glm::vec3 getViewBackAxis() const { return glm::vec3(0.0f, 0.0f, 1.0f); }
    virtual glm::vec3 getViewUpAxis() const { return glm::vec3(0.0f, 1.0f, 0.0f); }
    virtual glm::vec3 getAmbientLight() const { return glm::vec3(1.0f); }
    // The world's name as the server gives it (the terrain cache folder).
    virtual std::string getWorldName() const { return std::string(); }
    // Frame thread: asks the world server for the nodes of a terrain tile
    // newer than the 16 revisions given (index nodeX + 4 nodeZ); they come
    // back as terrain node events. Without a connection nothing is sent.
    virtual void queryTerrainTile(int /*tileX*/, int /*tileZ*/, const int* /*revisions16*/) {}
    // Main thread: sends one edited node of 8 x 8 cells (rows of 8) to the
    // world server, which echoes it back with its new revision.
    virtual void sendTerrainNode(int /*tileX*/, int /*tileZ*/, int /*nodeX*/, int /*nodeZ*/,
                                 const zkengine::terrain::TerrainCell* /*cells64*/)
    {
    }
};

} // namespace zkobjects
