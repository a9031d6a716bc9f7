/*
 * Turns a time on the day clock into a pose. An animator takes the seconds since its start, maps
 * them to a phase in its movement where it has one, and scales a speed by that phase or looks up a
 * point on a path. The manager starts each update from the base rotation and a zero offset and
 * passes both through the animators in slot order, so a later slot works on what an earlier one
 * left. The getters return the pose of the last update.
 */
#include "objects/Animators.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/constants.hpp>

#include "foundation/FrameClock.h"

namespace zkobjects {

namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerMinute = 60.0;
// The movement vector is written in tenths of a unit.
constexpr double kMoveVectorScale = 10.0;

// The product q * v * conjugate(q) is a pure rotation only for a unit quaternion, since the
// conjugate equals the inverse only then.
glm::vec3 rotateVector(const zkmath::Quaternion& q, const glm::vec3& v)
{
    const zkmath::Quaternion turned = q * zkmath::Quaternion(v.x, v.y, v.z, 0.0f) * q.getConjugate();
    return {turned.x, turned.y, turned.z};
}

bool finite(double value)
{
    return std::isfinite(value);
}

} // namespace

double timeOfDaySeconds()
{
    return CTiming::getTimeOfDay() / 1000.0;
}

void CAnimator::apply(zkmath::Quaternion&, glm::vec3&, double) const {}

double elapsedSinceStart(double time, double start)
{
    // Start 86390 and time 10 give -86380, which becomes 20 seconds after adding a day.
    double elapsed = time - start;
    if (elapsed < 0.0)
        elapsed = std::fmod(elapsed, kSecondsPerDay) + kSecondsPerDay;
    return elapsed;
}

// The result is in seconds of movement from 0 to T, not a fraction; callers multiply it by a speed
// per second.
double animationPhase(double e, double T, double W, bool reset, bool loop)
{
    if (!finite(e) || !finite(T) || !finite(W))
        return 0.0;
    // Runs forward, rests at the end, then jumps back: with T=4 and W=2, e=5 gives 4 and e=7 gives
    // 1.
    if (reset && loop) {
        if (T + W <= 0.0)
            return 0.0;
        return std::min(T, std::fmod(e, T + W));
    }
    if (reset) {
        if (e <= T)
            return e;
        if (e <= T + W)
            return T;
        return 0.0;
    }
    if (loop) {
        const double period = 2.0 * T + 2.0 * W;
        if (period <= 0.0)
            return 0.0;
        // Adding W skips the first rest, so movement begins at once. With T=4 and W=2 the period
        // is 12: e=1 gives 1, e=5 rests at 4, e=7 is on the way back at 3, and e=11 rests at 0.
        const double f = std::fmod(e + W, period);
        if (f <= W)
            return 0.0;
        if (f <= T + W)
            return f - W;
        if (f <= T + 2.0 * W)
            return T;
        return T - (f - (T + 2.0 * W));
    }
    if (e <= T)
        return e;
    if (e <= T + W)
        return T;
    if (e <= 2.0 * T + W)
        return T - (e - (T + W));
    return 0.0;
}

double smoothPhase(double d, double T)
{
    // Written as a negation so that a NaN duration also returns the phase unchanged.
    if (!(T > 0.0))
        return d;
    // The halves meet at u=1. With T=4, d=1 gives 0.25, d=2 gives 2 and d=3 gives 3.75.
    const double u = 2.0 * d / T;
    const double s = u < 1.0 ? u * u * u : (u - 2.0) * (u - 2.0) * (u - 2.0) + 2.0;
    return T * s * 0.5;
}

CMoveAnimator::CMoveAnimator(const glm::vec3& vector, bool sync, bool loop, bool reset, bool smooth, bool localAxes,
                             float duration, float wait, double syncOffset)
    : sync_(sync), loop_(loop || sync), reset_(reset), smooth_(smooth), localAxes_(localAxes), duration_(duration),
      wait_(wait), start_(sync ? syncOffset : timeOfDaySeconds())
{
    // A component of 20 over 4 seconds gives 0.5 units per second, so the full phase of 4 moves 2
    // units.
    const float factor = static_cast<float>(1.0 / static_cast<double>(duration) / kMoveVectorScale);
    velocity_ = glm::vec3(vector.x * factor, vector.y * factor, vector.z * factor);
    // A zero duration makes the factor infinite, and infinity times a zero component is NaN;
    // either one stops the movement.
    if (!std::isfinite(velocity_.x) || !std::isfinite(velocity_.y) || !std::isfinite(velocity_.z))
        velocity_ = glm::vec3(0.0f);
}

