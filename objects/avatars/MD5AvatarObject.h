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

#include <array>
#include <memory>
#include <string>

#include "engine/md5/MD5Animator.h"
#include "objects/avatars/AvatarAnimation.h"
#include "objects/avatars/AvatarDefinition.h"
#include "objects/avatars/AvatarObject.h"

namespace zkobjects {

class MD5AvatarObject : public AvatarObject {
public:
    static constexpr double kStandUpDegrees = -90.0;

    // The pose source of the mesh: the four animations blended by speed.
    class Animator final : public zk::engine::IMD5Animator {
    public:
        // Advances every loaded animation, then blends by the filtered speed.
        void update(double elapsedMilliseconds) override;
        const zk::engine::MD5Pose& getPose() const override { return pose_; }
        // One entry per joint both poses have: positions mixed linearly,
        // rotations along the shorter arc (weight 0: a, 1: b).
        void mixPoses(const zk::engine::MD5Pose& a, const zk::engine::MD5Pose& b, double weight);
        void setSpeed(const glm::dvec3& speed) { filter_.setSpeed(speed); }
        void setSlot(int slot, std::shared_ptr<zk::engine::MD5Animator> animation);
        bool hasSlot(int slot) const;
        zk::avatars::SpeedFilter& filter() { return filter_; }

    private:
        zk::engine::MD5Pose pose_;
        std::array<std::shared_ptr<zk::engine::MD5Animator>, zk::avatars::kSlotCount> slots_;
        zk::avatars::SpeedFilter filter_;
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
    // Speed filter window 10 when enabled, 1 when disabled.
    void setPositionFilterEnabled(bool enabled) override;

    // Loader thread: the animation in the archive (its first entry, ending
    // "md5anim") plays in the slot when the model is an MD5 mesh. False when
    // nothing was applied.
    bool applyAnimation(int slot, const std::string& localPath);

    const zk::avatars::AnimationNames& animationNames() const { return names_; }
    const Material& material() const { return material_; }
    // The animation in the slot has arrived (takes the object's lock).
    bool hasAnimation(int slot) const;
    // The animator; read its state under mutex() while others may run.
    const std::shared_ptr<Animator>& animator() const { return animator_; }

protected:
    void beforeRenderLocked() override;
    double modelPitchDegrees() const override { return kStandUpDegrees; }

private:
    zk::avatars::AnimationNames names_;
    Material material_;
    std::shared_ptr<Animator> animator_;
    zk::avatars::SpeedSampler sampler_;
};

} // namespace zkobjects
