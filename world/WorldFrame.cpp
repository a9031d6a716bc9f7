// One frame of the world: the simulation step, the scene record, and what
// the world draws in the scene renderer's passes. Render thread.

#include "foundation/Log.h"
#include "world/World.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include <glm/gtc/constants.hpp>

#include "audio/SoundManager.h"
#include "engine/debugtext/DebugTextRenderer.h"
#include "engine/input/MouseInputFilter.h"
#include "engine/mesh/SkyboxMesh.h"
#include "engine/scene/Scene.h"
#include "foundation/TaskScheduler.h"
#include "objectpath/ObjectPath.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/physics/Physics.h"
#include "world/FrameTimeIndicator.h"
#include "world/GuiBridge.h"
#include "world/WorldSky.h"
#include "world/WorldTaskQueue.h"

namespace {

// Degrees to radians in single precision, as the view rotation uses it.
constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
constexpr double kFpsReportMilliseconds = 1000.0;
constexpr double kMaxEasedFrameMilliseconds = 1000.0;
constexpr double kViewDistanceEasing = 0.0005;
constexpr float kViewDistanceSnap = 0.01f;
constexpr float kViewDistanceStep = 1.0f;

// Milliseconds since the last frames-per-second report; one for the whole
// process, so that it carries over a change of worlds.
double fpsMilliseconds = 0.0;

void runGuarded(std::function<void()>& task, const char* kind)
{
    try {
        task();
    } catch (const std::exception& error) {
        LOG_ERROR("World: %s task failed: %s\n", kind, error.what());
    } catch (...) {
        LOG_ERROR("World: %s task failed\n", kind);
    }
}

} // namespace

double World::fpsAccumulator()
{
    return fpsMilliseconds;
}

void World::resetFpsAccumulator()
{
    fpsMilliseconds = 0.0;
}

void World::render()
{
    // A front end that profiles the whole frame keeps its own timer.
    std::unique_ptr<zktiming::TimerScope> timerScope;
    if (!zktiming::TimerScope::getCurrentTimer())
        timerScope = std::make_unique<zktiming::TimerScope>(&profiler_);
    {
        zktiming::TimedScope worldScope("World render");
        zkdeviceinterface::SceneDescription description;
        prepareFrame(&description);
        zktiming::TimedScope frameScope("Render frame");
        if (device_)
            device_->renderFrame(description, sceneRenderer_.get());
    }
    if (timerScope)
        profiler_.clear();
}

void World::prepareFrame(zkdeviceinterface::SceneDescription* description)
{
    // Never starts the web renderer: only one already running gets its turn.
    if (IWebRendererApp* web = zk::engine::WebRendererPlugin::getInstance(false)) {
        zktiming::TimedScope scope("WebApp work");
        web->doWork();
    }
    {
        zktiming::TimedScope scope("Update simulation");
        updateSimulation();
    }
    description->camera = currentCamera()->description();
    description->worldLightEnabled = true;
    description->ambient = ambient_;
    description->direction = lightDirection_;
    description->diffuse = diffuse_;
    description->specular = specular_;
    description->lightCount = frameLights_.size();
    description->lights = frameLights_.empty() ? nullptr : frameLights_.data();
    description->fogMode = fogMode_;
    description->fogColor = fogColor_;
    description->fogStart = fogBegin_;
    description->fogEnd = fogEnd_;
    description->fogDensity = fogDensity_;
    sceneRenderer_->setCamera(glm::vec3(currentCamera()->getPosition()), viewDistance_);
    sceneRenderer_->setBuildMode(buildMode_);
    sceneRenderer_->setBackground(skybox_.get());
}

void World::runRenderTasks()
{
    // A request counts as under way before it counts as made, and whatever
    // its handler hands to the frame is queued before the handler ends: read
    // in this order, a frame that begins with nothing under way and runs
    // every task queued until then has all that was asked for before it.
    requestsBeforeFrame_ = objectPath_->requestsMade();
    const bool quiet = nothingUnderWay();
    const std::uint64_t mark = renderTasks_->queuedSoFar();
    renderTasks_->runTasks();
    settledFrames_ = quiet && renderTasks_->ranThrough(mark) ? std::min(settledFrames_ + 1, kSettledFrames) : 0;
}

void World::updateGroundWait()
{
    groundWait_->beforeStep(CTiming::getTime(), [this] {
        const glm::vec3 feet = physics_->getPositionInternal();
        zk::GroundWait::Ground ground;
        ground.settingsReceived = settingsReceived_;
        ground.cellsAnswered = store_ && store_->cellsAnsweredAround(feet, Physics::kRegionReach);
        ground.loadsNear = store_ && store_->loadsUnderWayAround(feet, Physics::kRegionReach);
        ground.terrainKnown = !terrain_ || terrain_->groundInAt(feet.x, feet.z);
        if (terrain_)
            ground.surface = terrain_->knownSurfaceAt(feet.x, feet.z);
        return ground;
    });
}

