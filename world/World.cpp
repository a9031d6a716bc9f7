// The world session's life: construction, reset, teardown, and the parts
// of the object world that objects reach from any thread.

#include "world/World.h"

#include <cstdio>
#include <optional>

#include "audio/SoundManager.h"
#include "engine/debugtext/DebugTextRenderer.h"
#include "engine/input/MouseInputFilter.h"
#include "engine/mesh/PlaceHolderMesh.h"
#include "engine/mesh/SkyboxMesh.h"
#include "engine/scene/Scene.h"
#include "engine/terrain/TerrainCell.h"
#include "foundation/ConfigFile.h"
#include "foundation/Log.h"
#include "foundation/StringUtil.h"
#include "foundation/TaskScheduler.h"
#include "foundation/WebAddress.h"
#include "netsdk/zksdk.h"
#include "objectpath/ObjectPath.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"
#include "objects/avatars/AvatarWorldAdapter.h"
#include "objects/physics/Physics.h"
#include "objects/sounds/ObjectSound.h"
#include "world/BuildManager.h"
#include "world/FrameTimeIndicator.h"
#include "world/GuiBridge.h"
#include "world/UrlPolicy.h"
#include "world/WorldSky.h"
#include "world/WorldTaskQueue.h"

const glm::vec3 World::kDefaultLightPosition{0.4f, 1.0f, -0.8f};
const glm::vec3 World::kDefaultEntryPoint{0.0f, 2.0f, 0.0f};

namespace {

// The mouse filter while smoothing is off: one sample, no weighting.
constexpr unsigned long kUnfilteredSamples = 1;
constexpr double kUnfilteredWeight = 1.0;
constexpr double kUnfilteredMaxAge = 1000.0;

using DefaultAvatarManager = zk::AvatarManagerAdapter<zk::IAvatarManager, zk::IOwnAvatar>;

} // namespace

World::World(zkgui::IGui* gui, zkdeviceinterface::Device* device) : World(gui, device, Options()) {}

World::World(zkgui::IGui* gui, zkdeviceinterface::Device* device, const Options& options)
    : device_(device), renderTasks_(std::make_shared<zk::WorldTaskQueue>(options.taskClock))
{
    objectPath_ = std::make_unique<ObjectPath>();
    if (options.startObjectPath)
        objectPath_->start();
    textureManager_ = std::make_unique<FileTextureManager>(device_, objectPath_.get(), renderTasks_);
    services_ = std::make_unique<zkobjects::StandardObjectServices>(this);

    ConfigFile* preferences = ConfigFile::standardConfig();
    mouseSpeed_ = preferences->getFloat("mouse_speed", static_cast<float>(kDefaultMouseSpeed));
    const MouseFilterSettings filter = readMouseFilterSettings(*preferences);
    if (filter.enabled) {
        mouseFilter_ = std::make_unique<zkinput::MouseInputFilter>(filter.samples, filter.weightMultiplier,
                                                                   filter.maxSampleAge);
    } else {
        mouseFilter_ = std::make_unique<zkinput::MouseInputFilter>(kUnfilteredSamples, kUnfilteredWeight,
                                                                   kUnfilteredMaxAge);
    }
    reloadSettings(preferences);

    physics_ = std::make_unique<Physics>();
    groundWait_ = std::make_unique<zk::GroundWait>(*physics_);
    terrainFooting_ = std::make_unique<zk::TerrainFooting>(*physics_);
    clock_ = std::make_unique<CTiming>(options.clocks);
    // The session's clock is the one every frame-time query reads.
    clock_->setActive();
    lightDirection_ = -glm::normalize(kDefaultLightPosition);

    firstPersonCamera_ = std::make_unique<zk::engine::FirstPersonCamera>(&defaultProjection_);
    behindCamera_ = std::make_unique<zk::engine::ThirdPersonCamera>(&defaultProjection_);
    facingCamera_ = std::make_unique<zk::engine::ThirdPersonCamera>(&defaultProjection_);
    scheduler_ = std::make_unique<zk::TaskScheduler>();
    scene_ = std::make_unique<zk::Scene>();
    sceneRenderer_ = std::make_unique<zk::SceneRenderer>(*scene_, this);
    soundManager_ = std::make_unique<zkaudio::SoundManager>();
    // Other users' avatars are drawn unless a different manager replaces it.
    avatars_ = std::make_unique<DefaultAvatarManager>(services_.get());
    if (zk::AvatarManager* manager = remoteAvatarManager())
        manager->setShownNames(shownNames_);
    // The building tools; tests may install others.
    auto building = std::make_unique<BuildManager>(this, device_);
    building->setWorldLookup([this](int id) { return findObject(id); });
    buildTools_ = std::move(building);

    if (gui) {
        const auto [width, height] = gui->getViewDimensions();
        viewResized(width, height);
    }
    // The first frame makes the audio device.
    runOnAudioThread([this, preferences] { applySoundSettings(*preferences); });
}

