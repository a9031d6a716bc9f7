/*
 * Gives an avatar with an MD5 model its moving pose and its material. The constructor reads the
 * material, loadedMesh hands it to the mesh together with the animator and then requests the
 * animations, and applyAnimation puts each archive that arrives into its slot. The object and the
 * mesh share one animator, whose update turns the filled slots into the pose to draw. Slots are
 * filled under mutex().
 */
#include "objects/avatars/MD5AvatarObject.h"

#include <algorithm>

#include <glm/common.hpp>

#include "engine/formats/MD5AnimationLoader.h"
#include "engine/md5/MD5Mesh.h"
#include "objects/StandardObjectServices.h"

namespace zkobjects {

namespace {

constexpr float kMaxShininess = 127.0f;
constexpr float kMinShininess = 1.0f;
// Read first, then held within the key's range.
constexpr float kMaterialReadLimit = 1.0e6f;

// The wide read limit lets an exaggerated number be clamped instead of dropped: shininess 5000
// becomes 127, while a missing value takes the fallback. The fallback is clamped as well.
float materialValue(const YAML::Node& material, const char* key, float fallback, float low, float high)
{
    return std::clamp(zk::avatars::readFloat(material, key, kMaterialReadLimit).value_or(fallback), low, high);
}

} // namespace

void MD5AvatarObject::Animator::mixPoses(const zk::engine::MD5Pose& a, const zk::engine::MD5Pose& b, double weight)
{
    const auto w = static_cast<float>(weight);
    // Poses of different length are cut to the shorter: 30 and 28 joints give 28, so neither is
    // read past its end.
    const std::size_t joints = std::min(a.size(), b.size());
    pose_.resize(joints);
    for (std::size_t i = 0; i < joints; ++i) {
        pose_[i].first = glm::mix(a[i].first, b[i].first, w);
        pose_[i].second = zk::engine::blendOrientation(a[i].second, b[i].second, w);
    }
}

void MD5AvatarObject::Animator::update(double elapsedMilliseconds)
{
    // Advancing comes first, so the poses fetched below belong to the new time.
    const zk::avatars::BlendChoice choice = advance(elapsedMilliseconds);
    if (choice.to == zk::avatars::BlendChoice::kNone)
        return; // nothing plays: the pose stays as it was
    // kNone names no slot, so it must be ruled out before slot() is asked. With only a target, its
    // pose is copied whole; with two, a weight of 0.25 takes a quarter of the way from the first
    // to the second.
    if (choice.from == zk::avatars::BlendChoice::kNone)
        pose_ = slot(choice.to)->getPose();
    else
        mixPoses(slot(choice.from)->getPose(), slot(choice.to)->getPose(), choice.weight);
}

// The animator is made with the object and not with the mesh, so the speed filter and the slot
// test can use it before a model has arrived.
MD5AvatarObject::MD5AvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                                 StandardObjectServices* services)
    : AnimatedAvatarObject(sessionId, name, definition, services,
                           zk::avatars::readAnimationNames(definition, "animations", "idle")),
      animator_(std::make_shared<Animator>())
{
    const YAML::Node material = zk::avatars::child(definition, "material");
    const Material defaults;
    material_.ambient = materialValue(material, "ambient", defaults.ambient, 0.0f, 1.0f);
    material_.diffuse = materialValue(material, "diffuse", defaults.diffuse, 0.0f, 1.0f);
    material_.specular = materialValue(material, "specular", defaults.specular, 0.0f, 1.0f);
    material_.shininess = materialValue(material, "shininess", defaults.shininess, kMinShininess, kMaxShininess);
    material_.texture = zk::avatars::readString(material, "texture").value_or(std::string());
}

MD5AvatarObject::~MD5AvatarObject() = default;

void MD5AvatarObject::loadedMesh()
{
    AvatarObject::loadedMesh();
    {
        ZKMutex::Lock lock(mutex());
        // The cast also yields null when there is no mesh at all. Returning here leaves the whole
        // method, so no animations are requested either.
        auto* md5 = dynamic_cast<zk::engine::MD5Mesh*>(meshLocked());
        if (!md5)
            return; // another kind of model: offsets only
        md5->setAnimator(animator_);
        md5->setAmbient(material_.ambient, "");
        md5->setDiffuse(material_.diffuse, "");
        md5->setSpecular(material_.specular, material_.shininess, false, "");
        if (!material_.texture.empty() && servicesAlive())
            md5->setTexture(services()->getTexture(material_.texture, true, true), "");
    }
    // Runs after the block above has released the lock, and after the mesh has its animator.
    requestAnimations();
}

void MD5AvatarObject::download(ObjectPath& objectPath, const std::string& name, ObjectPath::Callback done)
{
    objectPath.downloadAnimation(name, std::move(done));
}

bool MD5AvatarObject::applyAnimation(int slot, const std::string& localPath)
{
    zk::engine::MD5AnimationLoader loader;
    // The archive is read before the lock is taken, so the frame thread does not wait for the
    // file.
    if (!readAnimationArchive(localPath, &loader))
        return false;
    const std::shared_ptr<zk::engine::MD5Animation> animation = loader.getAnimation();
    ZKMutex::Lock lock(mutex());
    // Looked up afresh on arrival, because the animator built below is tied to the data of the
    // mesh present now.
    auto* md5 = dynamic_cast<zk::engine::MD5Mesh*>(meshLocked());
    if (!md5)
        return false;
    animator_->setSlot(slot, std::make_shared<zk::engine::MD5Animator>(animation, md5->data()));
    return true;
}

} // namespace zkobjects
