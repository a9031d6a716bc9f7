#include "world/GroundWait.h"

#include "foundation/Log.h"
#include "objects/physics/Physics.h"

namespace zk {

GroundWait::GroundWait(Physics& physics) : physics_(physics) {}

void GroundWait::begin(const glm::vec3& feet, double nowMs, Altitude altitude)
{
    ZKMutex::Lock lock(mutex_);
    // Held before the warp: a frame between the two must not see the new
    // place without the hold.
    ++warps_;
    holding_ = true;
    settling_ = true;
    startMs_ = nowMs;
    placement_ = feet;
    seekingGround_ = altitude == Altitude::Missing;
    roomCheckDue_ = true;
    arrivalsSeen_ = physics_.solidArrivals();
    steeringsAtPlacement_ = physics_.steerings();
    physics_.holdFall(true);
    physics_.warp(feet);
}

void GroundWait::stopSettling()
{
    ZKMutex::Lock lock(mutex_);
    settling_ = false;
}

bool GroundWait::holding() const
{
    ZKMutex::Lock lock(mutex_);
    return holding_;
}

bool GroundWait::settling() const
{
    ZKMutex::Lock lock(mutex_);
    return settling_;
}

std::uint64_t GroundWait::warps() const
{
    ZKMutex::Lock lock(mutex_);
    return warps_;
}

std::uint64_t GroundWait::physicsArrivals() const
{
    return physics_.solidArrivals();
}

std::string GroundWait::stillWaitingFor(const Ground& ground)
{
    if (!ground.settingsReceived)
        return "the world's settings never came";
    if (!ground.cellsAnswered)
        return "the cells around it were not answered";
    if (ground.loadsNear)
        return "a download near it is still on its way";
    if (!ground.terrainKnown)
        return "the terrain's heights under it did not come";
    return {};
}

void GroundWait::decideHold(double nowMs, const Ground& ground, std::uint64_t warp)
{
    ZKMutex::Lock lock(mutex_);
    // A warp since the ground was read starts a hold of its own.
    if (!holding_ || warp != warps_)
        return;
    if (seekingGround_ && ground.surface)
        putOnTerrain(*ground.surface);
    // A solid body under the feet stands for the cells' answers, but not
    // for a model filed near that may yet stand on it (a windmill on the
    // ground plane), nor for the terrain's heights (a tile made before them
    // is a flat body at height 0).
    const bool known = !ground.loadsNear && ground.terrainKnown && (ground.cellsAnswered || physics_.solidBelow());
    if (!known && nowMs - startMs_ < kHoldBoundMs)
        return;
    if (!known) {
        const glm::vec3 feet = physics_.getPositionInternal();
        LOG_WARNING("World: the avatar's fall at %.2f, %.2f, %.2f is let go after %.0f s: %s\n", feet.x, feet.y, feet.z,
                    kHoldBoundMs / 1000.0, stillWaitingFor(ground).c_str());
    }
    holding_ = false;
    seekingGround_ = false;
    physics_.holdFall(false);
}

void GroundWait::putOnTerrain(float surface)
{
    seekingGround_ = false;
    const float onSurface = surface + kPutOnTopLift;
    if (onSurface <= placement_.y)
        return;
    LOG_INFO("World: the avatar placed without an altitude is put on the terrain's surface, from %.2f to %.2f\n",
             placement_.y, onSurface);
    placement_.y = onSurface;
    physics_.warp(placement_);
    // What stands on the terrain there is looked at after the next step.
    roomCheckDue_ = true;
}

void GroundWait::makeRoom()
{
    // Passing through, it may stand inside anything.
    if (physics_.passthrough())
        return;
    // Where it was put, or lower if it fell since: the controller may have
    // pushed it partly out of what it was wedged in.
    const glm::vec3 feet = physics_.getPositionInternal();
    const glm::vec3 at = feet.y < placement_.y ? feet : placement_;
    if (const std::optional<glm::vec3> room = physics_.roomToStand(at, kPutOnTopLift)) {
        LOG_INFO("World: the avatar wedged in a model at %.2f, %.2f, %.2f is put on top of it at %.2f\n", at.x, at.y,
                 at.z, room->y);
        placement_ = *room;
        physics_.warp(*room);
    }
}

void GroundWait::afterStep(double nowMs, bool quiet)
{
    ZKMutex::Lock lock(mutex_);
    // The step just taken was the first at the warp's place (a warp from
    // another thread since beforeStep waits for the next step).
    if (roomCheckDue_ && warpsBeforeStep_ == warps_) {
        roomCheckDue_ = false;
        makeRoom();
    }
    if (!settling_)
        return;
    // The user moved it: where it goes is the user's.
    if (physics_.steerings() != steeringsAtPlacement_) {
        settling_ = false;
        return;
    }
    if (arrivalsBeforeStep_ != arrivalsSeen_) {
        arrivalsSeen_ = arrivalsBeforeStep_;
        const glm::vec3 feet = physics_.getPositionInternal();
        const float above = feet.y + kPutOnTopLift;
        if (const std::optional<float> top = physics_.surfaceBetween({feet.x, placement_.y, feet.z}, above)) {
            LOG_INFO("World: the avatar is put on what arrived under it, from %.2f to %.2f\n", feet.y, *top);
            physics_.warp({feet.x, *top + kPutOnTopLift, feet.z});
        }
        makeRoom();
    }
    // A quiet moment early on may only be the gap before the next round of
    // cells (or a view distance still growing): it ends the settling once
    // the hold's bound is past too.
    if (!holding_ && quiet && nowMs - startMs_ >= kHoldBoundMs)
        settling_ = false;
}

} // namespace zk
