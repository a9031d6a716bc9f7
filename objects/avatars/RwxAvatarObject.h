#pragma once
// The avatar object for definitions whose model is an RWX model: the model
// is replaced by an animated copy whose clumps (tagged with joint numbers)
// take the poses of an animator of the object's own, which blends up to
// four looping SEQ animations (wait, walk, run, fast run) fetched from the
// world's seqs folder by the avatar's measured speed, as MD5 avatars do.
// The animations drop their root joint's horizontal movement: the avatar
// moves by its reported positions.
//
// Definition keys (optional): "implicitAnimations", a map of "wait", "walk",
// "run", "run2" (archive names); any other value counts as missing.
//
// Threads: loadedMesh and the SEQ arrivals on loader threads, the speed
// sampling and the blending (from the mesh's draw) on the frame thread;
// all under the object's mutex(). The animated mesh shares the animator
// with the object, so whichever of them goes last frees it.

#include <array>
#include <memory>
#include <string>

#include "engine/rwxanim/RwxAnimatedMesh.h"
#include "objects/avatars/AnimatedAvatarObject.h"

namespace zkobjects {

class RwxAvatarObject : public AnimatedAvatarObject {
public:
    // The pose source: 81 joint poses blended from the four animations.
    class Animator final : public RwxAnimator, public zk::avatars::SlotBlender<std::unique_ptr<RwxAnimator>> {
    public:
        Animator() = default;
        // Advances every loaded animation, then blends by the filtered speed.
        void update(double elapsedMilliseconds) override;
        const RwxJointPose* getPose() const override { return pose_.data(); }
        // Per joint: translations mixed linearly, rotations along the
        // shorter arc (weight 0: a, 1: b).
        void mixPoses(const RwxJointPose* a, const RwxJointPose* b, double weight);

    private:
        std::array<RwxJointPose, kJointCount> pose_{};
    };

    RwxAvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                    StandardObjectServices* services);
    ~RwxAvatarObject() override;

    // An RWX model becomes an animated copy driven by the animator; then
    // the avatar's offsets; then one download per SEQ named.
    void loadedMesh() override;

    // Loader thread: the SEQ in the archive (first entry, ending "seq" in
    // any case) loops in the slot, without its root's horizontal movement.
    // False when nothing was applied.
    bool applySeq(int slot, const std::string& localPath);

    // The animator; read its state under mutex() while others may run.
    const std::shared_ptr<Animator>& animator() const { return animator_; }

private:
    void download(ObjectPath& objectPath, const std::string& name, ObjectPath::Callback done) override;
    bool applyDownloaded(int slot, const std::string& localPath) override { return applySeq(slot, localPath); }
    zk::avatars::SpeedFilter& speedFilterLocked() override { return animator_->filter(); }
    bool hasSlotLocked(int slot) const override { return animator_->hasSlot(slot); }

    std::shared_ptr<Animator> animator_;
};

} // namespace zkobjects
