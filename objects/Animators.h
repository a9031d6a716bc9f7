#pragma once
// Movement animators: they move and turn a standard object over time
// without changing its stored record. Each is a pure function of the time
// of day (seconds since UTC midnight, the same clock for every user), so
// every client that knows the start time shows the same pose. The object
// keeps them in a CAnimationManager: slot 0 holds a move or path animator,
// slot 1 a rotate animator.
//
// Threads: the manager and its animators are used only under the owning
// object's mutex. The constructors read the frame clock once.

#include <map>
#include <memory>

#include <glm/vec3.hpp>

#include "foundation/Quaternion.h"

namespace zkobjects {

// Seconds of the day of the current frame (CTiming::getTimeOfDay / 1000).
double timeOfDaySeconds();

class CAnimator {
public:
    virtual ~CAnimator() = default;
    // Reads the rotation and offset gathered so far and writes this
    // animator's contribution into them.
    virtual void apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const;
};

// The phase rules shared by the move and rotate animators: the effective
// time of a movement of duration T with rests of W at the ends. Finite for
// every input (a zero period stays at 0).
double animationPhase(double elapsed, double duration, double wait, bool reset, bool loop);
// Cubic ease in and out over one movement (duration > 0).
double smoothPhase(double phase, double duration);
// Seconds since start on the clock of the day. The clock restarts at UTC
// midnight; an elapsed time below zero is taken as crossing it.
double elapsedSinceStart(double time, double start);

class CMoveAnimator final : public CAnimator {
public:
    // vector: the movement in tenths of a unit; duration in seconds (made
    // at least 1e-11 by the command); syncOffset: the shared start time
    // when sync is set (loop is then forced on).
    CMoveAnimator(const glm::vec3& vector, bool sync, bool loop, bool reset, bool smooth, bool localAxes,
                  float duration, float wait, double syncOffset);
    void apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const override;

    const glm::vec3& velocity() const { return velocity_; }
    double start() const { return start_; }

private:
    glm::vec3 velocity_;
    bool sync_, loop_, reset_, smooth_, localAxes_;
    double duration_;
    double wait_;
    double start_;
};

class CRotateAnimator final : public CAnimator {
public:
    // revolutionsPerMinute about X, Y and Z; a negative duration spins for
    // ever; pivot in world units relative to the object's origin.
    CRotateAnimator(const glm::vec3& revolutionsPerMinute, bool sync, bool loop, bool reset, bool smooth,
                    float duration, float wait, float pivotX, float pivotY, float pivotZ);
    void apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const override;

    const glm::dvec3& angularSpeed() const { return speed_; }

private:
    glm::dvec3 speed_; // radians per second
    bool sync_, loop_, reset_, smooth_;
    double duration_;
    double wait_;
    double start_;
    glm::vec3 pivot_;
};

// A point of a path at a time: what path objects give path animators.
struct PathPoint {
    glm::dvec3 position{0.0};
    zkmath::Quaternion rotation;
};

// The path object as the path animator sees it.
class IInterpolatedPath {
public:
    virtual ~IInterpolatedPath() = default;
    virtual PathPoint getInterpolatedPoint(float seconds) const = 0;
};

class PathAnimator final : public CAnimator {
public:
    static constexpr double kDefaultResetAfter = 9e9;

    // resetAfter: the period after which the path starts again; a value
    // that is not a positive finite number means never.
    PathAnimator(std::shared_ptr<IInterpolatedPath> path, double resetAfter);
    void apply(zkmath::Quaternion& rotation, glm::vec3& offset, double time) const override;

private:
    double start_;
    double resetAfter_;
    std::shared_ptr<IInterpolatedPath> path_;
};

class CAnimationManager {
public:
    explicit CAnimationManager(const zkmath::Quaternion& baseRotation);
    CAnimationManager(const CAnimationManager&) = delete;
    CAnimationManager& operator=(const CAnimationManager&) = delete;

    // Replaces the slot's animator (owned from now on).
    void setAnimator(int slot, std::unique_ptr<CAnimator> animator);
    // rotation := base, offset := 0, then each animator in slot order.
    void update(double time);
    glm::vec3 getOffset() const { return offset_; }
    zkmath::Quaternion getRotation() const { return rotation_; }
    std::size_t animatorCount() const { return animators_.size(); }

private:
    zkmath::Quaternion baseRotation_;
    std::map<int, std::unique_ptr<CAnimator>> animators_;
    zkmath::Quaternion rotation_;
    glm::vec3 offset_{0.0f};
};

} // namespace zkobjects