World::~World()
{
    if (buildTools_) {
        // Pending edits are dropped, never sent.
        buildTools_->undo();
        buildTools_->deselectAll();
    }
    // No loader thread may reach an object, the store or the queues from
    // here on; then every queued task runs once while its targets live.
    objectPath_->stop();
    drainTasks();
    closing_ = true;
    // A playing sound's emitter holds its object; stopped here, while the
    // audio device lives, both go with the store below.
    stopObjectSounds();
    drainTasks();

    store_.reset();
    setOwnAvatar(nullptr);
    ground_.reset();
    terrain_.reset();
    sky_.reset();
    skybox_.reset();
    webOverlay_.reset();
    debugText_.reset();
    frameTime_.reset();
    // Objects released above hand their meshes and bodies to the queue.
    drainTasks();

    avatars_.reset();
    if (customCameraOwned_)
        delete customCamera_;
    customCamera_ = nullptr;
    {
        ZKMutex::Lock lock(userContextsMutex_);
        userContexts_.clear();
    }
    // The texture manager holds the object path: it goes first, and the
    // releases of its textures run before the object path goes.
    textureManager_.reset();
    drainTasks();
    objectPath_.reset();

    soundManager_.reset(); // its emitters before their device
    audioDeviceView_.store(nullptr);
    audioDevice_.reset();
    services_.reset();
    sceneRenderer_.reset();
    scene_.reset();
    drainTasks();
    releasePlaceholder();
    // Textures that somebody else still holds release on their own thread.
    renderTasks_->close();
}

void World::stopObjectSounds()
{
    std::vector<std::shared_ptr<zkobjects::BaseObject>> objects;
    getAllObjects(objects);
    for (const std::shared_ptr<zkobjects::BaseObject>& object : objects)
        if (auto* standard = dynamic_cast<zkobjects::StandardObject*>(object.get()))
            zkobjects::stopObjectSound(*standard);
}

void World::releasePlaceholder()
{
    // The process-wide placeholder holds a buffer of the device it was made
    // with; the front end releases that device after its last world, so the
    // buffer goes with the world. The next world makes a new one.
    CSimplePlaceHolderMesh* placeholder = CSimplePlaceHolderMesh::instance(nullptr);
    if (placeholder && device_ && placeholder->device() == device_)
        CSimplePlaceHolderMesh::releaseInstance();
}

void World::drainTasks()
{
    for (int round = 0; round < kTeardownDrainRounds; ++round) {
        const size_t ran = renderTasks_->drain(kTeardownDrainRounds);
        std::function<void()> task;
        size_t audio = 0;
        while (audioTasks_.get(&task, 0)) {
            task();
            task = nullptr;
            ++audio;
        }
        if (ran == 0 && audio == 0)
            return;
    }
}

