#include "objects/avatars/RwxAvatarObject.h"

#include <sstream>

#include <glm/common.hpp>

#include "engine/md5/MD5Animator.h"
#include "engine/rwxanim/RwxSeqAnimator.h"
#include "foundation/FrameClock.h"
#include "objectpath/ObjectPath.h"
#include "objects/StandardObjectServices.h"

namespace zkobjects {

namespace {

// The animated mesh's view of the object's animator: it keeps the
// animator alive for as long as the mesh may still draw.
class SharedAnimator final : public RwxAnimator {
public:
    explicit SharedAnimator(std::shared_ptr<RwxAnimator> animator) : animator_(std::move(animator)) {}
    void update(double elapsedMilliseconds) override { animator_->update(elapsedMilliseconds); }
    const RwxJointPose* getPose() const override { return animator_->getPose(); }

private:
    std::shared_ptr<RwxAnimator> animator_;
};

constexpr bool kLoop = true;
constexpr bool kKeepRootTranslation = false;
constexpr float kNoHold = -1.0f;

} // namespace

void RwxAvatarObject::Animator::setSlot(int slot, std::unique_ptr<RwxAnimator> animation)
{
    if (slot >= 0 && slot < zk::avatars::kSlotCount)
        slots_[slot] = std::move(animation);
}

bool RwxAvatarObject::Animator::hasSlot(int slot) const
{
    return slot >= 0 && slot < zk::avatars::kSlotCount && slots_[slot] != nullptr;
}

void RwxAvatarObject::Animator::mixPoses(const RwxJointPose* a, const RwxJointPose* b, double weight)
{
    const auto w = static_cast<float>(weight);
    for (int i = 0; i < kJointCount; ++i) {
        pose_[i].translation = glm::mix(a[i].translation, b[i].translation, w);
        pose_[i].rotation = zk::engine::blendOrientation(a[i].rotation, b[i].rotation, w);
    }
}

void RwxAvatarObject::Animator::update(double elapsedMilliseconds)
{
    zk::avatars::LoadedSlots loaded{};
    for (int i = 0; i < zk::avatars::kSlotCount; ++i) {
        loaded[i] = slots_[i] != nullptr;
        if (loaded[i])
            slots_[i]->update(elapsedMilliseconds);
    }
    const zk::avatars::BlendChoice choice = zk::avatars::chooseBlend(filter_.filtered(), loaded);
    if (choice.to == zk::avatars::BlendChoice::kNone)
        return; // nothing plays: the pose stays as it was
    const RwxJointPose* to = slots_[choice.to]->getPose();
    if (choice.from == zk::avatars::BlendChoice::kNone)
        std::copy(to, to + kJointCount, pose_.begin());
    else
        mixPoses(slots_[choice.from]->getPose(), to, choice.weight);
}

RwxAvatarObject::RwxAvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                                 StandardObjectServices* services)
    : AvatarObject(sessionId, name, definition, services),
      names_(zk::avatars::readAnimationNames(definition, "implicitAnimations", "wait")),
      animator_(std::make_shared<Animator>()), sampler_(CTiming::getTime())
{
}

RwxAvatarObject::~RwxAvatarObject() = default;

void RwxAvatarObject::loadedMesh()
{
    std::unique_ptr<CMesh> animated;
    bool rwxModel = false;
    {
        ZKMutex::Lock lock(mutex());
        CMesh* mesh = meshLocked();
        const auto* rwx = dynamic_cast<const CRWXMesh*>(mesh);
        rwxModel = rwx != nullptr;
        if (rwx && !dynamic_cast<const RwxAnimatedMesh*>(mesh))
            animated = std::make_unique<RwxAnimatedMesh>(*rwx, std::make_unique<SharedAnimator>(animator_));
    }
    // The plain model goes to the frame thread; the copy draws the same data.
    if (animated)
        setMesh(std::move(animated));
    AvatarObject::loadedMesh();
    if (!rwxModel)
        return; // another kind of model gets no animations

    ObjectPath* objectPath = servicesAlive() ? services()->getObjectPath() : nullptr;
    if (!objectPath)
        return;
    const std::weak_ptr<RwxAvatarObject> self = std::static_pointer_cast<RwxAvatarObject>(shared_from_this());
    for (int slot = 0; slot < zk::avatars::kSlotCount; ++slot) {
        // An empty name can only fail: no request for it.
        if (names_[slot].empty())
            continue;
        objectPath->downloadSeq(names_[slot], [self, slot](bool ok, const std::string& localPath) {
            if (!ok)
                return;
            if (const std::shared_ptr<RwxAvatarObject> object = self.lock())
                object->applySeq(slot, localPath);
        });
    }
}

bool RwxAvatarObject::applySeq(int slot, const std::string& localPath)
{
    std::stringstream stream;
    std::string extension;
    if (readCompressedFileToStream(localPath, &stream, &extension) || extension != "seq")
        return false;
    zkmodelio::SeqAnimation animation;
    if (zkmodelio::SeqLoader().load(stream, animation) != zkmodelio::SEQ_OK)
        return false;
    auto player = std::make_unique<RwxSeqAnimator>(std::move(animation), kLoop, kKeepRootTranslation, kNoHold);
    ZKMutex::Lock lock(mutex());
    animator_->setSlot(slot, std::move(player));
    return true;
}

bool RwxAvatarObject::hasAnimation(int slot) const
{
    ZKMutex::Lock lock(mutex());
    return animator_->hasSlot(slot);
}

void RwxAvatarObject::setPositionFilterEnabled(bool enabled)
{
    ZKMutex::Lock lock(mutex());
    animator_->filter().setWindowSize(enabled ? zk::avatars::SpeedFilter::kMinimumWindow : 1);
}

void RwxAvatarObject::beforeRenderLocked()
{
    if (const auto sample = sampler_.sample(position(), CTiming::getTime()))
        zk::avatars::applySample(animator_->filter(), *sample);
}

} // namespace zkobjects
