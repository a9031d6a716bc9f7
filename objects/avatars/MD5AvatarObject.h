#pragma once
// The avatar object for definitions whose model is an MD5 mesh: up to four
// MD5 animations (idle, walk, run, fast run) fetched from the world's
// animations folder, blended by the avatar's measured speed into the pose
// the mesh skins with, and the mesh's material and texture from the
// definition. MD5 models stand up by a turn of -90 degrees about x.
//
// Definition keys (each optional; a value of the wrong kind counts as
// missing): "animations" (a map of "idle", "walk", "run", "run2": archive
// names), "material" (a map of "ambient", "diffuse", "specular" held within
// 0..1, "shininess" within 1..127, "texture": a texture name).
//
// Threads: loadedMesh and the animation arrivals on loader threads, the
// speed sampling and the blending (from the mesh's draw) on the frame
// thread; all under the object's mutex().

#include <memory>
#include <string>

#include "engine/md5/MD5Animator.h"
#include "objects/avatars/AnimatedAvatarObject.h"

namespace zkobjects {

class MD5AvatarObject : public AnimatedAvatarObject {
public:
    static constexpr double kStandUpDegrees = -90.0;

    // The pose source of the mesh: the four animations blended by speed.
    class Animator final : public zk::engine::IMD5Animator,
                           public zk::avatars::SlotBlender<std::shared_ptr<zk::engine::MD5Animator>> {
    public:
        // Advances every loaded animation, then blends by the filtered speed.
        void update(double elapsedMilliseconds) override;
        const zk::engine::MD5Pose& getPose() const override { return pose_; }
        // One entry per joint both poses have: positions mixed linearly,
        // rotations along the shorter arc (weight 0: a, 1: b).
        void mixPoses(const zk::engine::MD5Pose& a, const zk::engine::MD5Pose& b, double weight);

    private:
        zk::engine::MD5Pose pose_;
    };

    struct Material {
        float ambient = 0.5f;
        float diffuse = 0.5f;
        float specular = 0.0f;
        float shininess = 1.0f;
        std::string texture; // empty: the model's own
    };

    MD5AvatarObject(int sessionId, const std::string& name, const YAML::Node& definition,
                    StandardObjectServices* services);
    ~MD5AvatarObject() override;

    // Offsets, then (for an MD5 mesh) the animator, the material and the
    // texture, and one download per animation named.
    void loadedMesh() override;

    // Loader thread: the animation in the archive (its first entry, ending
    // "md5anim") plays in the slot when the model is an MD5 mesh. False when
    // nothing was applied.
    bool applyAnimation(int slot, const std::string& localPath);

    const Material& material() const { return material_; }
    // The animator; read its state under mutex() while others may run.
    const std::shared_ptr<Animator>& animator() const { return animator_; }

protected:
    double modelPitchDegrees() const override { return kStandUpDegrees; }

private:
    void download(ObjectPath& objectPath, const std::string& name, ObjectPath::Callback done) override;
    bool applyDownloaded(int slot, const std::string& localPath) override { return applyAnimation(slot, localPath); }
    zk::avatars::SpeedFilter& speedFilterLocked() override { return animator_->filter(); }
    bool hasSlotLocked(int slot) const override { return animator_->hasSlot(slot); }

    Material material_;
    std::shared_ptr<Animator> animator_;
};

} // namespace zkobjects