void World::reset()
{
    if (!fixedVisibility_) {
        viewDistance_ = kInitialViewDistance;
        targetViewDistance_ = kInitialTargetViewDistance;
    }
    if (device_ && buildTools_)
        buildTools_->deselectAll();
    zkgui::get()->setVisibilityOverride(0);
    zkgui::get()->setAllowDebugMenu(true);
    // Cleared before the listeners exist: a fresh world starts empty and
    // nothing fires for the clearing.
    worldSettings_.clear();
    settingsReceived_ = false;
    entryPointPending_ = false;
    registerSettingListeners();
    setViewRotation(0.0f, 0.0f);
    roll_ = 0.0f;
    physics_->reset();
    groundWait_->stopSettling();
    physics_->setLocalUserId(localUserId_);
    physics_->step(0.0f);
    if (avatars_)
        avatars_->clear();
    store_.reset();
}

void World::setLocalUser(int userId, const std::string& loginName)
{
    localUserId_ = userId;
    loginName_ = loginName;
}

void World::setAvatarManager(std::unique_ptr<zk::IAvatarManager> avatars)
{
    avatars_ = std::move(avatars);
    if (zk::AvatarManager* manager = remoteAvatarManager())
        manager->setShownNames(shownNames_);
}

void World::setShownNames(std::shared_ptr<zk::ShownNames> names)
{
    if (!names)
        return;
    shownNames_ = std::move(names);
    if (zk::AvatarManager* manager = remoteAvatarManager())
        manager->setShownNames(shownNames_);
}

zk::AvatarManager* World::remoteAvatarManager() const
{
    auto* adapter = dynamic_cast<DefaultAvatarManager*>(avatars_.get());
    return adapter ? &adapter->manager() : nullptr;
}

void World::avatarAdd(int session, const std::string& name, int type, const glm::vec3& position,
                      const glm::vec3& rotation, int userId, const std::string& info1, const std::string& info2)
{
    if (zk::AvatarManager* manager = remoteAvatarManager())
        manager->avatarAdd(session, name, type, position, rotation, userId, info1, info2);
}

void World::avatarChange(int session, int type, const glm::vec3& position, const glm::vec3& rotation)
{
    if (zk::AvatarManager* manager = remoteAvatarManager())
        manager->avatarChange(session, type, position, rotation);
}

void World::avatarDelete(int session)
{
    if (zk::AvatarManager* manager = remoteAvatarManager())
        manager->avatarDelete(session);
}

int World::getUserId(int session) const
{
    const zk::AvatarManager* manager = remoteAvatarManager();
    return manager ? manager->getUserId(session) : 0;
}

void World::setBuildTools(std::unique_ptr<zk::IBuildTools> tools)
{
    buildTools_ = std::move(tools);
}

// --- task queues --------------------------------------------------------------

void World::runOnRenderThread(std::function<void()>&& task)
{
    renderTasks_->runOnRenderThread(std::move(task));
}

void World::runOnRenderThread(void (*function)(void*), void* data)
{
    if (function)
        renderTasks_->runOnRenderThread([function, data] { function(data); });
}

void World::runOnAudioThread(std::function<void()>&& task)
{
    if (task)
        audioTasks_.put(std::move(task));
}

size_t World::queuedRenderTasks() const
{
    return renderTasks_->size();
}

bool World::nothingUnderWay() const
{
    return objectPath_->requestsInProgress() == 0 && audioTasks_.size() == 0;
}

bool World::contentSettled() const
{
    return settledFrames_ >= kSettledFrames && objectPath_->requestsMade() == requestsBeforeFrame_ && nothingUnderWay();
}

std::shared_ptr<zk::engine::IRenderTaskQueue> World::renderTaskQueue()
{
    return renderTasks_;
}

// --- objects' world ---------------------------------------------------------------

zk::UserContext* World::getUserContext(int userId)
{
    ZKMutex::Lock lock(userContextsMutex_);
    std::unique_ptr<zk::UserContext>& context = userContexts_[userId];
    if (!context)
        context = std::make_unique<zk::UserContext>();
    return context.get();
}

