/*
 * Turns an RWX avatar model into an animated mesh and feeds it blended SEQ poses. loadedMesh swaps
 * the model and then asks for the animations; applySeq parses an arrived archive into a player and
 * puts it in a slot of the animator. The mesh reaches that animator through SharedAnimator, whose
 * update runs Animator::update: it advances the slots and writes one blended pose for getPose to
 * return.
 */
#include "objects/avatars/RwxAvatarObject.h"

#include <sstream>

#include <glm/common.hpp>

#include "engine/md5/MD5Animator.h"
#include "engine/rwxanim/RwxSeqAnimator.h"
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

void RwxAvatarObject::Animator::mixPoses(const RwxJointPose* a, const RwxJointPose* b, double weight)
{
    // The weight is the share of b: with 0.25, a joint at height 0 in a and 8 in b ends up at 2.
    const auto w = static_cast<float>(weight);
    for (int i = 0; i < kJointCount; ++i) {
        pose_[i].translation = glm::mix(a[i].translation, b[i].translation, w);
        pose_[i].rotation = zk::engine::blendOrientation(a[i].rotation, b[i].rotation, w);
    }
}

void RwxAvatarObject::Animator::update(double elapsedMilliseconds)
{
    const zk::avatars::BlendChoice choice = advance(elapsedMilliseconds);
    if (choice.to == zk::avatars::BlendChoice::kNone)
        return; // nothing plays: the pose stays as it was
    // The result is copied or mixed into pose_ rather than pointed to, so getPose keeps returning
    // the same buffer even after a slot's player is replaced.
    const RwxJointPose* to = slot(choice.to)->getPose();
    if (choice.from == zk::avatars::BlendChoice::kNone)
        std::copy(to, to + kJointCount, pose_.begin());
    else
        mixPoses(slot(choice.from)->getPose(), to, choice.weight);
}

RwxAvatarObject::RwxAvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                                 StandardObjectServices* services)
    : AnimatedAvatarObject(sessionId, name, definition, services,
                           zk::avatars::readAnimationNames(definition, "implicitAnimations", "wait")),
      animator_(std::make_shared<Animator>())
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
        // A mesh that is already animated is not wrapped a second time, but rwxModel is still
        // true, so its animations are requested again.
        if (rwx && !dynamic_cast<const RwxAnimatedMesh*>(mesh))
            animated = std::make_unique<RwxAnimatedMesh>(*rwx, std::make_unique<SharedAnimator>(animator_));
    }
    // The plain model goes to the frame thread; the copy draws the same data.
    if (animated)
        setMesh(std::move(animated));
    // Runs for any kind of model, and after the swap, so that it works on the mesh the object
    // keeps.
    AvatarObject::loadedMesh();
    if (!rwxModel)
        return; // another kind of model gets no animations

    requestAnimations();
}

void RwxAvatarObject::download(ObjectPath& objectPath, const std::string& name, ObjectPath::Callback done)
{
    objectPath.downloadSeq(name, std::move(done));
}

bool RwxAvatarObject::applySeq(int slot, const std::string& localPath)
{
    std::stringstream stream;
    std::string extension;
    // A true result from the read means failure, and the extension is then not looked at.
    if (readCompressedFileToStream(localPath, &stream, &extension) || extension != "seq")
        return false;
    zkmodelio::SeqAnimation animation;
    if (zkmodelio::SeqLoader().load(stream, animation) != zkmodelio::SEQ_OK)
        return false;
    // Reading, parsing and building the player come before the lock, so the frame thread waits
    // only for the slot change.
    auto player = std::make_unique<RwxSeqAnimator>(std::move(animation), kLoop, kKeepRootTranslation, kNoHold);
    ZKMutex::Lock lock(mutex());
    animator_->setSlot(slot, std::move(player));
    return true;
}

} // namespace zkobjects
