#pragma once
// RwxSeqAnimator: plays one SEQ animation on an RWX model as the pose source
// of an animated mesh (or of an RWX avatar's blend). It keeps its own copy
// of the animation, a play position in milliseconds and the 81 poses it
// computed last; joints are matched to joint numbers by the exact names of
// the joint-name table, the last joint of a name winning.
//
// Threads: made on a loader thread, then advanced and read only on the
// render thread. update() allocates nothing.

#include <array>

#include "engine/formats/SeqLoader.h"
#include "engine/rwxanim/RwxAnimatedMesh.h"

class RwxSeqAnimator final : public RwxAnimator {
public:
    // holdTime: milliseconds at which the play position stops (negative: no hold).
    RwxSeqAnimator(zkmodelio::SeqAnimation animation, bool loop, bool keepRootTranslation, float holdTime);

    void update(double elapsedMilliseconds) override;
    const RwxJointPose* getPose() const override { return poses_.data(); }

    // The 81 poses at the current play position.
    void getPose(RwxJointPose* out) const;
    // One joint's rotation and translation at the current play position.
    RwxJointPose getInterpolatedPose(const zkmodelio::SeqJoint& joint) const;

    float currentTime() const { return currentTime_; }

private:
    static constexpr int kNoJoint = -1;

    float currentTime_ = 0.0f;
    bool loop_;
    bool keepRootTranslation_;
    float holdTime_;
    // The length a looping animation restarts after: its duration, or, for
    // a file that gives none, its last key's time.
    float loopLength_;
    zkmodelio::SeqAnimation animation_;
    // Per joint number, the animation's joint that drives it.
    std::array<int, kJointCount> jointForNumber_;
    std::array<RwxJointPose, kJointCount> poses_{};
};