void World::addLight(zk::engine::Light* light)
{
    ZKMutex::Lock lock(lightsMutex_);
    lightManager_.addLight(light);
}

void World::removeLight(zk::engine::Light* light)
{
    ZKMutex::Lock lock(lightsMutex_);
    lightManager_.removeLight(light);
}

std::shared_ptr<zk::engine::Texture> World::getTexture(const std::string& name, bool objectPathTexture, bool sRGB)
{
    return textureManager_->get(name, objectPathTexture, sRGB);
}

std::shared_ptr<zk::engine::Texture> World::getUpdatingTexture(const std::string& name, unsigned int seconds,
                                                               bool objectPathTexture)
{
    return textureManager_->getUpdatingTexture(name, seconds, objectPathTexture);
}

void World::sendObjectBump(int objectId, bool begin)
{
    if (!session_)
        return;
    if (begin)
        zk_object_bump_begin(session_, objectId, 0);
    else
        zk_object_bump_end(session_, objectId, 0);
}

void World::sendAvatarClick(int sessionId, const glm::vec3& hitPoint)
{
    if (!session_)
        return;
    // The universe's lock keeps the click's attributes from being
    // overwritten by another thread's request.
    if (universe_)
        universe_->lockConnections();
    zk_float_set(session_, ZK_CLICK_HIT_X, hitPoint.x);
    zk_float_set(session_, ZK_CLICK_HIT_Y, hitPoint.y);
    zk_float_set(session_, ZK_CLICK_HIT_Z, hitPoint.z);
    zk_avatar_click(session_, sessionId);
    if (universe_)
        universe_->unlockConnections();
}

void World::addObjectChat(const zkobjects::ObjectChatLine& line)
{
    // The name comes shown (the object's action shows it); the chat adds
    // the object's tag.
    GUI_AddChat(line.name.c_str(), line.text.c_str(), line.red, line.green, line.blue, line.bold, line.italic,
                line.showName, CHAT_ICON_OBJECT, chatLinksShown(line.name, line.text));
}

zk::AddressGate& World::addressGate()
{
    return universe_ ? universe_->addressGate() : ownAddressGate_;
}

bool World::chatLinksShown(std::string_view name, std::string_view text)
{
    zk::AddressGate& gate = addressGate();
    return gate.toChatLine(name, text, gate.now());
}

void World::openUrl(const std::string& url)
{
    routeAddress(url, true, kHeldBackAddressText, addressGate().now());
}

void World::showUrl(const std::string& url)
{
    routeAddress(url, false, kOfferedAddressText, addressGate().now());
}

void World::openServerUrl(const std::string& address)
{
    openServerUrl(address, addressGate().now());
}

void World::openServerUrl(const std::string& address, zk::AddressGate::Clock::time_point now)
{
    routeAddress(address, true, kHeldBackAddressText, now);
}

void World::routeAddress(const std::string& address, bool open, const char* linkText,
                         zk::AddressGate::Clock::time_point now)
{
    // Another user's world must not make the desktop open a file, a
    // program or an unknown scheme, nor show an address that reads as
    // another one.
    const std::optional<std::string> plain = zk::browserAddress(address);
    if (!plain) {
        LOG_WARNING("World: address neither opened nor shown (only plain http and https addresses): %s",
                    address.c_str());
        return;
    }
    zk::AddressGate& gate = addressGate();
    switch (open ? gate.toOpen(*plain, now) : gate.toLink(*plain, now)) {
    case zk::AddressGate::Route::Open:
        GUI_OpenUrl(*plain);
        return;
    case zk::AddressGate::Route::Link: {
        LOG_INFO("World: address offered as a link, not opened: %s", plain->c_str());
        const std::string line = linkText + *plain;
        GUI_AddChat("", line.c_str(), 0, 0, 0, false, false, false, CHAT_ICON_SYSTEM, true);
        return;
    }
    case zk::AddressGate::Route::Drop:
        LOG_DEBUG("World: address dropped (too many links at once): %s", plain->c_str());
        return;
    }
}

