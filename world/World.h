#pragma once
// The client session of one world: everything that exists while the user
// is inside one world and goes when the user enters another. It owns the
// object path with its texture cache, the scene and the object store, the
// physics of the local avatar, the cameras and projections, the lights, the
// sky or skybox, the world settings from the server and their listeners,
// the two task queues that carry work into the frame, and the frame loop.
// Its frame goes through the scene renderer, to which it adds what is its
// own (ground, terrain, sky, avatars, build tools, 2D); it is the object
// factory of world objects and the world that objects live in.
//
// Exactly one World exists at a time; the universe session makes it, calls
// reset and setName, and destroys it before the next world is entered.
//
// Threads: the main thread (the GLib loop) runs construction, reset,
// destruction, every network event, the timers, input and every frame
// (render). Other threads (the object path's loader threads, objects) reach
// the world only through runOnRenderThread (render-task mutex),
// runOnAudioThread (its queue's mutex), getUserContext (user-context
// mutex), addLight/removeLight (lights mutex), the own avatar (its mutex),
// the view yaw and audio device (atomics), and the object path, texture
// manager, model caches, task scheduler and physics, which lock themselves.
//
// Parts built elsewhere come in through the interfaces of WorldParts.h and
// ObjectStore.h, each optional.
//
// The class's body is split by topic:
//   World.cpp             life: construction, reset, teardown, the object world
//   WorldFrame.cpp        the frame: simulation step, scene record, what the
//                         world adds to the scene renderer's passes
//   WorldConfig.cpp       the user's preferences applied to the session
//   WorldSettings.cpp     the world server's settings and their appliers
//   WorldEvents.cpp       the world server's news, the object factory, the
//                         avatar's own state going out
//   WorldInputEvents.cpp  the front end's input, passed to zk::WorldInput
//   WorldBuilding.cpp     the building tools' side: selection, build keys,
//                         build mode

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "audio/AudioInterfaces.h"
#include "engine/camera/Camera.h"
#include "engine/camera/CameraProjection.h"
#include "engine/lights/LightManager.h"
#include "engine/scene/SceneRenderer.h"
#include "foundation/BlockingQueue.h"
#include "foundation/FrameClock.h"
#include "foundation/Mutex.h"
#include "foundation/Settings.h"
#include "foundation/Timing.h"
#include "foundation/names/ShownNames.h"
#include "objects/BaseObject.h"
#include "objects/ObjectWorld.h"
#include "objects/physics/Physics.h"
#include "render/device/Device.h"
#include "world/AddressGate.h"
#include "world/GroundWait.h"
#include "world/ObjectData.h"
#include "world/ObjectStore.h"
#include "world/TerrainFooting.h"
#include "world/UniverseSession.h"
#include "world/WorldParts.h"

class BuildManager;
class ConfigFile;
class FileTextureManager;
class ObjectPath;
class Physics;
struct zk_instance;

namespace zk {
class AvatarManager;
class Scene;
class TaskScheduler;
class UserContext;
class WorldInput;
class WorldSky;
class WorldTaskQueue;
namespace engine {
class SkyboxMesh;
struct KeyEvent;
} // namespace engine
namespace util {
class FrameTimeIndicator;
}
} // namespace zk
namespace zkaudio {
class SoundManager;
}
namespace zkengine {
class DebugTextRenderer;
namespace terrain {
struct TerrainCell;
}
} // namespace zkengine
namespace zkgui {
class IGui;
}
namespace zkinput {
class MouseInputFilter;
}
namespace zkobjects {
class StandardObject;
class StandardObjectServices;
} // namespace zkobjects

