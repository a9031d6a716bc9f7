// The world server's settings: the listeners that apply a key at once, the
// appliers per group and the full pass after all settings arrived. Main
// thread (listeners, where the map is written) and the frame (the full
// pass, a render task); both are the main thread on this platform.

#include "foundation/Log.h"
#include "world/World.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <glm/gtc/constants.hpp>
#include <yaml-cpp/yaml.h>

#include "engine/mesh/SkyboxMesh.h"
#include "foundation/Colour.h"
#include "objectpath/ObjectPath.h"
#include "objectpath/textures/FileTextureManager.h"
#include "objectpath/textures/MaskLoader.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "objects/ActionInterpreter.h"
#include "objects/StandardObject.h"
#include "objects/StandardObjectServices.h"
#include "objects/avatars/AvatarList.h"
#include "world/GuiBridge.h"
#include "world/ObjectTerrain.h"
#include "world/UrlPolicy.h"
#include "world/WebViewOverlay.h"
#include "world/WorldSky.h"

#ifndef QUELORA_DEFAULT_OBJECT_PATH
// A build may define its own default beforehand. objectPathSetting() falls back on this one when
// the world names no object path, names an empty one, or names an address that is not http or
// https.
#define QUELORA_DEFAULT_OBJECT_PATH "http://objects.quelora.invalid/zkbuild/"
#endif

