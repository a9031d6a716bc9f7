#include "engine/rwxanim/RwxSeqAnimator.h"

#include <algorithm>
#include <cmath>

namespace {

// Above this cosine the two rotations are too close for the arc formula.
constexpr float kLinearThreshold = 1.0f - 1.0f / (1 << 23); // 0.99999988

glm::quat lerpComponents(const glm::quat& a, const glm::quat& b, float h)
{
    return glm::quat((1.0f - h) * a.w + h * b.w, (1.0f - h) * a.x + h * b.x, (1.0f - h) * a.y + h * b.y,
                     (1.0f - h) * a.z + h * b.z);
}

// Spherical interpolation along the shorter arc. Keys of one rotation
// written as 0 and 360 degrees are opposite quaternions (cosine -1): turned
// to the same side, they blend without dividing by a zero sine, and limbs do
// not spin the long way round. Text keys are not unit length, so the cosine
// is clamped before acos.
glm::quat slerpShorter(const glm::quat& previous, glm::quat next, float h)
{
    float d = previous.x * next.x + previous.y * next.y + previous.z * next.z + previous.w * next.w;
    if (d < 0.0f) {
        next = -next;
        d = -d;
    }
    if (!(d <= kLinearThreshold))
        return lerpComponents(previous, next, h);
    const float theta = std::acos(std::min(d, 1.0f));
    const float sinTheta = std::sin(theta);
    const float a = std::sin((1.0f - h) * theta) / sinTheta;
    const float b = std::sin(h * theta) / sinTheta;
    return glm::quat(a * previous.w + b * next.w, a * previous.x + b * next.x, a * previous.y + b * next.y,
                     a * previous.z + b * next.z);
}

} // namespace

RwxSeqAnimator::RwxSeqAnimator(zkmodelio::SeqAnimation animation, bool loop, bool keepRootTranslation, float holdTime)
    : loop_(loop), keepRootTranslation_(keepRootTranslation), holdTime_(holdTime), animation_(std::move(animation))
{
    // A joint's keys must lie inside the frame list; a joint that breaks
    // this (only a hand-made record can) drives nothing.
    loopLength_ = animation_.duration;
    if (!(loopLength_ > 0.0f)) {
        loopLength_ = 0.0f;
        for (const auto& frame : animation_.frames)
            loopLength_ = std::max(loopLength_, frame.time);
    }
    jointForNumber_.fill(kNoJoint);
    for (int number = 0; number < kJointCount; ++number) {
        for (std::size_t j = 0; j < animation_.joints.size(); ++j) {
            const auto& joint = animation_.joints[j];
            const bool keysInside = joint.frameCount > 0 && joint.firstFrame >= 0 &&
                                    static_cast<std::size_t>(joint.firstFrame) + joint.frameCount <=
                                        animation_.frames.size();
            if (keysInside && joint.name == zkmodelio::tagJointName[number])
                jointForNumber_[number] = static_cast<int>(j);
        }
    }
}

void RwxSeqAnimator::update(double elapsedMilliseconds)
{
    currentTime_ = static_cast<float>(currentTime_ + elapsedMilliseconds);
    if (loop_ && currentTime_ > loopLength_)
        currentTime_ = 0.0f; // the overshoot is dropped, not wrapped
    else if (holdTime_ >= 0.0f && currentTime_ > holdTime_)
        currentTime_ = holdTime_;
    getPose(poses_.data());
}

void RwxSeqAnimator::getPose(RwxJointPose* out) const
{
    for (int number = 0; number < kJointCount; ++number) {
        RwxJointPose pose;
        const int joint = jointForNumber_[number];
        if (joint != kNoJoint) {
            pose = getInterpolatedPose(animation_.joints[static_cast<std::size_t>(joint)]);
            if (!keepRootTranslation_ && joint == 0) {
                pose.translation.x = 0.0f;
                pose.translation.z = 0.0f;
            }
        }
        out[number] = pose;
    }
}

RwxJointPose RwxSeqAnimator::getInterpolatedPose(const zkmodelio::SeqJoint& joint) const
{
    if (joint.frameCount <= 0 || joint.firstFrame < 0 ||
        static_cast<std::size_t>(joint.firstFrame) + joint.frameCount > animation_.frames.size())
        return {};
    const zkmodelio::SeqJointFrame* keys = animation_.frames.data() + joint.firstFrame;
    const int last = joint.frameCount - 1;
    const float t = currentTime_;
    int previous = last;
    int next = last;
    if (!(t > keys[last].time)) {
        int i = 0;
        while (i < last && keys[i].time < t)
            ++i;
        next = i;
        previous = i == 0 ? 0 : i - 1;
    }
    const float span = keys[next].time - keys[previous].time;
    const float h = span > 0.0f ? (t - keys[previous].time) / span : 0.0f;
    RwxJointPose pose;
    pose.rotation = slerpShorter(keys[previous].rotation, keys[next].rotation, h);
    pose.translation = (1.0f - h) * keys[previous].position + h * keys[next].position;
    return pose;
}
