#include "objects/avatars/AvatarAnimation.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace zk::avatars {

namespace {

constexpr double kFastRunThreshold = 1.0;
constexpr double kRunThreshold = 0.4;
constexpr double kWalkThreshold = 0.005;
// Weight gained per unit of speed above a threshold: full 0.4 above it.
constexpr double kBlendSlope = 2.5;
constexpr double kMillisecondsPerSecond = 1000.0;

double blendWeight(double speed, double threshold)
{
    return std::min(1.0, (speed - threshold) * kBlendSlope);
}

} // namespace

BlendChoice chooseBlend(double s, const LoadedSlots& loaded)
{
    // Each band: its upper animation, the one it blends from, its threshold.
    struct Band {
        int upper;
        int lower;
        double threshold;
    };
    constexpr Band kBands[] = {
        {kFastRunSlot, kRunSlot, kFastRunThreshold},
        {kRunSlot, kWalkSlot, kRunThreshold},
        {kWalkSlot, kRestSlot, kWalkThreshold},
    };
    for (const Band& band : kBands) {
        if (!loaded[band.upper] || !(s > band.threshold))
            continue;
        BlendChoice choice;
        choice.to = band.upper;
        if (loaded[band.lower]) {
            choice.from = band.lower;
            choice.weight = blendWeight(s, band.threshold);
        }
        return choice;
    }
    BlendChoice rest;
    if (loaded[kRestSlot])
        rest.to = kRestSlot;
    return rest;
}

double SpeedFilter::filtered()
{
    const double magnitude = glm::length(speed_);
    average_.push(std::isfinite(magnitude) ? magnitude : 0.0);
    return average_.average();
}

void SpeedFilter::setWindowSize(int size)
{
    average_.setWindowSize(std::clamp(size, 1, kMaximumWindow));
}

std::optional<SpeedSampler::Sample> SpeedSampler::sample(const glm::dvec3& position, double now)
{
    const double seconds = (now - lastTime_) / kMillisecondsPerSecond;
    if (!(seconds > kSampleSeconds)) {
        ++frames_;
        return std::nullopt;
    }
    Sample result;
    result.framesSinceLast = frames_;
    // The first sample has no earlier position to measure from: an avatar
    // that appears far from the origin has not moved there.
    if (hasPosition_)
        result.velocity = (position - lastPosition_) / seconds;
    lastPosition_ = position;
    hasPosition_ = true;
    lastTime_ = now;
    frames_ = 0;
    return result;
}

void applySample(SpeedFilter& filter, const SpeedSampler::Sample& sample)
{
    filter.setWindowSize(std::max(SpeedFilter::kMinimumWindow, sample.framesSinceLast));
    filter.setSpeed(sample.velocity);
}

} // namespace zk::avatars