void World::updateGroundSettling()
{
    // Nothing on its way: no cell unanswered, no request under way (what
    // arrives later was not on its way when the avatar was placed).
    const bool quiet = contentSettled() && (!store_ || store_->cellsInViewAnswered());
    groundWait_->afterStep(CTiming::getTime(), quiet);
    // Held for the call: a settings pass may replace the terrain meanwhile.
    const std::shared_ptr<zk::IWorldTerrain> terrain = terrain_;
    const glm::vec3 feet = physics_->getPositionInternal();
    terrainFooting_->afterStep(terrain ? terrain->knownSurfaceAt(feet.x, feet.z) : std::nullopt,
                               terrain ? terrain->bodiesOwner() : nullptr, physics_->fallHeld());
}

void World::runAudioTasks()
{
    std::function<void()> task;
    while (audioTasks_.get(&task, 0)) {
        runGuarded(task, "an audio");
        task = nullptr;
    }
}

void World::updateSimulation()
{
    runRenderTasks();
    // Pages that wait for the world's page budget open as others close.
    if (services_)
        services_->webPages().update(getViewPosition());

    clock_->update();
    const double dt = CTiming::getTimeDifference();

    textureManager_->updateUpdatingTextures();

    if (showPerformanceIndicators_) {
        if (!frameTime_)
            frameTime_ = std::make_unique<zk::util::FrameTimeIndicator>(device_);
        frameTime_->addFrame(dt);
    }

    fpsMilliseconds += dt;
    ++frameCounter_;
    if (fpsMilliseconds >= kFpsReportMilliseconds) {
        if (active_ && !fixedVisibility_)
            adjustViewDistance(frameCounter_);
        GUI_Fps(frameCounter_);
        frameCounter_ = 0;
        fpsMilliseconds = 0.0;
    }

    if (dt < kMaxEasedFrameMilliseconds) {
        viewDistance_ += (targetViewDistance_ - viewDistance_) * static_cast<float>(kViewDistanceEasing * dt);
        if (std::fabs(targetViewDistance_ - viewDistance_) < kViewDistanceSnap)
            viewDistance_ = targetViewDistance_;
    }

    if (buildMode_)
        physics_->setDirection(glm::vec3(0.0f));
    else if (movementInput_)
        movementInput_->applyMovement(dt);

    const glm::dvec2 look = mouseFilter_->mouseDelta(dt);
    setViewRotation(pitch_ + static_cast<float>(look.y * mouseSpeed_), yaw_ + static_cast<float>(look.x * mouseSpeed_));

    updateGroundWait();
    physics_->step(static_cast<float>(dt / 1000.0));
    updateGroundSettling();
    eye_ = physics_->getPosition() + glm::dvec3(0.0, kEyeHeight, 0.0);

    const glm::quat rotation = glm::angleAxis(pitch_ * kDegreesToRadians, glm::vec3(1.0f, 0.0f, 0.0f)) *
                               glm::angleAxis(yaw_ * kDegreesToRadians, glm::vec3(0.0f, 1.0f, 0.0f));
    firstPersonCamera_->setTarget(eye_, rotation);
    behindCamera_->setTarget(eye_, rotation);
    // Turned half about the vertical: the view direction with x and z negated.
    facingCamera_->setTarget(eye_, rotation * glm::angleAxis(glm::pi<float>(), glm::vec3(0.0f, 1.0f, 0.0f)));

    runAudioTasks();
    updateAudio(rotation);

    scheduler_->run(static_cast<unsigned long>(CTiming::getTimeMilliseconds()));
    updateFrameLights();
}

void World::adjustViewDistance(int frames)
{
    if (frames < autoViewDistanceMinFps_) {
        targetViewDistance_ -= kViewDistanceStep;
        if (targetViewDistance_ < minViewDistance_)
            targetViewDistance_ += kViewDistanceStep;
    } else if (frames > autoViewDistanceMaxFps_) {
        targetViewDistance_ = std::min(targetViewDistance_ + kViewDistanceStep, maxViewDistance_);
    }
}

void World::updateAudio(const glm::quat& rotation)
{
    const glm::quat inverse = glm::inverse(rotation);
    viewUp_ = inverse * glm::vec3(0.0f, 1.0f, 0.0f);
    viewBack_ = inverse * glm::vec3(0.0f, 0.0f, 1.0f);
    if (!audioDevice_)
        return;
    const glm::vec3& up = viewUp_;
    const glm::vec3& back = viewBack_;
    const float position[3] = {static_cast<float>(eye_.x), static_cast<float>(eye_.y), static_cast<float>(eye_.z)};
    const float velocity[3] = {0.0f, 0.0f, 0.0f};
    const float orientation[6] = {-back.x, -back.y, -back.z, up.x, up.y, up.z};
    audioDevice_->setListener(position, velocity, orientation);
    soundManager_->update(glm::vec3(eye_), CTiming::getTime() / 1000.0);
    audioDevice_->update();
}

