/*
 * Averages mouse movement over recent frames: raw movements add up in accumulated_ until
 * mouseDelta blends them with the stored samples, then stores and clears them.
 */
#include "engine/input/MouseInputFilter.h"

#include <algorithm>

namespace zkinput {

MouseInputFilter::MouseInputFilter(unsigned long sampleCount, double weightMultiplier, double maxSampleAge)
    : samples_(clampCount(sampleCount)), maxSampleAge_(maxSampleAge),
      weightMultiplier_(validMultiplier(weightMultiplier))
{
}

size_t MouseInputFilter::clampCount(unsigned long count)
{
    return std::clamp(count, kMinSamples, kMaxSamples);
}

void MouseInputFilter::setSampleCount(unsigned long count)
{
    samples_.resize(clampCount(count));
}

void MouseInputFilter::mouseMoved(double dx, double dy)
{
    accumulated_ += glm::dvec2(dx, dy);
}

glm::dvec2 MouseInputFilter::mouseDelta(double elapsed)
{
    glm::dvec2 sum = accumulated_;
    double total = 1.0;
    double weight = 1.0;
    // Dropping the oldest first leaves room for this frame's sample; the count is clamped to at
    // least 1, so the vector is not empty here.
    samples_.pop_back();
    for (Sample& sample : samples_) {
        sample.age += elapsed;
        if (sample.age < maxSampleAge_) {
            weight *= weightMultiplier_;
            sum += weight * glm::dvec2(sample.dx, sample.dy);
            total += weight;
        }
    }
    samples_.insert(samples_.begin(), Sample{accumulated_.x, accumulated_.y, 0.0});
    accumulated_ = glm::dvec2(0.0);
    // With multiplier 0.5 and movements 8, 4, 2, newest first: (8 + 2 + 0.5) / 1.75 = 6.
    return sum / total;
}

} // namespace zkinput