class World final : public zk::ISceneAdditions,
                    public zkobjects::IObjectFactory,
                    public zkobjects::IObjectWorld,
                    public zk::IRemoteAvatars,
                    public zk::IWorldObjects {
public:
    enum CameraMode : int {
        CAMERA_FIRST_PERSON = 0,
        CAMERA_BEHIND = 1, // third person behind the avatar
        CAMERA_FACING = 2, // third person turned about, facing the avatar
        CAMERA_CUSTOM = 3, // the custom camera when one is set
    };

    // What tests and tools may change about a world's making.
    struct Options {
        // The frame clock's time sources.
        CTiming::Clocks clocks = CTiming::systemClocks();
        // The render-task budget's clock (whole milliseconds); null: system.
        std::uint64_t (*taskClock)() = nullptr;
        // Starts the object path's threads (off: requests wait for ever).
        bool startObjectPath = true;
    };

    // --- constants of the session ----------------------------------------
    static constexpr double kEyeHeight = 0.175;
    static constexpr float kInitialViewDistance = 3.0f;
    static constexpr float kInitialTargetViewDistance = 8.0f;
    static constexpr int kInitialViewSize = 128;
    static constexpr double kDefaultWalkSpeed = 0.3;
    static constexpr double kDefaultRunSpeed = 2.4;
    static constexpr double kDefaultMouseSpeed = 0.1;
    static constexpr float kMaxPitch = 90.0f;
    // The chat line of an address held back (too many opened lately) and
    // of one no click of the user's asked to open; the address follows.
    static constexpr const char* kHeldBackAddressText = "Address from the world not opened (too many at once): ";
    static constexpr const char* kOfferedAddressText = "Address from the world, opened only by your click: ";
    // The world light's direction: -normalise(0.4, 1.0, -0.8).
    static const glm::vec3 kDefaultLightPosition;
    // A world's entry point without a setting: (0, 2, 0), yaw 0.
    static const glm::vec3 kDefaultEntryPoint;
    // Ground objects that follow the eye move in steps of this many units.
    static constexpr double kGroundStep = 3.0;
    // Largest avatar list read (bytes); longer files are refused.
    static constexpr long kMaxAvatarListBytes = 1 << 20;
    // Rounds of teardown draining before tasks that keep requeueing are left.
    static constexpr int kTeardownDrainRounds = 64;
    // Frames in a row that began with nothing on its way in, for
    // contentSettled().
    static constexpr int kSettledFrames = 2;

    // The device is not owned and outlives the world; the GUI bridge is used
    // here only (for the view size); everything else reaches the front end
    // through zkgui::get() and the GUI_ functions.
    World(zkgui::IGui* gui, zkdeviceinterface::Device* device);
    World(zkgui::IGui* gui, zkdeviceinterface::Device* device, const Options& options);
    ~World() override;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Prepares a fresh world for entering: clears the world settings,
    // registers their listeners, resets physics, avatars and object store.
    void reset();

    // --- the frame -----------------------------------------------------------
    void render();
    // Any thread: runs the task at the start of a later simulation step.
    void runOnRenderThread(std::function<void()>&& task) override;
    void runOnRenderThread(void (*function)(void*), void* data);
    // Any thread: runs the task in the middle of a later simulation step.
    void runOnAudioThread(std::function<void()>&& task) override;
    zk::engine::Camera* currentCamera() const;

    // zk::ISceneAdditions (called by the scene renderer inside Device::renderFrame)
    void renderAfterOpaqueLayer(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum) override;
    bool renderOwnBackground(zkdeviceinterface::Device* device) override;
    void renderBeforeTransparentLayers(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum) override;
    void renderAfterTransparentLayers(zkdeviceinterface::Device* device) override;
    void render2D(zkdeviceinterface::Device* device) override;

    // Set by the graphics views while the application is active; gates the
    // render-task budget and the automatic view distance.
    void setActive(bool active) { active_ = active; }
    bool isActive() const { return active_; }

    // --- user preferences ----------------------------------------------------
    void reloadSettings(ConfigFile* file);
    // Creates the audio device on first use and sets its gain. Runs in the
    // frame (from the audio-task queue).
    void applySoundSettings(ConfigFile& file);
    // Stores "avatar" in the preferences, writes them, rebuilds the own avatar.
    void setAvatar(int type);

    // --- world settings -------------------------------------------------------
    // The world's settings will come from its server: until they do, the
    // content its first objects ask for waits (for the object path's URL,
    // and an archive with encrypted entries for the world's password)
    // instead of being read without them.
    void awaitServerSettings();
    // The object path's URL and password from the settings: what waits in
    // the object path for them goes on now. Told as soon as the server has
    // sent all settings, before the full pass a frame later.
    void applyObjectPathSettings();
    // The full pass after the server sent all settings (in the frame).
    void reloadWorldSettings();
    // Sets every pair in key order; each key's listeners run.
    void setWorldSettings(const std::map<std::string, std::string>& settings);
    zk::util::Settings& worldSettings() { return worldSettings_; }
    const zk::util::Settings& worldSettings() const { return worldSettings_; }
    // "worldname", or "Nowhere".
    std::string getVisibleName() const;
    void setName(const std::string& name);
    std::string getName() const { return name_; }

    // --- view and cameras -------------------------------------------------------
    // A new view size: the projections' aspect ratio, the overlay's size. A
    // size without area keeps the aspect ratio in force.
    void viewResized(int width, int height);
    void setCameraMode(CameraMode mode) { setCameraMode(static_cast<int>(mode)); }
    void setCameraMode(int mode) override;
    // Deletes the previous custom camera when it was owned (not when it is
    // the same camera again), keeps this one and switches to mode 3.
    void setCustomCamera(zk::engine::Camera* camera, bool owned) override;
    zk::engine::Camera* getCustomCamera() const { return customCamera_; }
    zk::engine::PerspectiveProjection* getDefaultProjection() override { return &defaultProjection_; }
    zk::engine::PerspectiveProjection* getCustomProjection() override { return &customProjection_; }
    // Replaces or removes the full-view web overlay (http and https only).
    void setWebViewUrl(const std::string& url);

    // --- input (WorldInputEvents.cpp; see zk::WorldInput) ----------------------
    // The world's input state, made and installed as its movement input on
    // first use.
    zk::WorldInput& input();
    void keyDown(int code);
    void keyUp(int code);
    void resetKeys();
    void setGamePadState(glm::vec2 left, glm::vec2 right);
    void sendKeyEvent(const zk::engine::KeyEvent& event);
    void mouseLook(double dx, double dy);
    void mouseDown(int button, int x, int y, int clicks);
    bool mouseUp(int button, int x, int y, int clicks);
    int mouseMoved(int x, int y);
    int mouseWheel(int x, int y, int dx, int dy);
    void pick(int x, int y, std::vector<Physics::PickingResult>& results);
    void setPermissions(const std::vector<zk::Permission>& permissions);
    bool hasPermission(const std::string& name) const;

    // --- world events ----------------------------------------------------------
    std::shared_ptr<zkobjects::BaseObject> createObjectForType(int type) override;
    // A live object from the server; runs in the frame (audio-task queue).
    void eventObject(const zk::ObjectData& data);
    // The answer to a cell query, handed to the object store.
    void eventCellEnd(const std::vector<zk::ObjectData>& objects, int cellX, int cellZ, int status, int revision);
    void addObject(std::shared_ptr<zkobjects::BaseObject> object) override;
    std::shared_ptr<zkobjects::BaseObject> findObject(int id) override;
    void deleteObject(int id) override;
    void getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out);
    // The update timer: object streaming around the avatar. Makes the
    // object store on the first call.
    void checkQueries(zk_instance* session);
    // The position timer: sends the avatar's state when it moved or turned.
    void updatePosition(zk_instance* session);
    void eventTerrainNode(int tileX, int tileZ, int nodeX, int nodeZ, int revision, const zk_terrain_cell_t* cells);
    // Another user changed a node of the tile: the terrain, when the world
    // has one, asks for the newer nodes (in the frame, from a render task).
    void refreshTerrainTile(int tileX, int tileZ);
    // Main thread: the server answered the terrain query of the tile: its
    // heights are known (the frame's TerrainFooting puts an avatar left
    // under the surface on it).
    void terrainTileAnswered(int tileX, int tileZ);
    // A user's chat line (session 0: the own user's); the sender's name
    // shows as the session's names show it (shownNames), its addresses as
    // links within the session's link limit (see AddressGate).
    void addChatMessage(int session, std::string name, std::string message);
    // An address the world server sends to open (plain http and https
    // only, at the universe session's rate, see AddressGate); one held back
    // shows in the chat as a link instead. Main thread (the frame).
    void openServerUrl(const std::string& address);
    void openServerUrl(const std::string& address, zk::AddressGate::Clock::time_point now);
    void addLight(zk::engine::Light* light) override;
    void removeLight(zk::engine::Light* light) override;
    zk::UserContext* getUserContext(int userId) override;
    // Warps the avatar to the world setting "entry_point" (x y z yaw).
    void teleportToEntryPoint();
    // Warps to the entry point now and, when the world's settings have not
    // all arrived yet, once more after they have (servers may send them
    // after the entry's answer, and the entry point is among them) unless
    // the avatar was walked or teleported elsewhere in between.
    void teleportToEntryPointWhenKnown();
    void worldHasConnected();
    int getAvatar() const { return avatarType_; }
    std::shared_ptr<zkobjects::StandardObject> getAvatarObject() const override;
    std::shared_ptr<zk::IOwnAvatar> getOwnAvatar() const;
    bool getAvatarsVisible() const { return avatarsVisible_; }
    void setAvatarsVisible(bool visible) { avatarsVisible_ = visible; }

    // --- other users' avatars (zk::IRemoteAvatars, main thread) -------------------
    // The universe session hands the network's avatar reports to the current
    // world; they reach the avatar manager when it is the objects library's
    // (the default), and are dropped otherwise.
    void avatarAdd(int session, const std::string& name, int type, const glm::vec3& position, const glm::vec3& rotation,
                   int userId, const std::string& info1, const std::string& info2) override;
    void avatarChange(int session, int type, const glm::vec3& position, const glm::vec3& rotation) override;
    void avatarDelete(int session) override;
    int getUserId(int session) const override;
    // The objects library's avatar manager behind getAvatarManager; null
    // when another manager (or none) was installed.
    zk::AvatarManager* remoteAvatarManager() const;

    // --- the local user (from the universe session, before reset) ----------
    void setLocalUser(int userId, const std::string& loginName);
    int localUserId() const { return localUserId_; }
    // How the session shows other users' names (zk::ShownNames); a world
    // without a universe session has its own. The avatar labels follow it.
    void setShownNames(std::shared_ptr<zk::ShownNames> names);
    zk::ShownNames& shownNames() const { return *shownNames_; }
    const std::string& loginName() const { return loginName_; }
    // The SDK instance that object bumps and clicks are reported on (null:
    // none).
    void setNetworkSession(zk_instance* session) { session_ = session; }
    zk_instance* networkSession() const { return session_; }

    // --- parts provided elsewhere (each optional) -----------------------------
    void setAvatarManager(std::unique_ptr<zk::IAvatarManager> avatars);
    void setTerrainFactory(zk::TerrainFactory factory) { terrainFactory_ = std::move(factory); }
    void setObjectStoreFactory(zk::ObjectStoreFactory factory) { storeFactory_ = std::move(factory); }
    void setBuildTools(std::unique_ptr<zk::IBuildTools> tools);
    void setWebOverlayFactory(zk::WebOverlayFactory factory) { webOverlayFactory_ = std::move(factory); }
    void setMovementInput(zk::IMovementInput* input) { movementInput_ = input; }
    // The universe session that made the world: object actions' teleports
    // and the connection lock go to it. Not owned; must outlive the world or
    // be set back to null (then teleports only move within the world).
    void setUniverseSession(zk::IUniverseSession* session) { universe_ = session; }
    zk::IUniverseSession* universeSession() const { return universe_; }
    void setBuildMode(bool buildMode) { buildMode_ = buildMode; }
    bool buildMode() const { return buildMode_; }

    // --- building (WorldBuilding.cpp) -------------------------------------------
    // The world's building tools, brought up to date with the session, the
    // local user and their rights; null when other tools were installed.
    BuildManager* buildManager();
    // A build key (0 to 13) from the keyboard or the build panel; only in
    // build mode, which ends when the key emptied the selection.
    void buildKeyPress(int code);
    // Selection by click; needs the right "build". replace swaps the
    // selection for the object, otherwise it joins or leaves.
    void selectObject(std::shared_ptr<zkobjects::BaseObject> object, glm::vec3 hit, bool replace);
    // Every world object in the cell (floor of x and z) of the object, or of
    // the hit point for the terrain.
    void selectObjectsInCellOfObject(std::shared_ptr<zkobjects::BaseObject> object, glm::vec3 hit, bool clearFirst);
    // The named objects of the first selected object's owner.
    void selectObjectsByName(const std::string& name);
    void selectObjectsByName(int owner, const std::string& name);
    // The right "build" (or "admin", which holds every right).
    bool mayBuild() const;
    // Build mode with the front end's build panel.
    void enterBuildMode();
    void leaveBuildMode();

    // --- accessors of owned parts ------------------------------------------------
    zk::IAvatarManager* getAvatarManager() const { return avatars_.get(); }
    zk::IBuildTools* getBuildTools() const { return buildTools_.get(); }
    ObjectPath* getObjectPath() const override { return objectPath_.get(); }
    FileTextureManager* getTextureManager() const { return textureManager_.get(); }
    zk::TaskScheduler* getTaskScheduler() const override { return scheduler_.get(); }
    zk::IWorldTerrain* getTerrainObject() const { return terrain_.get(); }
    zkobjects::ModelDataCaches& modelDataCaches() override { return modelCaches_; }
    zkobjects::StandardObjectServices* services() const { return services_.get(); }
    zk::Scene* scene() const { return scene_.get(); }
    Physics* getPhysics() override { return physics_.get(); }
    zk::IObjectStore* objectStore() const { return store_.get(); }
    zk::WorldSky* sky() const { return sky_.get(); }
    zk::engine::SkyboxMesh* skybox() const { return skybox_.get(); }
    std::shared_ptr<zkobjects::StandardObject> groundObject() const { return ground_; }
    zk::util::FrameTimeIndicator* frameTimeIndicator() const { return frameTime_.get(); }
    zkengine::DebugTextRenderer* debugText() const { return debugText_.get(); }
    zk::IWebOverlay* webOverlay() const { return webOverlay_.get(); }
    zkaudio::SoundManager* soundManager() const { return soundManager_.get(); }
    zktiming::Timer& profiler() { return profiler_; }
    void debugWriteObjects() {}

    // --- session state (main thread) ----------------------------------------------
    int viewWidth() const { return viewWidth_; }
    int viewHeight() const { return viewHeight_; }
    CameraMode cameraMode() const { return cameraMode_; }
    float viewDistance() const { return viewDistance_; }
    float targetViewDistance() const { return targetViewDistance_; }
    bool fixedVisibility() const { return fixedVisibility_; }
    glm::dvec3 eyePosition() const { return eye_; }
    float pitch() const { return pitch_; }
    float yaw() const { return yaw_; }
    void setViewRotation(float pitch, float yaw);
    // A fixed target view distance (world units) the view distance eases
    // towards, or back to the automatic one.
    void setFixedViewDistance(float target)
    {
        fixedVisibility_ = true;
        targetViewDistance_ = target;
    }
    void setAutomaticViewDistance() { fixedVisibility_ = false; }
    double walkSpeed() const { return walkSpeed_; }
    double runSpeed() const { return runSpeed_; }
    bool allowPassthrough() const { return allowPassthrough_; }
    bool allowFlying() const { return allowFlying_; }
    bool oldWalkingSpeed() const { return oldWalkingSpeed_; }
    double mouseSpeed() const { return mouseSpeed_; }
    bool showPerformanceIndicators() const { return showPerformanceIndicators_; }
    zkinput::MouseInputFilter& mouseFilter() { return *mouseFilter_; }
    // The scene record's world light and fog as the appliers left them.
    const glm::vec3& lightAmbient() const { return ambient_; }
    const glm::vec3& lightDiffuse() const { return diffuse_; }
    const glm::vec3& lightSpecular() const { return specular_; }
    const glm::vec3& lightDirection() const { return lightDirection_; }
    int fogMode() const { return fogMode_; }
    const glm::vec3& fogColor() const { return fogColor_; }
    float fogBegin() const { return fogBegin_; }
    float fogEnd() const { return fogEnd_; }
    float fogDensity() const { return fogDensity_; }
    // The frame's point lights, nearest first (valid until the next frame).
    const std::vector<zkdeviceinterface::PositionalLight>& frameLights() const { return frameLights_; }
    const zkmath::Frustum& frameFrustum() const { return sceneRenderer_->frustum(); }
    float minViewDistance() const { return minViewDistance_; }
    float maxViewDistance() const { return maxViewDistance_; }
    int frameCounter() const { return frameCounter_; }
    size_t queuedRenderTasks() const;
    // The last frame shows all the content asked for: the last
    // kSettledFrames frames each began with nothing on its way in (nothing
    // asked of the object path still waiting, downloading or loading, no
    // object from the server waiting) and ran every render task queued
    // before them (the uploads of what had loaded), and nothing has been
    // asked of the object path since the last one began. The second such
    // frame shows what the first asked for at its first sight of an object.
    // Main thread, between frames.
    bool contentSettled() const;
    // The frames-per-second accumulator (process-wide, milliseconds).
    static double fpsAccumulator();
    static void resetFpsAccumulator();

    // --- zkobjects::IObjectWorld --------------------------------------------------
    // The view yaw in degrees (plus 180 facing the avatar); any thread.
    float getViewRotation() const override;
    std::shared_ptr<zk::engine::IRenderTaskQueue> renderTaskQueue() override;
    std::shared_ptr<zk::engine::Texture> getTexture(const std::string& name, bool objectPathTexture,
                                                    bool sRGB) override;
    std::shared_ptr<zk::engine::Texture> getUpdatingTexture(const std::string& name, unsigned int seconds,
                                                            bool objectPathTexture) override;
    zkdeviceinterface::Device* getGraphicsDevice() const override { return device_; }
    zkobjects::IObjectFactory* getObjectFactory() override { return this; }
    void sendObjectBump(int objectId, bool begin) override;
    // Any thread: the hit point in the click attributes, then the click, on
    // the network session under the universe's connection lock.
    void sendAvatarClick(int sessionId, const glm::vec3& hitPoint) override;
    zkaudio::IAudioDevice* getAudioDevice() const override { return audioDeviceView_.load(); }
    glm::dvec3 getViewPosition() const override { return eye_; }
    void setViewYaw(float degrees) override;
    // Puts the feet there and holds the avatar's fall until the ground
    // there is known, then keeps it on what arrives under it (GroundWait).
    // Without an altitude the feet go on the ground there when it stands
    // higher, once its height is known.
    void warpAvatar(const glm::vec3& feet, zk::Altitude altitude = zk::Altitude::Given) override;
    // Any thread: an object's chat line, marked as object chat.
    void addObjectChat(const zkobjects::ObjectChatLine& line) override;
    // The user's click on an object (main thread): opens within the
    // universe session's rate, else offers the address as a link.
    void openUrl(const std::string& url) override;
    // Any thread: offers the address in the chat as a link (within the
    // session's rate for links).
    void showUrl(const std::string& url) override;
    void addTeleportHistory() override;
    void deferredTeleport(const zk::TeleportLocation& location) override;
    zkaudio::SoundManager* getSoundManager() override { return soundManager_.get(); }
    // Frame thread: the view's axes of the current frame.
    glm::vec3 getViewBackAxis() const override { return viewBack_; }
    glm::vec3 getViewUpAxis() const override { return viewUp_; }
    glm::vec3 getAmbientLight() const override { return ambient_; }
    std::string getWorldName() const override { return name_; }
    // Terrain traffic on the network session (nothing without one).
    void queryTerrainTile(int tileX, int tileZ, const int* revisions16) override;
    void sendTerrainNode(int tileX, int tileZ, int nodeX, int nodeZ,
                         const zkengine::terrain::TerrainCell* cells64) override;