void World::updateFrameLights()
{
    const glm::vec3 eye(eye_);
    ZKMutex::Lock lock(lightsMutex_);
    lightManager_.updateLights(eye, CTiming::getTime() / 1000.0);
    frameLights_ = lightManager_.lights();
    // A light exactly at the view distance stays.
    const float reachSquared = viewDistance_ * viewDistance_;
    const auto distanceSquared = [&eye](const zkdeviceinterface::PositionalLight& light) {
        const glm::vec3 offset = light.position - eye;
        return glm::dot(offset, offset);
    };
    std::erase_if(frameLights_, [&](const zkdeviceinterface::PositionalLight& light) {
        return !(distanceSquared(light) <= reachSquared);
    });
    std::sort(frameLights_.begin(), frameLights_.end(),
              [&](const zkdeviceinterface::PositionalLight& a, const zkdeviceinterface::PositionalLight& b) {
                  return distanceSquared(a) < distanceSquared(b);
              });
}

void World::clampPitch()
{
    pitch_ = std::clamp(pitch_, -kMaxPitch, kMaxPitch);
}

zk::engine::Camera* World::currentCamera() const
{
    switch (cameraMode_) {
    case CAMERA_BEHIND:
        return behindCamera_.get();
    case CAMERA_FACING:
        return facingCamera_.get();
    case CAMERA_CUSTOM:
        if (customCamera_)
            return customCamera_;
        break;
    case CAMERA_FIRST_PERSON:
        break;
    }
    return firstPersonCamera_.get();
}

// --- what the world adds to the scene renderer's passes ----------------------

void World::renderAfterOpaqueLayer(zkdeviceinterface::Device*, const zkmath::Frustum& frustum)
{
    renderGround();
    if (terrain_)
        terrain_->render(frustum);
}

void World::renderGround()
{
    if (!ground_)
        return;
    if (groundFollowsEye_) {
        glm::dvec3 position = ground_->position();
        position.x = std::round(eye_.x / kGroundStep) * kGroundStep;
        position.z = std::round(eye_.z / kGroundStep) * kGroundStep;
        ground_->setPosition(position);
    }
    ground_->update();
    // A ground whose model did not load shows nothing rather than the
    // loading placeholder for ever.
    if (ground_->hasMesh())
        ground_->render();
}

bool World::renderOwnBackground(zkdeviceinterface::Device* device)
{
    // Without a sky the scene renderer draws the skybox, if any.
    if (!sky_)
        return false;
    device->setWorldMatrix(glm::dmat4(1.0));
    sky_->update(CTiming::getTimeDifference());
    sky_->render();
    return true;
}

void World::renderBeforeTransparentLayers(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum)
{
    renderAvatars(device, frustum);
}

void World::renderAfterTransparentLayers(zkdeviceinterface::Device*)
{
    if (buildTools_) {
        if (buildMode_)
            buildTools_->renderNewObjects();
        buildTools_->renderSelectionBoxes();
    }
}

void World::renderAvatars(zkdeviceinterface::Device* device, const zkmath::Frustum& frustum)
{
    const std::shared_ptr<zk::IOwnAvatar> own = getOwnAvatar();
    const bool showOwn = own && cameraMode_ != CAMERA_FIRST_PERSON;
    if (showOwn) {
        own->setAvatarPosition(glm::vec3(eye_ - glm::dvec3(0.0, kEyeHeight, 0.0)), yaw_, pitch_);
        own->render();
    }
    if (!avatarsVisible_)
        return;
    if (avatars_)
        avatars_->renderAll(frustum);
    device->set2DProjection();
    if (showOwn)
        own->renderName();
    if (avatars_)
        avatars_->renderNames(frustum);
    device->set3DProjection();
}

void World::render2D(zkdeviceinterface::Device* device)
{
    device->set2DProjection();
    if (showPerformanceIndicators_ && frameTime_)
        frameTime_->render();
    if (webOverlay_) {
        device->setBlending(zkdeviceinterface::Device::BM_PREMULTIPLIED_ALPHA);
        device->setDepthMode(false, false);
        webOverlay_->render();
        device->setBlending(zkdeviceinterface::Device::BM_ALPHA);
        device->setDepthMode(true, true);
    }
    if (debugText_)
        debugText_->render(device, device->getFrameDiagnosticsText());
}
