#include "world/TerrainFooting.h"

#include <glm/vec3.hpp>

#include "foundation/Log.h"
#include "objects/physics/Physics.h"
#include "world/GroundWait.h"

namespace zk {

TerrainFooting::TerrainFooting(Physics& physics) : physics_(physics), warpsSeen_(physics.warps()) {}

void TerrainFooting::afterStep(std::optional<float> surface, const zkobjects::BaseObject* terrainBodies, bool fallHeld)
{
    const std::uint64_t warps = physics_.warps();
    const bool stood = onTerrain_ && warps == warpsSeen_;
    warpsSeen_ = warps;
    onTerrain_ = false;
    if (!surface || physics_.passthrough())
        return;
    const glm::vec3 feet = physics_.getPositionInternal();
    if (feet.y >= *surface - kSinkTolerance) {
        onTerrain_ = feet.y <= *surface + kStandingReach;
        return;
    }
    if (fallHeld)
        return;
    // Under the surface: a model under the feet (not the terrain's own
    // bodies, which may still stand where the heights were) keeps an
    // avatar that did not stand on the terrain where it is.
    if (!stood) {
        const glm::vec3 top{feet.x, feet.y + Physics::kAvatarHalfHeight, feet.z};
        if (physics_.surfaceBetween(top, feet.y - Physics::kGroundProbeDepth, terrainBodies))
            return;
    }
    LOG_INFO("World: the avatar under the terrain's surface is put on it, from %.2f to %.2f\n", feet.y, *surface);
    physics_.warp({feet.x, *surface + GroundWait::kPutOnTopLift, feet.z});
    warpsSeen_ = physics_.warps();
    onTerrain_ = true;
}

} // namespace zk