void CMoveAnimator::apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const
{
    // Synced animators share a start on the clock itself; only the others
    // may have started on the day before.
    const double elapsed = sync_ ? time - start_ : elapsedSinceStart(time, start_);
    double d = animationPhase(elapsed, duration_, wait_, reset_, loop_);
    if (smooth_)
        d = smoothPhase(d, duration_);
    // Local axes follow the rotation gathered so far, so the slot order decides which turns count
    // here.
    const glm::vec3 velocity = localAxes_ ? rotateVector(rotation, velocity_) : velocity_;
    // The offset is set, not added to, so this must run before animators that add their own.
    offset = velocity * static_cast<float>(d);
}

CRotateAnimator::CRotateAnimator(const glm::vec3& rpm, bool sync, bool loop, bool reset, bool smooth, float duration,
                                 float wait, float pivotX, float pivotY, float pivotZ)
    : speed_(glm::dvec3(rpm) / kSecondsPerMinute * glm::pi<double>() * 2.0), sync_(sync), loop_(loop), reset_(reset),
      smooth_(smooth), duration_(duration), wait_(wait), start_(sync ? 0.0 : timeOfDaySeconds()),
      pivot_(pivotX, pivotY, pivotZ)
{
    if (!std::isfinite(speed_.x) || !std::isfinite(speed_.y) || !std::isfinite(speed_.z))
        speed_ = glm::dvec3(0.0);
}

void CRotateAnimator::apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const
{
    const double elapsed = sync_ ? time - start_ : elapsedSinceStart(time, start_);
    double d = 0.0;
    // Endless spin skips the phase rules, so wait, reset, loop and smooth have no effect.
    if (duration_ < 0.0) {
        d = finite(elapsed) ? elapsed : 0.0;
    } else {
        d = animationPhase(elapsed, duration_, wait_, reset_, loop_);
        if (smooth_)
            d = smoothPhase(d, duration_);
    }
    const zkmath::Quaternion turn(static_cast<float>(speed_.y * d), static_cast<float>(speed_.x * d),
                                  static_cast<float>(speed_.z * d));
    // Multiplying on the right turns the object about its own axes, before the rotation gathered
    // so far.
    rotation = rotation * turn;
    // For an otherwise unrotated object this keeps the pivot in place: pivot (1,0,0) after a half
    // turn about Y lies at (-1,0,0), so the offset grows by (2,0,0).
    offset += pivot_ - rotateVector(turn, pivot_);
}

PathAnimator::PathAnimator(std::shared_ptr<IInterpolatedPath> path, double resetAfter)
    : start_(timeOfDaySeconds()), resetAfter_(finite(resetAfter) && resetAfter > 0.0 ? resetAfter : kDefaultResetAfter),
      path_(std::move(path))
{
}

void PathAnimator::apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const
{
    if (!path_)
        return;
    const double elapsed = elapsedSinceStart(time, start_);
    const float u = finite(elapsed) ? static_cast<float>(std::fmod(elapsed, resetAfter_)) : 0.0f;
    const PathPoint point = path_->getInterpolatedPoint(u);
    offset += glm::vec3(static_cast<float>(point.position.x), static_cast<float>(point.position.y),
                        static_cast<float>(point.position.z));
    // Multiplying on the left applies the path's rotation after the object's own.
    rotation = point.rotation * rotation;
}

CAnimationManager::CAnimationManager(const zkmath::Quaternion& baseRotation) : baseRotation_(baseRotation) {}

void CAnimationManager::setAnimator(int slot, std::unique_ptr<CAnimator> animator)
{
    // A null animator empties the slot, so update can call each stored one without a check.
    if (!animator) {
        animators_.erase(slot);
        return;
    }
    animators_[slot] = std::move(animator);
}

void CAnimationManager::update(double time)
{
    // Starting over from the base keeps turns from piling up between frames.
    rotation_ = baseRotation_;
    offset_ = glm::vec3(0.0f);
    for (const auto& [slot, animator] : animators_)
        animator->apply(rotation_, offset_, time);
}

} // namespace zkobjects
