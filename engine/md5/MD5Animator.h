#pragma once
// Pose sources of MD5 meshes. IMD5Animator advances with the frame time and
// yields one model-space transform per joint of the skeleton it was made
// for; MD5Animator plays one MD5Animation in a loop, interpolating between
// neighbouring frames. (Avatars blend several MD5Animators behind the same
// interface.)
//
// Threads: made on a loader thread; update() and getPose() on the render
// thread, from the mesh's render, under the owning object's mutex.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/formats/MD5Animation.h"

namespace zkdeviceinterface {
class IMD5RenderData;
}

namespace zk::engine {

// One transform per skeleton joint, in model space and file units.
using MD5Pose = std::vector<MD5JointTransform>;

class IMD5Animator {
public:
    virtual ~IMD5Animator() = default;
    // Advances by the elapsed time of the frame.
    virtual void update(double elapsedMilliseconds) = 0;
    // Valid until the next update().
    virtual const MD5Pose& getPose() const = 0;
};

class MD5Animator : public IMD5Animator {
public:
    // One pose entry per animation joint, entry i driven by joint i.
    explicit MD5Animator(std::shared_ptr<MD5Animation> animation);
    // One pose entry per joint of the render data (the mesh's skeleton),
    // each driven by the first animation joint of the same name, or else by
    // the animation joint of the same index.
    MD5Animator(std::shared_ptr<MD5Animation> animation, const zkdeviceinterface::IMD5RenderData* renderData);

    void update(double elapsedMilliseconds) override;
    const MD5Pose& getPose() const override { return pose_; }

    // Position in frames, from 0 up to (not including) the frame count.
    float time() const { return time_; }
    const std::vector<std::uint64_t>& jointMap() const { return jointMap_; }

private:
    std::shared_ptr<MD5Animation> animation_;
    MD5Pose pose_;
    std::vector<std::uint64_t> jointMap_;
    float time_ = 0.0f;
};

// Blends two orientations by t along the shorter arc: linear (not
// renormalised) when they are nearly equal, spherical otherwise.
glm::quat blendOrientation(const glm::quat& from, glm::quat to, float t);

} // namespace zk::engine
