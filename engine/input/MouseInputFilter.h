#pragma once
// Smooths the mouse movement used for free look: the front end reports raw
// movements as they arrive, and once per frame the world's simulation step
// takes a weighted average of this frame's movement and those of recent
// frames, so that uneven event rates do not make the view jerk. One thread
// (the frame thread) calls every operation.

#include <cstddef>
#include <vector>

#include <glm/glm.hpp>

namespace zkinput {

class MouseInputFilter {
public:
    static constexpr unsigned long kMinSamples = 1;
    static constexpr unsigned long kMaxSamples = 100;

    struct Sample {
        double dx = 0.0;
        double dy = 0.0;
        double age = 0.0;
    };

    // The count is clamped to 1..100; the samples start as zero movements
    // of age 0.
    MouseInputFilter(unsigned long sampleCount, double weightMultiplier, double maxSampleAge);

    // Clamped likewise; grows with zero samples at the old end or drops the
    // oldest samples.
    void setSampleCount(unsigned long count);
    // A negative (or NaN) multiplier counts as 0: a negative one could make
    // the weights sum to zero and the view turn by NaN.
    void setWeightMultiplier(double multiplier) { weightMultiplier_ = validMultiplier(multiplier); }
    void setMaxSampleAge(double age) { maxSampleAge_ = age; }

    // Adds a raw movement to this frame's total.
    void mouseMoved(double dx, double dy);
    // The frame's smoothed movement; elapsed is the time since the last
    // call in the unit of the maximum sample age (the world passes frame
    // milliseconds). Each older sample weighs weightMultiplier times the
    // one after it; samples at least maxSampleAge old no longer count.
    glm::dvec2 mouseDelta(double elapsed);

    size_t sampleCount() const { return samples_.size(); }
    const std::vector<Sample>& samples() const { return samples_; } // newest first

private:
    static size_t clampCount(unsigned long count);
    static double validMultiplier(double multiplier) { return multiplier > 0.0 ? multiplier : 0.0; }

    glm::dvec2 accumulated_{0.0};
    std::vector<Sample> samples_;
    double maxSampleAge_;
    double weightMultiplier_;
};

} // namespace zkinput
