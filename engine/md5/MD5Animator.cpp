/*
 * Turns elapsed time into a joint pose. A constructor fixes which animation joint drives each pose
 * entry; update then moves a looping frame position and, for each entry, blends the two frames
 * around it, positions linearly and orientations through blendOrientation. Entries start as the
 * identity and keep their last value when there is no frame data for them.
 */
#include "engine/md5/MD5Animator.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "render/device/MD5RenderData.h"

namespace zk::engine {

namespace {

// One minus the float epsilon: closer than this, slerp divides by almost 0.
constexpr float kLinearBlendThreshold = 0.99999988f;
constexpr double kAnimatorMillisecondsPerSecond = 1000.0;

// glm's quaternion constructor takes w first, so this is no rotation.
const MD5JointTransform kIdentityTransform{glm::vec3(0.0f), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};

} // namespace

glm::quat blendOrientation(const glm::quat& from, glm::quat to, float t)
{
    float c = glm::dot(from, to);
    // q and -q are the same rotation; flipping one makes the blend take the shorter way round.
    if (c < 0.0f) {
        to = -to;
        c = -c;
    }
    // This also keeps a dot product that rounding pushed just above 1 away from acos, which would
    // return NaN.
    if (c > kLinearBlendThreshold)
        return from * (1.0f - t) + to * t;
    const float theta = std::acos(c);
    return (from * std::sin((1.0f - t) * theta) + to * std::sin(t * theta)) / std::sin(theta);
}

MD5Animator::MD5Animator(std::shared_ptr<MD5Animation> animation) : animation_(std::move(animation))
{
    const std::size_t joints = animation_ ? animation_->joints.size() : 0;
    pose_.assign(joints, kIdentityTransform);
    jointMap_.resize(joints);
    for (std::size_t i = 0; i < joints; ++i)
        jointMap_[i] = i;
}

MD5Animator::MD5Animator(std::shared_ptr<MD5Animation> animation, const zkdeviceinterface::IMD5RenderData* renderData)
    : animation_(std::move(animation))
{
    const std::size_t joints = renderData ? static_cast<std::size_t>(renderData->numJoints()) : 0;
    pose_.assign(joints, kIdentityTransform);
    jointMap_.resize(joints);
    const zkdeviceinterface::MD5DataDescription::Joint* meshJoints = joints ? renderData->joints() : nullptr;
    for (std::size_t i = 0; i < joints; ++i) {
        // The index fallback may point past the animation's joints; update checks for that.
        jointMap_[i] = i;
        if (!animation_)
            continue;
        const char* field = meshJoints[i].name;
        // The length is bounded because a name that fills the field may have no terminator.
        const std::string_view name(field, strnlen(field, zkdeviceinterface::MD5DataDescription::NAME_CAPACITY));
        for (std::size_t j = 0; j < animation_->joints.size(); ++j) {
            if (animation_->joints[j].name == name) {
                jointMap_[i] = j;
                break;
            }
        }
    }
}

void MD5Animator::update(double elapsedMilliseconds)
{
    if (!animation_ || animation_->numFrames == 0)
        return; // nothing to play: the pose stays as it is
    const auto frameCount = static_cast<float>(animation_->numFrames);
    // At 24 frames per second a frame lasts about 41.7 ms, so 125 ms move time_ by 3. In a
    // 10-frame animation 8.5 then wraps to 1.5, which blends frames 1 and 2 equally.
    const double frameTime = kAnimatorMillisecondsPerSecond / animation_->frameRate;
    time_ = std::fmod(time_ + static_cast<float>(elapsedMilliseconds / frameTime), frameCount);
    // A negative or broken elapsed time must not index before frame 0.
    if (!std::isfinite(time_))
        time_ = 0.0f;
    else if (time_ < 0.0f)
        time_ += frameCount;
    if (jointMap_.empty())
        return;

    const std::uint64_t frames = animation_->numFrames;
    const std::uint64_t joints = animation_->joints.size();
    std::uint64_t f0 = static_cast<std::uint64_t>(time_);
    // Adding the frame count to a tiny negative time can round to the count itself. The last frame
    // is used then, with t = 1, which yields the first frame.
    if (f0 >= frames)
        f0 = frames - 1;
    const std::uint64_t f1 = f0 + 1 < frames ? f0 + 1 : 0; // the last frame blends into the first
    const float t = glm::clamp(time_ - static_cast<float>(f0), 0.0f, 1.0f);
    const std::vector<MD5JointTransform>& data = animation_->frames;
    for (std::size_t i = 0; i < jointMap_.size(); ++i) {
        const std::uint64_t j = jointMap_[i];
        // Frames are stored one after another: with 50 joints, joint 3 of frame 2 is entry 103.
        const std::uint64_t a = f0 * joints + j;
        const std::uint64_t b = f1 * joints + j;
        // A mesh joint beyond the animation's joints has no frames to read.
        if (j >= joints || a >= data.size() || b >= data.size())
            continue;
        const glm::quat qa = glm::normalize(data[a].second);
        const glm::quat qb = glm::normalize(data[b].second);
        pose_[i].first = data[a].first * (1.0f - t) + data[b].first * t;
        pose_[i].second = blendOrientation(qa, qb, t);
    }
}

} // namespace zk::engine
