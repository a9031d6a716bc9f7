/*
 * Turns an object's data text into particle emitter settings and runs the emitter built from them.
 * load() parses the text, builds the emitter and swaps it in with its textures; the scene then
 * draws it through render(), which advances and draws it in one step. The property editor only
 * rewrites the data text, so an edit shows after another load(). The emitter, settings, textures
 * and culling values are shared under mutex_, while a tag handler may start and stop the emitter
 * from outside.
 */
#include "objects/emitters/ParticleEmitterObject.h"

#include <algorithm>
#include <cfloat>
#include <sstream>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "engine/particles/GenericParticleEmitter.h"
#include "engine/particles/SingleSpriteParticleEmitter.h"
#include "foundation/Colour.h"
#include "foundation/ConfigFile.h"
#include "foundation/FrameClock.h"
#include "objects/StandardObjectServices.h"
#include "objects/UserContext.h"

namespace zkobjects {

namespace {

using Settings = zk::engine::ParticleEmitterSettings;

constexpr const char* kFullUrlMark = "://";
constexpr const char* kMaskSuffix = ".zip";
constexpr const char* kSingleSpritePreference = "single_sprite_pe";
constexpr int kSceneLayerOfFirstTransparent = zk::SCENE_LAYER_TRANSPARENT_1;
constexpr double kEmitterMillisecondsPerSecond = 1000.0;
const glm::vec3 kDefaultSize(0.1f);

// One setting word and its value; the same tables serve reading and writing, so a word added here
// works both ways.
struct Word {
    const char* text;
    int value;
};
constexpr Word kParticleTypes[] = {{"sprite", Settings::SPRITE},
                                   {"facer", Settings::FACER},
                                   {"flat_panel", Settings::FLAT_PANEL},
                                   {"double_flat_panel", Settings::DOUBLE_FLAT_PANEL}};
constexpr Word kBlends[] = {{"normal", Settings::BLEND_NORMAL}, {"add", Settings::BLEND_ADDITIVE}};
constexpr Word kLayers[] = {{"transparent1", 0}, {"transparent2", 1}, {"transparent3", 2}};

// The match is exact, including case; an unknown word gives the fallback.
template <std::size_t N>
int wordValue(const Word (&words)[N], const std::string& text, int fallback)
{
    for (const Word& word : words) {
        if (text == word.text)
            return word.value;
    }
    return fallback;
}

// Gives null for a value without a word, so callers must choose what to write then.
template <std::size_t N>
const char* valueWord(const Word (&words)[N], int value)
{
    for (const Word& word : words) {
        if (value == word.value)
            return word.text;
    }
    return nullptr;
}

// Red, green and blue of a hexadecimal colour, each 0..1; black when it
// does not parse (alpha digits are ignored).
glm::vec3 readColour(const std::string& text)
{
    unsigned char rgba[4] = {0, 0, 0, 255};
    if (!ParseHexColor(text, rgba))
        return glm::vec3(0.0f);
    return glm::vec3(rgba[0], rgba[1], rgba[2]) / 255.0f;
}

void setVector(ConfigFile& file, const char* key, const glm::vec3& v)
{
    file.setVector(key, v.x, v.y, v.z);
}

} // namespace

// Switches the emitter with the owner's "tag" command.
class ParticleEmitterObject::TagHandler final : public zk::ITagHandler {
public:
    explicit TagHandler(ParticleEmitterObject* object) : object_(object) {}
    void run(bool on) override { object_->setEmitterRunning(on); }

private:
    // Not owned. The object owns this handler and drops it in its destructor, so the pointer stays
    // valid while the handler exists.
    ParticleEmitterObject* object_;
};

ParticleEmitterObject::ParticleEmitterObject(StandardObjectServices* services) : BaseObject(services)
{
    radius_ = kMovingRadius;
    transparent_ = true;
    // The record is read, changed and put back whole, so the fields other than the type keep their
    // values.
    ObjectData data;
    getObjectData(&data);
    data.type = OBJECT_TYPE_PARTICLE_EMITTER;
    setObjectData(data);
}

ParticleEmitterObject::~ParticleEmitterObject()
{
    // The handler goes first because it calls back into this object. The emitter is moved out
    // under the lock but released after it, so mutex_ is not held during the release.
    dropTagHandler();
    std::unique_ptr<zk::engine::ParticleEmitter> emitter;
    {
        ZKMutex::Lock lock(mutex_);
        emitter = std::move(emitter_);
    }
    releaseEmitter(std::move(emitter));
}

// Missing keys take the defaults given here, so an empty text still yields usable settings.
Settings ParticleEmitterObject::readSettings(const std::string& text)
{
    std::istringstream in(text);
    const ConfigFile file(in);
    Settings s;
    s.texture = file.getString("texture", kDefaultTexture);
    s.mask = file.getString("mask", "");
    s.tag = file.getString("tag", "");
    s.emitterLifespan = file.getInteger("emitter_lifespan", 0);
    s.particleLifespan = file.getInteger("particle_lifespan", 0);
    s.fadeInTime = file.getInteger("fade_in_time", 0);
    s.fadeOutTime = file.getInteger("fade_out_time", 0);
    const int releaseTime = file.getInteger("release_time", 0);
    // The plain key is the fallback for both ends of the range: "release_time" 200 alone gives 200
    // to 200, and adding "release_time_max" 500 gives 200 to 500. Times below kMinReleaseTime are
    // raised to it.
    s.releaseTimeMin = std::max(file.getInteger("release_time_min", releaseTime), kMinReleaseTime);
    s.releaseTimeMax = std::max(file.getInteger("release_time_max", releaseTime), kMinReleaseTime);
    const int releaseCount = file.getInteger("release_count", 0);
    // The same fallback as for the times, but here the limit is an upper one: larger counts are
    // cut to kMaxReleaseCount.
    s.releaseCountMin = std::min(file.getInteger("release_count_min", releaseCount), kMaxReleaseCount);
    s.releaseCountMax = std::min(file.getInteger("release_count_max", releaseCount), kMaxReleaseCount);
    s.opacity = file.getFloat("opacity", 1.0f);
    s.interpolate = file.getBool("interpolate", false);
    s.multiplyWorldAmbient = file.getBool("multiply_world_ambient", false);
    s.volumeMin = file.getVector("volume_min", glm::vec3(0.0f));
    s.volumeMax = file.getVector("volume_max", glm::vec3(0.0f));
    s.speedMin = file.getVector("speed_min", glm::vec3(0.0f));
    s.speedMax = file.getVector("speed_max", glm::vec3(0.0f));
    s.sizeMin = file.getVector("size_min", kDefaultSize);
    s.sizeMax = file.getVector("size_max", kDefaultSize);
    s.accelerationMin = file.getVector("acceleration_min", glm::vec3(0.0f));
    s.accelerationMax = file.getVector("acceleration_max", glm::vec3(0.0f));
    // A single angle or spin likewise fills both ends unless the text names an end itself.
    const glm::vec3 startAngle = file.getVector("start_angle", glm::vec3(0.0f));
    s.startAngleMin = file.getVector("start_angle_min", startAngle);
    s.startAngleMax = file.getVector("start_angle_max", startAngle);
    const glm::vec3 spin = file.getVector("spin", glm::vec3(0.0f));
    s.spinMin = file.getVector("spin_min", spin);
    s.spinMax = file.getVector("spin_max", spin);
    s.particleType = wordValue(kParticleTypes, file.getString("particle_type", "sprite"), Settings::SPRITE);
    s.blend = file.getString("blend", "normal") == "add" ? Settings::BLEND_ADDITIVE : Settings::BLEND_NORMAL;
    s.layer = wordValue(kLayers, file.getString("layer", "transparent2"), 1);
    // "color" alone gives both ends the same colour. With no colour key the range runs from black
    // to white.
    s.colorMin = readColour(file.getString("color_min", file.getString("color", "000000")));
    s.colorMax = readColour(file.getString("color_max", file.getString("color", "FFFFFF")));
    return s;
}

std::string ParticleEmitterObject::writeSettings(const Settings& s)
{
    ConfigFile file;
    file.setBool("interpolate", s.interpolate);
    file.setBool("multiply_world_ambient", s.multiplyWorldAmbient);
    file.setString("tag", s.tag);
    file.setInteger("emitter_lifespan", s.emitterLifespan);
    file.setInteger("particle_lifespan", s.particleLifespan);
    file.setInteger("fade_in_time", s.fadeInTime);
    file.setInteger("fade_out_time", s.fadeOutTime);
    // Equal ends are written as the one key that readSettings() uses for both, so 200 and 200
    // become a single "release_time" and read back the same.
    if (s.releaseTimeMin == s.releaseTimeMax) {
        file.setInteger("release_time", s.releaseTimeMin);
    } else {
        file.setInteger("release_time_min", s.releaseTimeMin);
        file.setInteger("release_time_max", s.releaseTimeMax);
    }
    if (s.releaseCountMin == s.releaseCountMax) {
        file.setInteger("release_count", s.releaseCountMin);
    } else {
        file.setInteger("release_count_min", s.releaseCountMin);
        file.setInteger("release_count_max", s.releaseCountMax);
    }
    file.setFloat("opacity", s.opacity);
    setVector(file, "volume_min", s.volumeMin);
    setVector(file, "volume_max", s.volumeMax);
    setVector(file, "speed_min", s.speedMin);
    setVector(file, "speed_max", s.speedMax);
    setVector(file, "size_min", s.sizeMin);
    setVector(file, "size_max", s.sizeMax);
    setVector(file, "acceleration_min", s.accelerationMin);
    setVector(file, "acceleration_max", s.accelerationMax);
    setVector(file, "start_angle_min", s.startAngleMin);
    setVector(file, "start_angle_max", s.startAngleMax);
    setVector(file, "spin_min", s.spinMin);
    setVector(file, "spin_max", s.spinMax);
    file.setString("color_min", zk::engine::toRgbHexColorString(&s.colorMin.x));
    file.setString("color_max", zk::engine::toRgbHexColorString(&s.colorMax.x));
    file.setString("texture", s.texture);
    file.setString("mask", s.mask);
    // A value without a word is written as "sprite", which is also what the reader falls back to.
    const char* type = valueWord(kParticleTypes, s.particleType);
    file.setString("particle_type", type ? type : "sprite");
    // An unknown blend leaves the key out, and the reader then takes normal blending.
    if (const char* blend = valueWord(kBlends, s.blend))
        file.setString("blend", blend);
    // Layer 1 is what the reader assumes without the key, so it is not written. A value outside
    // the table is left out as well and reads back as 1.
    if (s.layer != 1) {
        if (const char* layer = valueWord(kLayers, s.layer))
            file.setString("layer", layer);
    }
    std::ostringstream out;
    file.writeToStream(out);
    return out.str();
}

// Static means that all six vectors are no longer than kStaticThreshold. Spin and size are not
// looked at here; load() brings the size in through the culling radius.
bool ParticleEmitterObject::isStatic(const Settings& s)
{
    const glm::vec3* vectors[] = {&s.speedMin,        &s.speedMax,  &s.accelerationMin,
                                  &s.accelerationMax, &s.volumeMin, &s.volumeMax};
    return std::all_of(std::begin(vectors), std::end(vectors),
                       [](const glm::vec3* v) { return glm::length(*v) <= kStaticThreshold; });
}

void ParticleEmitterObject::dropTagHandler()
{
    if (!tagHandler_)
        return;
    // The handler is taken out of the context before it is freed, since the context was given a
    // plain pointer. tag_ and tagOwner_ are the values it was registered with, which the current
    // settings and owner need no longer match.
    if (servicesAlive()) {
        if (zk::UserContext* context = services()->getUserContext(tagOwner_))
            context->removeTagHandler(tag_, tagHandler_.get());
    }
    tagHandler_.reset();
}

// Takes over the emitter; null is accepted and ignored. Without a world the parameter itself frees
// it on return.
void ParticleEmitterObject::releaseEmitter(std::unique_ptr<zk::engine::ParticleEmitter> emitter)
{
    if (!emitter)
        return;
    // It frees device buffers, which belongs to the frame thread. Without a
    // world nothing draws any more and it is freed here.
    if (servicesAlive()) {
        // A captured unique_ptr would make the lambda move-only; the shared_ptr keeps it copyable.
        std::shared_ptr<zk::engine::ParticleEmitter> held(std::move(emitter));
        services()->runOnRenderThread([held]() mutable { held.reset(); });
    }
}

void ParticleEmitterObject::setEmitterRunning(bool on)
{
    // The tag command may arrive while load() swaps the emitter, so the pointer is tested and used
    // under one lock.
    ZKMutex::Lock lock(mutex_);
    if (!emitter_)
        return;
    if (on)
        emitter_->start();
    else
        emitter_->stop();
}

void ParticleEmitterObject::load(bool select)
{
    // The old handler goes before the new settings are read, as their tag may differ or be gone.
    dropTagHandler();
    const Settings settings = readSettings(data());
    const bool world = servicesAlive();

    std::shared_ptr<zk::engine::Texture> texture;
    std::shared_ptr<zk::engine::Texture> mask;
    if (world) {
        // A texture containing "://" counts as a full address and is requested with a different
        // flag from a plain name. A mask is always treated as a name and gets the suffix, so
        // "leaf" is requested as "leaf.zip".
        const bool fullUrl = settings.texture.find(kFullUrlMark) != std::string::npos;
        texture = services()->getTexture(settings.texture, !fullUrl, true);
        if (!settings.mask.empty())
            mask = services()->getTexture(settings.mask + kMaskSuffix, true, true);
    }

    // Without a world the emitter is still built, with a null device and no textures.
    zkdeviceinterface::Device* device = world ? services()->getGraphicsDevice() : nullptr;
    std::unique_ptr<zk::engine::ParticleEmitter> emitter;
    // The single sprite emitter needs both the user preference, on by default, and settings it
    // supports; otherwise the generic one is used.
    if (ConfigFile::standardConfig()->getBool(kSingleSpritePreference, true) &&
        zk::engine::SingleSpriteParticleEmitter::checkSupport(settings))
        emitter = std::make_unique<zk::engine::SingleSpriteParticleEmitter>(device, settings);
    else
        emitter = std::make_unique<zk::engine::GenericParticleEmitter>(device, settings);
    // An emitter with a tag is not started here; it waits for its tag handler to be run with true.
    if (settings.tag.empty())
        emitter->start();

    // Every load decides afresh whether the particles stay put: settings
    // that gained a speed must not stay culled by a small sphere.
    const bool still = isStatic(settings);
    // A still emitter is bounded by its larger size vector: the default of 0.1 on each axis gives
    // a radius of about 0.173.
    const float radius = still ? std::max(glm::length(settings.sizeMin), glm::length(settings.sizeMax)) : kMovingRadius;
    std::unique_ptr<zk::engine::ParticleEmitter> old;
    {
        // The parts are swapped under one lock, so drawing never pairs the new emitter with the
        // old textures or radius. Building happened before the lock and the release comes after
        // it, which keeps the locked stretch short.
        ZKMutex::Lock lock(mutex_);
        settings_ = settings;
        old = std::move(emitter_);
        emitter_ = std::move(emitter);
        texture_ = std::move(texture);
        // A text without a mask shows none (an edited text drops it).
        mask_ = std::move(mask);
        static_ = still;
        radius_ = radius;
        updateRotation();
    }
    releaseEmitter(std::move(old));

    // Registered only once the new emitter is in place, so a tag command acts on that one. The
    // owner is remembered because dropTagHandler() must find the same context again.
    if (!settings.tag.empty() && world) {
        tag_ = settings.tag;
        tagOwner_ = owner();
        tagHandler_ = std::make_unique<TagHandler>(this);
        if (zk::UserContext* context = services()->getUserContext(tagOwner_))
            context->addTagHandler(tag_, tagHandler_.get());
    }

    // An object already in a scene was added with the former layer and radius, so its entry is
    // brought up to date.
    if (sceneHandle_)
        sceneHandle_.update(sceneLayer(), glm::vec3(position()), radius, FLT_MAX, false);
    BaseObject::load(select);
}

// Locks mutex_ itself; load() and addToScene() call it with the lock released, and new callers
// should do the same.
zk::SceneLayer ParticleEmitterObject::sceneLayer() const
{
    ZKMutex::Lock lock(mutex_);
    // Out-of-range layers are pulled to the nearest end, so 5 is drawn as 2. The sum relies on the
    // transparent layers having consecutive values.
    return static_cast<zk::SceneLayer>(std::clamp(settings_.layer, 0, 2) + kSceneLayerOfFirstTransparent);
}

void ParticleEmitterObject::addToScene(zk::Scene* scene)
{
    if (!scene)
        return;
    float radius;
    {
        ZKMutex::Lock lock(mutex_);
        radius = radius_;
    }
    // The scene gets a weak pointer and does not keep the object alive through it.
    // weak_from_this() gives an empty pointer unless a shared_ptr owns the object.
    const zk::SceneRenderableKey key = scene->add(sceneLayer(), weak_from_this(), glm::vec3(position()), radius,
                                                  FLT_MAX, false);
    sceneHandle_ = zk::SceneObjectHandle(scene, key);
}

void ParticleEmitterObject::renderEmitter()
{
    if (!servicesAlive())
        return;
    zkdeviceinterface::Device* device = services()->getGraphicsDevice();
    IObjectWorld* world = services()->world();
    // Held until the drawing is done, so neither load() nor a tag command can change the emitter
    // between update and render.
    ZKMutex::Lock lock(mutex_);
    if (!emitter_ || !device)
        return;
    // Both units are set even when there is no texture or mask, so that one bound by an earlier
    // object is not picked up.
    device->setTexture(texture_ ? texture_->get() : nullptr, zkdeviceinterface::Device::UNIT_COLOR);
    device->setTexture(mask_ ? mask_->get() : nullptr, zkdeviceinterface::Device::UNIT_MASK);
    // A time difference of 16 becomes 0.016 seconds.
    const auto seconds = static_cast<float>(CTiming::getTimeDifference() / kEmitterMillisecondsPerSecond);
    emitter_->update(position(), rotation_, seconds, world->getViewBackAxis(), world->getViewUpAxis(),
                     world->getAmbientLight());
    emitter_->render();
}

void ParticleEmitterObject::render()
{
    renderEmitter();
}

void ParticleEmitterObject::renderDesignMode()
{
    renderEmitter();
    BaseObject::render();
    // Set after the base has drawn, so that this matrix, a pure shift to the position without
    // rotation, is the one that remains.
    worldMatrix_ = glm::translate(glm::dmat4(1.0), position());
}

BaseObject::BoundingBox ParticleEmitterObject::boundingBox() const
{
    ZKMutex::Lock lock(mutex_);
    // Before the first load there is no emitter, and the base box stands in.
    return emitter_ ? emitter_->boundingBox() : BaseObject::boundingBox();
}

bool ParticleEmitterObject::isVisible(const zkmath::Frustum& frustum) const
{
    ZKMutex::Lock lock(mutex_);
    // Moving particles can leave the sphere around the position, so such an emitter is not culled
    // by it.
    if (!static_)
        return true;
    return frustum.isSphereInFrustum(glm::vec3(position()), radius_);
}

void ParticleEmitterObject::setupPropertyEditor(zk::IObjectProperties* properties)
{
    zk::IParticleEmitterObjectEditor* editor = properties ? properties->getParticleEmitterObjectEditor() : nullptr;
    if (!editor) {
        BaseObject::setupPropertyEditor(properties);
        return;
    }
    ObjectData data;
    getObjectData(&data);
    // The settings come from the last load, while the record below is current; after an edit the
    // two differ until the next load().
    editor->setSettings(settings());
    editor->setOwner(data.owner);
    editor->setBuildDate(static_cast<std::int64_t>(data.time));
    editor->setData(data.data);
    editor->setObjectType(data.type);
}

bool ParticleEmitterObject::updateFromPropertyEditor(zk::IObjectProperties* properties)
{
    zk::IParticleEmitterObjectEditor* editor = properties ? properties->getParticleEmitterObjectEditor() : nullptr;
    // Without a matching particle editor the base handles the update, including the case of null
    // properties.
    if (!properties || properties->getEditorType() != zk::OBJECT_EDITOR_PARTICLE_EMITTER || !editor)
        return BaseObject::updateFromPropertyEditor(properties);
    const Settings edited = editor->getSettings();
    // False means nothing was changed; the record and the saved original are left alone.
    if (edited == settings())
        return false;
    // Saved only when there is no original yet, so a second edit keeps the state from before the
    // first.
    if (!hasOriginalData())
        saveOriginalData();
    ObjectData data;
    getObjectData(&data);
    // Only the data text is replaced; the rest of the record goes back as it was read.
    data.data = writeSettings(edited);
    setObjectData(data);
    // The new settings apply at the next load.
    return true;
}

// Returns a copy, so the caller can use it after the lock is released.
Settings ParticleEmitterObject::settings() const
{
    ZKMutex::Lock lock(mutex_);
    return settings_;
}

bool ParticleEmitterObject::isStaticEmitter() const
{
    ZKMutex::Lock lock(mutex_);
    return static_;
}

bool ParticleEmitterObject::hasEmitter() const
{
    ZKMutex::Lock lock(mutex_);
    return emitter_ != nullptr;
}

// The shared pointer keeps the texture alive for the caller even if a later load() replaces it.
std::shared_ptr<zk::engine::Texture> ParticleEmitterObject::texture() const
{
    ZKMutex::Lock lock(mutex_);
    return texture_;
}

std::shared_ptr<zk::engine::Texture> ParticleEmitterObject::mask() const
{
    ZKMutex::Lock lock(mutex_);
    return mask_;
}

} // namespace zkobjects