private:
    using TaskQueue = zk::util::BlockingQueue_Pthreads<std::queue<std::function<void()>>>;
    // The sound preferences, read when they are queued for the frame.
    struct SoundSettings {
        bool enabled = true;
        std::string driver;
        int volume = 100; // percent
    };
    static SoundSettings readSoundSettings(const ConfigFile& file);
    // The universe session's address gate, else the world's own.
    zk::AddressGate& addressGate();
    // Any thread: whether a chat line's addresses may show as links now.
    bool chatLinksShown(std::string_view name, std::string_view text);
    // An address asked to open (open) or only offered: made plain, then
    // opened, shown after linkText in the chat, or dropped, as the gate says.
    void routeAddress(const std::string& address, bool open, const char* linkText,
                      zk::AddressGate::Clock::time_point now);
    // The mouse filter preferences.
    struct MouseFilterSettings {
        bool enabled = true;
        unsigned long samples = 10; // at least 1
        double weightMultiplier = 0.5;
        double maxSampleAge = 100.0; // milliseconds
    };
    static MouseFilterSettings readMouseFilterSettings(const ConfigFile& file);
    void applySoundSettings(const SoundSettings& settings);
    struct AudioDeviceRelease {
        void operator()(zkaudio::IAudioDevice* device) const
        {
            if (device)
                device->release();
        }
    };

    // The frame (WorldFrame.cpp).
    void prepareFrame(zkdeviceinterface::SceneDescription* description);
    void updateSimulation();
    void runRenderTasks();
    // Nothing asked of the object path is under way and no object from the
    // server waits for the frame.
    bool nothingUnderWay() const;
    void runAudioTasks();
    // Frame thread, before the physics step: what the ground wait needs to
    // know of the ground within the collision world's reach of the feet:
    // the cells there answered, their objects' models loaded or failed, the
    // terrain's heights there in. Downloads elsewhere do not count.
    void updateGroundWait();
    // Frame thread, after the physics step: a settling avatar goes on top of
    // what arrived under it, and an avatar under the terrain's surface on
    // it (TerrainFooting).
    void updateGroundSettling();
    void adjustViewDistance(int frames);
    void updateCameras();
    void updateAudio(const glm::quat& rotation);
    void updateFrameLights();
    void renderAvatars(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum);
    void renderGround();
    void clampPitch();

    // World settings (WorldSettings.cpp).
    void registerSettingListeners();
    void reloadWorldCameraSettings();
    void reloadWorldFogSettings();
    void reloadWorldLightSettings();
    void reloadWorldSkyboxSettings();
    void reloadWorldSkySettings();
    void reloadWorldMovementSettings();
    void applyObjectPathSetting();
    void applyVisibilityOverride();
    void reloadTerrain();
    void reloadGround();
    void requestAvatarList();
    void applyAvatarList(const std::string& localPath);
    void rebuildOwnAvatar();
    void checkRecommendations();
    std::string objectPathSetting() const;

    // The object store, made on first use (WorldEvents.cpp).
    zk::IObjectStore& objectStore(zk_instance* session);

    // Teardown (World.cpp).
    void drainTasks();
    // Stops the sound of every object of the store (teardown).
    void stopObjectSounds();
    // Drops the placeholder mesh when it was made with this world's device.
    void releasePlaceholder();
    void setOwnAvatar(std::shared_ptr<zk::IOwnAvatar> avatar);

    // --- not owned ---
    zkdeviceinterface::Device* device_;
    zk_instance* session_ = nullptr;

    // --- owned, in the order of construction ---
    std::unique_ptr<zk::IBuildTools> buildTools_;
    TaskQueue audioTasks_;
    std::shared_ptr<zk::WorldTaskQueue> renderTasks_;
    ZKMutex lightsMutex_; // the light manager and the frame's light list
    mutable ZKMutex userContextsMutex_;
    std::map<int, std::unique_ptr<zk::UserContext>> userContexts_;
    std::unique_ptr<ObjectPath> objectPath_;
    std::unique_ptr<FileTextureManager> textureManager_;
    zktiming::Timer profiler_;
    std::unique_ptr<zkobjects::StandardObjectServices> services_;
    zkobjects::ModelDataCaches modelCaches_;
    zk::engine::LightManager lightManager_;
    zk::util::Settings worldSettings_;
    std::unique_ptr<zkinput::MouseInputFilter> mouseFilter_;
    std::unique_ptr<zk::IAvatarManager> avatars_;
    std::unique_ptr<Physics> physics_;
    std::unique_ptr<CTiming> clock_;
    zk::engine::PerspectiveProjection defaultProjection_;
    zk::engine::PerspectiveProjection customProjection_;
    std::unique_ptr<zk::engine::FirstPersonCamera> firstPersonCamera_;
    std::unique_ptr<zk::engine::ThirdPersonCamera> behindCamera_;
    std::unique_ptr<zk::engine::ThirdPersonCamera> facingCamera_;
    std::unique_ptr<zk::TaskScheduler> scheduler_;
    std::unique_ptr<zk::Scene> scene_;
    std::unique_ptr<zk::SceneRenderer> sceneRenderer_; // draws scene_ and calls back this world
    std::unique_ptr<zkaudio::SoundManager> soundManager_;

    // --- owned, made later ---
    std::unique_ptr<zk::IObjectStore> store_;
    std::shared_ptr<zk::IWorldTerrain> terrain_;
    std::shared_ptr<zkobjects::StandardObject> ground_;
    mutable ZKMutex ownAvatarMutex_; // the own avatar pointer
    std::shared_ptr<zk::IOwnAvatar> ownAvatar_;
    std::unique_ptr<zk::WorldSky> sky_;
    std::unique_ptr<zk::engine::SkyboxMesh> skybox_;
    std::unique_ptr<zk::IWebOverlay> webOverlay_;
    std::unique_ptr<zkaudio::IAudioDevice, AudioDeviceRelease> audioDevice_;
    std::atomic<zkaudio::IAudioDevice*> audioDeviceView_{nullptr}; // audioDevice_ for other threads
    std::unique_ptr<zkengine::DebugTextRenderer> debugText_;
    std::unique_ptr<zk::util::FrameTimeIndicator> frameTime_;
    zk::engine::Camera* customCamera_ = nullptr;
    // A function deleter: World.cpp destroys it without WorldInput's definition.
    std::unique_ptr<zk::WorldInput, void (*)(zk::WorldInput*)> input_{nullptr, nullptr};
    bool customCameraOwned_ = true;

    // --- parts provided elsewhere ---
    zk::TerrainFactory terrainFactory_;
    zk::ObjectStoreFactory storeFactory_;
    zk::WebOverlayFactory webOverlayFactory_;
    zk::IMovementInput* movementInput_ = nullptr;
    zk::IUniverseSession* universe_ = nullptr;

    // --- session state ---
    // The address gate of a world without a universe session (tests);
    // a session's worlds share the session's.
    zk::AddressGate ownAddressGate_;
    std::shared_ptr<zk::ShownNames> shownNames_ = std::make_shared<zk::ShownNames>();
    bool active_ = true;
    bool closing_ = false; // set as teardown begins; world-level tasks then do nothing
    bool listenersRegistered_ = false;
    bool settingsReceived_ = false;                      // the first full settings pass has run
    bool entryPointPending_ = false;                     // warp to the entry point on that pass
    std::unique_ptr<zk::GroundWait> groundWait_;         // the fall's hold and the settling after a warp
    std::unique_ptr<zk::TerrainFooting> terrainFooting_; // the avatar kept out of the terrain
    glm::vec3 provisionalEntry_{0.0f};                   // where the avatar was put before it
    glm::dvec3 eye_{0.0, kEyeHeight, 0.0};
    float pitch_ = 0.0f;
    float yaw_ = 0.0f;
    float roll_ = 0.0f;                     // stays 0
    std::atomic<float> viewRotation_{0.0f}; // getViewRotation for other threads
    glm::dvec3 sentPosition_{0.0};
    glm::vec3 sentRotation_{0.0f}; // pitch, yaw, third angle
    glm::vec3 viewBack_{0.0f, 0.0f, 1.0f};
    glm::vec3 viewUp_{0.0f, 1.0f, 0.0f};
    int viewWidth_ = kInitialViewSize;
    int viewHeight_ = kInitialViewSize;
    float viewDistance_ = kInitialViewDistance;
    float targetViewDistance_ = kInitialTargetViewDistance;
    bool fixedVisibility_ = false;
    float minViewDistance_ = 6.0f;
    float maxViewDistance_ = 20.0f;
    int autoViewDistanceMinFps_ = 25;
    int autoViewDistanceMaxFps_ = 30;
    glm::vec3 ambient_{0.0f};
    glm::vec3 diffuse_{0.0f};
    glm::vec3 specular_{0.0f};
    glm::vec3 lightDirection_{0.0f};
    int fogMode_ = zkdeviceinterface::FOG_NONE;
    glm::vec3 fogColor_{0.0f};
    float fogBegin_ = 0.0f;
    float fogEnd_ = 0.0f;
    float fogDensity_ = 0.0f;
    std::vector<zkdeviceinterface::PositionalLight> frameLights_;
    CameraMode cameraMode_ = CAMERA_FIRST_PERSON;
    int avatarType_ = 0;
    bool avatarsVisible_ = true;
    bool buildMode_ = false;
    bool groundFollowsEye_ = false;
    double walkSpeed_ = kDefaultWalkSpeed;
    double runSpeed_ = kDefaultRunSpeed;
    bool allowPassthrough_ = true;
    bool allowFlying_ = true;
    bool oldWalkingSpeed_ = false;
    double mouseSpeed_ = kDefaultMouseSpeed;
    bool showPerformanceIndicators_ = false;
    int frameCounter_ = 0;
    int settledFrames_ = 0;                 // frames in a row begun with nothing on its way in, at most kSettledFrames
    std::uint64_t requestsBeforeFrame_ = 0; // the object path's requests made when the last frame began
    int localUserId_ = 0;
    std::string loginName_;
    std::string name_;
};