namespace {

// Defaults of the world settings.
constexpr float kDefaultNearPlane = 0.03f;
// How far across the ground the avatar may be from a provisional entry
// point and still count as not moved by the user.
constexpr float kUnmovedDistance = 1e-3f;
constexpr float kDefaultFarPlane = 40.0f;
constexpr double kDefaultFovDegrees = 50.0;
// A perspective projection uses the tangent of half the angle, which grows without bound towards
// 180 degrees. At 179 it is still finite, about 115.
constexpr double kMaxFovDegrees = 179.0;
const glm::vec3 kDefaultLightColor{1.0f};
constexpr const char* kDefaultFogColor = "FFFFFF";
// Used when fog_color has a text that does not parse. A world that leaves the key out gets white
// fog through kDefaultFogColor instead.
const glm::vec3 kUnreadableFogColor{1.0f, 0.0f, 0.0f};
constexpr float kDefaultTerrainScale = 1.0f;
constexpr float kDefaultTerrainOffset = -0.02f;
constexpr int kDefaultTerrainSelectionWidth = 10;
constexpr int kMinTerrainSelectionWidth = 1;
constexpr int kMaxTerrainSelectionWidth = 32;
constexpr float kVisibilityPerUnit = 0.1f; // "override_visibility" is in tenths
constexpr const char* kDefaultVisibleName = "Nowhere";
constexpr const char* kAvatarListFolder = "avatars/";
constexpr const char* kAvatarListLocalName = "avatars.yml";

// One list per applier: a change to a key in a list runs that applier again over its whole group.
// The full pass in reloadWorldSettings() does not call the fog, sky and visibility appliers, so a
// new key of those groups has no effect until it is listed here.
const std::vector<std::string> kCameraKeys = {"nearplane", "farplane", "fov"};
const std::vector<std::string> kFogKeys = {"fog_begin", "fog_end", "fog_density", "fog_color", "fog_mode"};
const std::vector<std::string> kLightKeys = {"worldlight_ambient", "worldlight_diffuse", "worldlight_specular",
                                             "worldlight_position", "worldlight_srgb_colors"};
// "sky" is in this list and in kSkyKeys, because the skybox and the drawn sky exclude each other:
// switching the key must remove one and bring in the other.
const std::vector<std::string> kSkyboxKeys = {"skybox", "skybox_swaplr", "skybox_extension", "sky"};
const std::vector<std::string> kSkyKeys = {"sky",
                                           "sky_srgb_colors",
                                           "sky_color1",
                                           "sky_color2",
                                           "sky_color3",
                                           "sky_color4",
                                           "sky_clouds1",
                                           "sky_clouds2",
                                           "sky_clouds1_color",
                                           "sky_clouds2_color",
                                           "sky_clouds1_scale",
                                           "sky_clouds2_scale",
                                           "sky_clouds1_velocity",
                                           "sky_clouds2_velocity"};
const std::vector<std::string> kMovementKeys = {"allow_passthrough", "allow_flying", "walk_speed", "run_speed"};

constexpr const char* kRecommendationIntro =
    "Your Quelora quality settings are below the recommended minimum for this world. Consider making the "
    "following changes to improve your experience:";
constexpr const char* kPerPixelLightingRecommendation =
    "Use a renderer that supports per pixel lighting (like OpenGL with shaders or Direct3D 11)";

// A colour component of a world light: any non-negative finite value
// (lights may be brighter than 1); others count as 0.
float lightComponent(float value)
{
    // Negative values must go before std::pow sees them, as a negative base with a fractional
    // exponent gives NaN. The isfinite test catches NaN and infinity.
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

glm::vec3 raised(const glm::vec3& color, float power)
{
    // With a power of 2.2 a component of 0.5 becomes about 0.22, 1 stays 1 and 2 becomes about
    // 4.6. A power of 1 keeps valid components as they are but still turns negative or non-finite
    // ones into 0.
    return glm::vec3(std::pow(lightComponent(color.x), power), std::pow(lightComponent(color.y), power),
                     std::pow(lightComponent(color.z), power));
}

bool settingsFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The match is exact and case-sensitive. Any other text, "none" and "Linear" included, turns the
// fog off.
int fogModeFromText(const std::string& text)
{
    if (text == "linear")
        return zkdeviceinterface::FOG_LINEAR;
    if (text == "exp" || text == "exponential")
        return zkdeviceinterface::FOG_EXP;
    if (text == "exp2" || text == "exponential2")
        return zkdeviceinterface::FOG_EXP2;
    return zkdeviceinterface::FOG_NONE;
}

} // namespace

void World::registerSettingListeners()
{
    // Listeners stay for the settings' lifetime; a second reset must not
    // register them twice.
    if (listenersRegistered_)
        return;
    listenersRegistered_ = true;
    worldSettings_.addOnSettingChanged(kCameraKeys, [this] { reloadWorldCameraSettings(); });
    worldSettings_.addOnSettingChanged(kFogKeys, [this] { reloadWorldFogSettings(); });
    worldSettings_.addOnSettingChanged(kLightKeys, [this] { reloadWorldLightSettings(); });
    worldSettings_.addOnSettingChanged(kSkyboxKeys, [this] { reloadWorldSkyboxSettings(); });
    worldSettings_.addOnSettingChanged(std::vector<std::string>{"objectpath"}, [this] { applyObjectPathSetting(); });
    worldSettings_.addOnSettingChanged(kSkyKeys, [this] { reloadWorldSkySettings(); });
    worldSettings_.addOnSettingChanged(kMovementKeys, [this] { reloadWorldMovementSettings(); });
    worldSettings_.addOnSettingChanged(std::vector<std::string>{"override_visibility"},
                                       [this] { applyVisibilityOverride(); });
    worldSettings_.addOnSettingChanged(std::vector<std::string>{"allow_debug_menu"}, [this] {
        zkgui::get()->setAllowDebugMenu(worldSettings_.get<bool>("allow_debug_menu", true));
    });
}

void World::setWorldSettings(const std::map<std::string, std::string>& settings)
{
    // The map hands out its keys in sorted order, so a listener can run while its group is half
    // updated. Going from planes 50 and 2000 to 1 and 40, "farplane" comes before "nearplane": the
    // pair 50 and 40 is refused and the defaults hold until the near plane follows.
    for (const auto& [key, value] : settings)
        worldSettings_.set(key, value);
}

std::string World::getVisibleName() const
{
    std::string name;
    // The fallback depends on the lookup failing, not on the text being empty.
    return worldSettings_.get("worldname", &name) ? name : std::string(kDefaultVisibleName);
}

void World::setName(const std::string& name)
{
    name_ = name;
    worldSettings_.set("worldname", name);
}

std::string World::objectPathSetting() const
{
    std::string url;
    if (!worldSettings_.get("objectpath", &url) || url.empty())
        return QUELORA_DEFAULT_OBJECT_PATH;
    // The address comes from the world's server, so its scheme is checked before the object path
    // gets to fetch from it. Both callers that set the path go through this method.
    if (!zk::urlpolicy::isFetchableAddress(url)) {
        LOG_WARNING("World: the object path %s is not an http or https address; the default is used\n", url.c_str());
        return QUELORA_DEFAULT_OBJECT_PATH;
    }
    return url;
}

// --- appliers ---------------------------------------------------------------

void World::reloadWorldCameraSettings()
{
    float nearPlane = worldSettings_.get<float>("nearplane", kDefaultNearPlane);
    float farPlane = worldSettings_.get<float>("farplane", kDefaultFarPlane);
    // Planes that make no projection (from a careless or hostile world)
    // count as malformed: both take their defaults.
    if (!(std::isfinite(nearPlane) && std::isfinite(farPlane) && nearPlane > 0.0f && farPlane > nearPlane)) {
        // Replacing just one plane could leave a pair that is still impossible: a near plane of 50
        // kept beside the default far plane of 40. So near 0.5 with far 0.2 becomes 0.03 and 40.
        nearPlane = kDefaultNearPlane;
        farPlane = kDefaultFarPlane;
    }
    defaultProjection_.setClippingPlanes(nearPlane, farPlane);
    double fov = worldSettings_.get<double>("fov", kDefaultFovDegrees);
    // Written as a negated range so that NaN, for which both comparisons are false, also takes the
    // default. The value is still in degrees here; setFov gets radians, 50 degrees being about
    // 0.873.
    if (!(fov > 0.0 && fov <= kMaxFovDegrees))
        fov = kDefaultFovDegrees;
    defaultProjection_.setFov(fov * glm::pi<double>() / 180.0);
    if (terrain_)
        terrain_->setFarPlane(farPlane);
}

void World::reloadWorldFogSettings()
{
    fogBegin_ = worldSettings_.get<float>("fog_begin", 0.0f);
    fogEnd_ = worldSettings_.get<float>("fog_end", 0.0f);
    fogDensity_ = worldSettings_.get<float>("fog_density", 0.0f);
    const std::string text = worldSettings_.get<std::string>("fog_color", kDefaultFogColor);
    unsigned char rgba[4] = {0, 0, 0, 0};
    glm::vec3 color = kUnreadableFogColor;
    // On a failed parse the colour set above stays. The fourth byte is not used.
    if (ParseHexColor(text, rgba))
        color = glm::vec3(rgba[0], rgba[1], rgba[2]) / 255.0f;
    const float gamma = device_ ? device_->getGamma() : 1.0f;
    // The colour is raised to the device's gamma: a byte of 128 is 0.502 after the division and
    // about 0.22 at gamma 2.2. Without a device the power is 1 and the colour stays as written.
    fogColor_ = raised(color, gamma);
    fogMode_ = fogModeFromText(worldSettings_.get<std::string>("fog_mode", "none"));
}

void World::reloadWorldLightSettings()
{
    glm::vec3 ambient = worldSettings_.get<glm::vec3>("worldlight_ambient", kDefaultLightColor);
    glm::vec3 diffuse = worldSettings_.get<glm::vec3>("worldlight_diffuse", kDefaultLightColor);
    glm::vec3 specular = worldSettings_.get<glm::vec3>("worldlight_specular", kDefaultLightColor);
    // Only a value that decodes to false ("0") turns the conversion off.
    const bool srgb = worldSettings_.get<bool>("worldlight_srgb_colors", true);
    // The conversion needs both the setting and a device; lacking either, the power is 1, and
    // raised() then just removes negative and non-finite components.
    const float power = srgb && device_ ? device_->getGamma() : 1.0f;
    ambient_ = raised(ambient, power);
    diffuse_ = raised(diffuse, power);
    specular_ = raised(specular, power);
    const glm::vec3 position = worldSettings_.get<glm::vec3>("worldlight_position", kDefaultLightPosition);
    // A zero or unreadable position has no direction: the default light.
    const float length = glm::length(position);
    // The setting says where the light stands, while the stored vector points from there to the
    // origin with length 1: a position of (0, 10, 0) gives (0, -1, 0). The length is tested as
    // well as the components because squaring very large finite components can overflow to
    // infinity.
    lightDirection_ = settingsFinite(position) && std::isfinite(length) && length > 0.0f
                          ? -position / length
                          : -glm::normalize(kDefaultLightPosition);
}

void World::reloadWorldSkyboxSettings()
{
    if (!device_)
        return;
    // The old box goes before the settings are read, so both returns below leave the world without
    // a skybox rather than with an outdated one.
    skybox_.reset();
    textureManager_->clean();
    if (worldSettings_.get<bool>("sky", false))
        return;
    const std::string base = worldSettings_.get<std::string>("skybox", "");
    if (base.empty())
        return;
    const bool swapLeftRight = worldSettings_.get<bool>("skybox_swaplr", true);
    const std::string ending = "." + worldSettings_.get<std::string>("skybox_extension", "jpg");
    // The order of the suffixes is the order of the mesh's faces. With the default settings a base
    // of "day" gives day_fr.jpg, day_lf.jpg, day_bk.jpg, day_rt.jpg, day_up.jpg and day_bt.jpg;
    // with skybox_swaplr off, _rt comes second and _lf fourth.
    const char* const suffixes[zk::engine::SkyboxMesh::kFaceCount] = {
        "_fr", swapLeftRight ? "_lf" : "_rt", "_bk", swapLeftRight ? "_rt" : "_lf", "_up", "_bt"};
    zk::engine::SkyboxMesh::Faces faces;
    for (int face = 0; face < zk::engine::SkyboxMesh::kFaceCount; ++face)
        faces[face] = textureManager_->get(base + suffixes[face] + ending, true, true);
    skybox_ = std::make_unique<zk::engine::SkyboxMesh>(device_, std::move(faces));
}

void World::reloadWorldSkySettings()
{
    if (!worldSettings_.get<bool>("sky", false)) {
        sky_.reset();
        return;
    }
    // An existing sky is kept and takes changes through updateSettings() below. A caller that
    // needs it built anew, as after a change of object path, must reset sky_ first.
    if (!sky_) {
        // The lambda holds a plain pointer, so the texture manager must outlive sky_ and must not
        // be replaced while a sky exists.
        FileTextureManager* textures = textureManager_.get();
        sky_ = std::make_unique<zk::WorldSky>(device_, [textures](const std::string& name, bool relative, bool sRGB) {
            return std::shared_ptr<zk::engine::Texture>(textures->get(name, relative, sRGB));
        });
        // A sky that fails to start is dropped, so sky_ is either empty or ready for use, and the
        // next change of a sky key tries again.
        if (!sky_->init()) {
            sky_.reset();
            return;
        }
    }
    sky_->updateSettings(worldSettings_);
}

void World::reloadWorldMovementSettings()
{
    allowPassthrough_ = worldSettings_.get<bool>("allow_passthrough", true);
    allowFlying_ = worldSettings_.get<bool>("allow_flying", true);
    walkSpeed_ = worldSettings_.get<double>("walk_speed", kDefaultWalkSpeed);
    runSpeed_ = worldSettings_.get<double>("run_speed", kDefaultRunSpeed);
    // The two speeds fall back separately: an unusable run speed leaves a valid walk speed in
    // place.
    if (!std::isfinite(walkSpeed_))
        walkSpeed_ = kDefaultWalkSpeed;
    if (!std::isfinite(runSpeed_))
        runSpeed_ = kDefaultRunSpeed;
}

void World::applyObjectPathSetting()
{
    // The new path must be set before the skybox and sky are rebuilt, since their textures are
    // looked up by names relative to it. Both are reset here because reloadWorldSkyboxSettings()
    // returns early without a device and reloadWorldSkySettings() would otherwise keep the sky it
    // has.
    objectPath_->setObjectPath(objectPathSetting());
    textureManager_->reset();
    skybox_.reset();
    sky_.reset();
    reloadWorldSkyboxSettings();
    reloadWorldSkySettings();
}

void World::applyVisibilityOverride()
{
    const int value = worldSettings_.get<int>("override_visibility", 0);
    if (value > 0) {
        // The world may not see farther than the user allows: a far view
        // costs memory and time in every part that works by distance.
        const float distance = std::min(static_cast<float>(value) * kVisibilityPerUnit, maxViewDistance_);
        // Both distances take the same value, so no difference is left between the current and the
        // target one. A setting of 500 means 50 units, or 30 if that is the user's maximum. A
        // setting of 0 or less leaves both as they are, though the GUI is still told.
        viewDistance_ = distance;
        targetViewDistance_ = distance;
    }
    zkgui::get()->setVisibilityOverride(value);
}

// --- the full pass -------------------------------------------------------------

void World::awaitServerSettings()
{
    objectPath_->awaitWorldSettings();
}

void World::applyObjectPathSettings()
{
    // Unlike applyObjectPathSetting(), this leaves textures, skybox and sky alone; the full pass
    // cleans the textures and rebuilds the skybox itself.
    objectPath_->setObjectPath(objectPathSetting());
    const std::string password = worldSettings_.get<std::string>("objectpassword", "");
    // The masks' password first: the object path's lets the archives that
    // waited for it be read, masks among them.
    CMaskLoader::setZipPassword(password);
    objectPath_->setObjectPassword(password);
}

// The order matters. The object path and its password come first because later steps fetch through
// them. The camera precedes the terrain, which takes its far plane from the projection, and the
// terrain precedes the ground, which asks whether there is a terrain. The own avatar is built at
// once and again when the requested avatar list has arrived.
void World::reloadWorldSettings()
{
    setWebViewUrl(worldSettings_.get<std::string>("web_overlay", ""));
    applyObjectPathSettings();
    textureManager_->clean();
    reloadWorldCameraSettings();
    reloadWorldMovementSettings();
    reloadTerrain();
    reloadGround();
    rebuildOwnAvatar();
    requestAvatarList();
    reloadWorldSkyboxSettings();
    reloadWorldLightSettings();

    // A welcome text from the world is shown as it stands; the standard sentence with the world's
    // visible name and the login name is made when the key is missing.
    std::string welcome;
    if (!worldSettings_.get("welcome", &welcome))
        welcome = "Welcome to " + getVisibleName() + ", " + loginName_;
    zkgui::get()->addChatSeparator();
    GUI_ClientChat(zk::ClientSender::World, welcome, 0, 0, 255, false, false, CHAT_ICON_PLAIN,
                   chatLinksShown(zk::clientSenderWord(zk::ClientSender::World), welcome));
    checkRecommendations();

    if (avatars_)
        avatars_->reloadAvatarObjects();
    zkobjects::ActionInterpreter& interpreter = services_->actionInterpreter();
    interpreter.setEnableLockedMaterials(worldSettings_.get<bool>("locked_materials", false));
    interpreter.setDefaultSoundChannel(worldSettings_.get<std::string>("default_sound_channel", ""));

    settingsReceived_ = true;
    if (entryPointPending_) {
        // Cleared before the teleport, so a later pass over the settings does not move the user
        // again unless an entry point has become pending once more.
        entryPointPending_ = false;
        // Falling from the provisional spot is not moving away from it.
        const glm::vec3 at = physics_->getPositionInternal();
        // The axes are tested separately against 0.001: a drift of 0.0005 still leads to the entry
        // point, while 0.002 along x or z leaves the user where they are.
        if (std::abs(at.x - provisionalEntry_.x) < kUnmovedDistance &&
            std::abs(at.z - provisionalEntry_.z) < kUnmovedDistance)
            teleportToEntryPoint();
    }
}

void World::reloadTerrain()
{
    if (!worldSettings_.get<bool>("terrain", false)) {
        terrain_.reset();
        return;
    }
    zk::TerrainParameters parameters;
    parameters.scale = worldSettings_.get<float>("terrainscale", kDefaultTerrainScale);
    parameters.offset = worldSettings_.get<float>("terrainoffset", kDefaultTerrainOffset);
    parameters.reverseDiagonals = worldSettings_.get<bool>("terrain_reverse_diagonals", false);
    // A width of 0 becomes 1 and one of 100 becomes 32.
    parameters.maxSelectionWidth = std::clamp(
        worldSettings_.get<int>("terrain_max_selection_width", kDefaultTerrainSelectionWidth),
        kMinTerrainSelectionWidth, kMaxTerrainSelectionWidth);
    if (!std::isfinite(parameters.scale) || parameters.scale <= 0.0f)
        parameters.scale = kDefaultTerrainScale;
    if (!std::isfinite(parameters.offset))
        parameters.offset = kDefaultTerrainOffset;
    // World lets go of the old terrain before the new one is made. If the factory then returns
    // null, terrain_ stays empty and reloadGround() makes a ground object instead.
    terrain_.reset();
    terrain_ = terrainFactory_ ? terrainFactory_(parameters)
                               : std::make_shared<zk::ObjectTerrain>(services_.get(), parameters);
    if (!terrain_)
        return;
    terrain_->load();
    // The camera applier passes the far plane just to the terrain that exists when it runs, so a
    // new terrain has to be given the current value here.
    terrain_->setFarPlane(static_cast<float>(defaultProjection_.getFarPlane()));
}

void World::reloadGround()
{
    groundFollowsEye_ = worldSettings_.get<bool>("groundrepeats", false);
    ground_.reset();
    const std::string model = worldSettings_.get<std::string>("ground", "");
    // A world without terrain always has a ground object, also without a
    // model (which fetches nothing and draws nothing).
    if (model.empty() && terrain_)
        return;
    auto ground = std::make_shared<zkobjects::StandardObject>(services_.get());
    ground->setInWorld(false);
    zkobjects::BaseObject::ObjectData data;
    // The object's own data is read first and written back with the model changed, so its other
    // fields keep the values the object started with.
    ground->getObjectData(&data);
    data.model = model;
    ground->setObjectData(data);
    ground->load(false);
    ground_ = std::move(ground);
}

void World::rebuildOwnAvatar()
{
    // The avatar type is an index into the avatar list, so the avatar must be rebuilt whenever
    // that list is replaced. Without an avatar manager the own avatar is cleared.
    setOwnAvatar(avatars_ ? avatars_->createAvatarObject(0, loginName_, static_cast<unsigned>(avatarType_)) : nullptr);
}

void World::requestAvatarList()
{
    if (!avatars_)
        return;
    // The default asks for avatars/avatars.yml. The local name stays avatars.yml whatever file the
    // world chooses.
    const std::string file = worldSettings_.get<std::string>("avatars_file", "avatars");
    // Runs on a loader thread; the world's teardown stops the loader
    // threads before anything it reaches goes.
    objectPath_->downloadFromObjectPath(
        kAvatarListFolder + file + ".yml", kAvatarListLocalName,
        [this](bool ok, const std::string& localPath) {
            // A failed download changes nothing: the avatars stay as the full pass left them.
            if (ok)
                applyAvatarList(localPath);
        },
        true);
}

void World::applyAvatarList(const std::string& localPath)
{
    // Loader thread: read and parse here; the avatars change in the frame,
    // where they are drawn.
    std::ifstream in(localPath, std::ios::binary);
    std::ostringstream text;
    char buffer[4096];
    long total = 0;
    // The last block is usually short, which makes read() fail although gcount() is above 0; the
    // second test keeps that tail. A file of 10000 bytes comes as 4096, 4096 and 1808, then a
    // count of 0 ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        total += in.gcount();
        // Tested before the block is written, so the text in memory never exceeds the limit. An
        // oversized list is dropped whole rather than cut, and the present avatars stay.
        if (total > kMaxAvatarListBytes) {
            LOG_WARNING("World: the avatar list is larger than %ld bytes and is not read\n", kMaxAvatarListBytes);
            return;
        }
        text.write(buffer, in.gcount());
    }
    // Parsed within limits of size, nesting and nodes: a hostile list must
    // not exhaust the parser's stack or memory.
    const zk::AvatarListReader::Result read = zk::AvatarListReader::parseQuietly(text.str());
    // An error is logged but does not end the method: the document the reader returned is still
    // passed on.
    if (!read.ok())
        LOG_WARNING("YAML exception: %s\n", read.error.c_str());
    auto document = std::make_shared<YAML::Node>(read.document);
    // The task may run after this method has returned, so it shares ownership of the document. It
    // checks closing_ and avatars_ when it runs, as either may have changed since it was queued.
    runOnRenderThread([this, document] {
        if (closing_ || !avatars_)
            return;
        // The list must be in before the own avatar is rebuilt, because its type is looked up
        // there. The rebuild makes a new avatar object, so the position filter is switched off
        // afterwards, on the new one.
        avatars_->loadAvatarList(*document);
        rebuildOwnAvatar();
        if (const std::shared_ptr<zk::IOwnAvatar> own = getOwnAvatar())
            own->setPositionFilterEnabled(false);
    });
}