void World::addTeleportHistory()
{
    if (universe_)
        universe_->addTeleportHistory();
}

void World::deferredTeleport(const zk::TeleportLocation& location)
{
    if (universe_)
        universe_->deferredTeleport(location);
}

void World::queryTerrainTile(int tileX, int tileZ, const int* revisions16)
{
    if (session_ && revisions16)
        zk_terrain_query(session_, tileX, tileZ, revisions16);
}

void World::sendTerrainNode(int tileX, int tileZ, int nodeX, int nodeZ, const zkengine::terrain::TerrainCell* cells64)
{
    if (!session_ || !cells64)
        return;
    zk_terrain_cell_t cells[zkengine::terrain::kNodeCellCount];
    for (int i = 0; i < zkengine::terrain::kNodeCellCount; ++i) {
        cells[i].height = cells64[i].height;
        cells[i].flags = cells64[i].flags;
        cells[i].reserved = 0;
    }
    zk_terrain_node_set(session_, tileX, tileZ, nodeX, nodeZ, cells);
}

float World::getViewRotation() const
{
    return viewRotation_.load(std::memory_order_relaxed);
}

void World::setViewRotation(float pitch, float yaw)
{
    pitch_ = pitch;
    yaw_ = yaw;
    clampPitch();
    viewRotation_.store(cameraMode_ == CAMERA_FACING ? yaw_ + 180.0f : yaw_, std::memory_order_relaxed);
}

void World::setViewYaw(float degrees)
{
    setViewRotation(pitch_, degrees);
}

void World::warpAvatar(const glm::vec3& feet, zk::Altitude altitude)
{
    groundWait_->begin(feet, CTiming::getTime(), altitude);
}

void World::setCameraMode(int mode)
{
    if (mode >= CAMERA_FIRST_PERSON && mode <= CAMERA_CUSTOM)
        cameraMode_ = static_cast<CameraMode>(mode);
    setViewRotation(pitch_, yaw_);
}

void World::setCustomCamera(zk::engine::Camera* camera, bool owned)
{
    // The same camera again (an action repeating itself) must not be
    // deleted under the pointer that is kept.
    if (customCamera_ != camera && customCameraOwned_)
        delete customCamera_;
    customCamera_ = camera;
    customCameraOwned_ = owned;
    setCameraMode(CAMERA_CUSTOM);
}

void World::viewResized(int width, int height)
{
    if (width == viewWidth_ && height == viewHeight_)
        return;
    viewWidth_ = width;
    viewHeight_ = height;
    // A minimised window or a front end without a view reports no area:
    // the aspect ratio in force stays rather than becoming NaN or infinite.
    if (width > 0 && height > 0) {
        const double aspect = static_cast<double>(width) / static_cast<double>(height);
        defaultProjection_.setAspectRatio(aspect);
        customProjection_.setAspectRatio(aspect);
    }
    if (webOverlay_)
        webOverlay_->resize(width, height);
}

std::shared_ptr<zkobjects::StandardObject> World::getAvatarObject() const
{
    ZKMutex::Lock lock(ownAvatarMutex_);
    return ownAvatar_ ? ownAvatar_->object() : nullptr;
}

std::shared_ptr<zk::IOwnAvatar> World::getOwnAvatar() const
{
    ZKMutex::Lock lock(ownAvatarMutex_);
    return ownAvatar_;
}

void World::setOwnAvatar(std::shared_ptr<zk::IOwnAvatar> avatar)
{
    std::shared_ptr<zk::IOwnAvatar> old;
    {
        ZKMutex::Lock lock(ownAvatarMutex_);
        old = std::move(ownAvatar_);
        ownAvatar_ = std::move(avatar);
    }
    // The old avatar goes outside the lock (its object may take others).
}
