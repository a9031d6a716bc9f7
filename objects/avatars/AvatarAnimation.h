#pragma once
// What the animated avatars (MD5 and RWX) share: the choice of which of
// their four looping animations play at a measured speed and how strongly
// they blend, the speed filter that choice reads, and the sampling of the
// avatar's velocity from the positions it is drawn at.
//
// Four slots: at rest, walking, running and running fast. Above 1 unit per
// second the fast run blends in over the run, above 0.4 the run over the
// walk, above 0.005 the walk over the rest; each blend reaches its upper
// animation fully 0.4 units per second above its threshold.
//
// Threads: none of their own; the avatar object's lock guards them.

#include <array>
#include <optional>
#include <utility>

#include <glm/vec3.hpp>

#include "objects/avatars/RunningAverage.h"

namespace zk::avatars {

enum AnimationSlot : int { kRestSlot = 0, kWalkSlot = 1, kRunSlot = 2, kFastRunSlot = 3, kSlotCount = 4 };

using LoadedSlots = std::array<bool, kSlotCount>;

// What a blend step does with the pose.
struct BlendChoice {
    static constexpr int kNone = -1;
    // Both kNone: the pose stays. from kNone: a copy of `to`'s pose.
    // Otherwise the mix of from and to by weight (0: from, 1: to).
    int from = kNone;
    int to = kNone;
    double weight = 0.0;

    bool operator==(const BlendChoice&) const = default;
};

BlendChoice chooseBlend(double averageSpeed, const LoadedSlots& loaded);

// The velocity an animator blends by and its filter over the last speeds.
class SpeedFilter {
public:
    // Enough samples to cover one sampling period at any frame rate, and
    // never more than this many (a stalled clock counts frames for ever).
    static constexpr int kMinimumWindow = 10;
    static constexpr int kMaximumWindow = 240;

    void setSpeed(const glm::dvec3& speed) { speed_ = speed; }
    const glm::dvec3& speed() const { return speed_; }
    // Pushes the current speed and returns the filtered one (a frame's step).
    double filtered();
    // Window of the filter, held within 1..kMaximumWindow.
    void setWindowSize(int size);
    int windowSize() const { return average_.windowSize(); }

private:
    glm::dvec3 speed_{0.0};
    zk::util::RunningAverage<double> average_;
};

// Velocity from the avatar's drawn positions: one sample when more than
// 1/60 s of frame time has passed since the last, over that interval.
class SpeedSampler {
public:
    static constexpr double kSampleSeconds = 1.0 / 60.0;

    struct Sample {
        glm::dvec3 velocity{0.0};
        int framesSinceLast = 0; // frames drawn between the two samples
    };

    explicit SpeedSampler(double nowMilliseconds) : lastTime_(nowMilliseconds) {}

    // Called once per drawn frame with the object's position.
    std::optional<Sample> sample(const glm::dvec3& position, double nowMilliseconds);

private:
    glm::dvec3 lastPosition_{0.0};
    bool hasPosition_ = false;
    double lastTime_;
    int frames_ = 0;
};

// The four animation slots of an avatar's animator and the speed filter
// that chooses between them. Slot is the model kind's animation handle (a
// pointer to something with update(elapsedMilliseconds)); the model kind
// keeps its own pose and mixes it from the choice advance() returns.
template <class Slot>
class SlotBlender {
public:
    void setSlot(int slot, Slot animation)
    {
        if (slot >= 0 && slot < kSlotCount)
            slots_[slot] = std::move(animation);
    }
    bool hasSlot(int slot) const { return slot >= 0 && slot < kSlotCount && slots_[slot] != nullptr; }
    void setSpeed(const glm::dvec3& speed) { filter_.setSpeed(speed); }
    SpeedFilter& filter() { return filter_; }

protected:
    // Advances every loaded animation, then chooses by the filtered speed.
    BlendChoice advance(double elapsedMilliseconds)
    {
        LoadedSlots loaded{};
        for (int i = 0; i < kSlotCount; ++i) {
            loaded[i] = slots_[i] != nullptr;
            if (loaded[i])
                slots_[i]->update(elapsedMilliseconds);
        }
        return chooseBlend(filter_.filtered(), loaded);
    }
    const Slot& slot(int index) const { return slots_[index]; }

private:
    std::array<Slot, kSlotCount> slots_{};
    SpeedFilter filter_;
};

// One sampling step applied to a filter: a new sample sets the speed and
// widens the window to the frames the sample spans (at least the minimum).
void applySample(SpeedFilter& filter, const SpeedSampler::Sample& sample);

} // namespace zk::avatars