void World::checkRecommendations()
{
    // The advice appears when the world asks for it and a device exists that lacks per pixel
    // lighting.
    if (!worldSettings_.get<bool>("recommend_per_pixel_lighting", false) || !device_)
        return;
    if (device_->getDeviceCaps().has(zkdeviceinterface::DeviceCaps::PER_PIXEL_LIGHTING))
        return;
    std::string text = kRecommendationIntro;
    text += "\n\t - ";
    text += kPerPixelLightingRecommendation;
    GUI_ClientChat(zk::ClientSender::System, text, 255, 0, 0, false, false, CHAT_ICON_SYSTEM);
}

void World::setWebViewUrl(const std::string& url)
{
    // The old page goes first, so an empty or refused address leaves no overlay.
    webOverlay_.reset();
    if (url.empty())
        return;
    if (!zk::urlpolicy::isFetchableAddress(url)) {
        LOG_WARNING("World: the web overlay %s is not an http or https address and is not shown\n", url.c_str());
        return;
    }
    if (webOverlayFactory_) {
        // A factory that is set has the final word: if it returns null there is no overlay, and
        // the built-in one below is not tried.
        webOverlay_ = webOverlayFactory_(device_, url, viewWidth_, viewHeight_);
        return;
    }
    // Starts the web renderer on first use; without one there is no overlay.
    if (device_ && zk::engine::WebRendererPlugin::getInstance(true))
        webOverlay_ = std::make_unique<zk::WebViewOverlay>(device_, url, viewWidth_, viewHeight_);
}
