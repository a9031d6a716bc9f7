/*
 * Computes a light's colour for a time t, counted from startTime_. The periodic animators turn t
 * into a phase, the fraction of the current period, and map that to a grey level or a place on the
 * colour wheel. Fire instead draws random levels and changes its own state in getColor, so its
 * result depends on earlier calls.
 */
#include "engine/lights/LightAnimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace zk::engine {

namespace {

void grey(float value, float* rgb)
{
    rgb[0] = rgb[1] = rgb[2] = value;
}

// Fire: the level after a jump lies in [kFireBaseLevel, kFireBaseLevel +
// kFireLevelRange]; it brightens by 1 / kFireTimeScale per second.
constexpr double kFireBaseLevel = 0.8;
constexpr double kFireLevelRange = 0.2;
constexpr double kFireTimeScale = 2.0;

constexpr double kWheelSectors = 6.0;
constexpr double kDegreesPerSector = 60.0;

} // namespace

void LightAnimator::getColor(double, float* rgb)
{
    grey(1.0f, rgb);
}

// False for a zero, negative or NaN period or a non-finite result; callers then fall back to white
// or, for the rainbow, red. fmod keeps the sign, so times before startTime_ give phases from -1 to
// 0.
bool LightAnimator::phase(double t, double period, double& out) const
{
    if (!(period > 0.0))
        return false;
    out = std::fmod((t - startTime_) / period, 1.0);
    return std::isfinite(out);
}

void BlinkLightAnimator::getColor(double t, float* rgb)
{
    double a = 0.0;
    if (!phase(t, period_, a)) {
        grey(1.0f, rgb);
        return;
    }
    grey(a > 0.5 ? 1.0f : 0.0f, rgb);
}

void FadeLightAnimator::getColor(double t, float* rgb)
{
    double a = 1.0;
    if (duration_ > 0.0) {
        const double x = (t - startTime_) / duration_;
        // At 1.25 durations a looping fade is back at 0.25, while a single one stays at to_.
        a = loop_ ? std::fmod(x, 1.0) : std::min(x, 1.0);
        if (!std::isfinite(a))
            a = 1.0;
    }
    grey(static_cast<float>(from_ * (1.0 - a) + to_ * a), rgb);
}

FireLightAnimator::FireLightAnimator(double startTime) : FireLightAnimator(startTime, &cLibraryRandom) {}

FireLightAnimator::FireLightAnimator(double startTime, RandomSource random)
    : LightAnimator(startTime), random_(std::move(random))
{
}

double FireLightAnimator::cLibraryRandom()
{
    return static_cast<double>(std::rand()) / RAND_MAX;
}

void FireLightAnimator::getColor(double t, float* rgb)
{
    if ((t - startTime_) / kFireTimeScale > nextChange_) {
        startTime_ = t;
        level_ = random_() * kFireLevelRange + kFireBaseLevel;
        // Drawn after level_, whose distance to 1 bounds it, so brightening ends at or below full.
        // With both draws 0.5, level_ is 0.9 and nextChange_ 0.05: the next jump comes after 0.1
        // s, at 0.95.
        nextChange_ = random_() * (1.0 - level_);
    }
    grey(static_cast<float>(std::min(1.0, level_ + (t - startTime_) / kFireTimeScale)), rgb);
}

void PulseLightAnimator::getColor(double t, float* rgb)
{
    double a = 0.0;
    if (!phase(t, period_, a)) {
        grey(1.0f, rgb);
        return;
    }
    // Folds the second half back, so the level rises to 1 at mid-period and falls again: 0.75
    // becomes 0.25, level 0.5.
    if (a > 0.5)
        a = 1.0 - a;
    grey(static_cast<float>(2.0 * a), rgb);
}

void RainbowLightAnimator::getColor(double t, float* rgb)
{
    double a = 0.0;
    if (!phase(t, period_, a))
        a = 0.0;
    wheel(a * kWheelSectors, rgb);
}

void RainbowLightAnimator::hueToRgb(double hueDegrees, float* rgb)
{
    wheel(hueDegrees / kDegreesPerSector, rgb);
}

void RainbowLightAnimator::wheel(double sixths, float* rgb)
{
    // Outside 0..6 (negative times, hues past 360, NaN) the wheel is red;
    // the sector is only taken as an integer once it is known to be small.
    if (!(sixths >= 0.0 && sixths < kWheelSectors)) {
        rgb[0] = 1.0f;
        rgb[1] = rgb[2] = 0.0f;
        return;
    }
    const int sector = static_cast<int>(sixths);
    const float f = static_cast<float>(sixths - sector);
    // Each row ends (f = 1) on the colour the next one starts with, so the wheel has no jumps. Hue
    // 90 gives 1.5: sector 1, f = 0.5, colour (0.5, 1, 0).
    const float colours[6][3] = {
        {1.0f, f, 0.0f},        {1.0f - f, 1.0f, 0.0f}, {0.0f, 1.0f, f},
        {0.0f, 1.0f - f, 1.0f}, {f, 0.0f, 1.0f},        {1.0f, 0.0f, 1.0f - f},
    };
    std::copy(colours[sector], colours[sector] + 3, rgb);
}

} // namespace zk::engine
