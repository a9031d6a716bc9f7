#pragma once
// Keeps the avatar out of the terrain. Whatever order the terrain's heights
// come in and whatever the view, an avatar under the surface at its feet
// (where the heights of every tile that shapes it are known) is put on it:
// - one that stood on the terrain, when the heights under it came or
//   changed (its own tile's or a neighbour's);
// - one with nothing solid but the terrain under it, falling or placed
//   there, so that it never falls under the world.
// One standing on a model under the surface (a cellar, a plate under a
// plateau, reached through hidden cells or by a teleport with its height)
// stays: the terrain answered or edited does not move it. Nothing moves
// while the fall is held after a warp (what stands there may still come)
// or the avatar passes through everything.
//
// Threads: the frame thread.

#include <cstdint>
#include <optional>

class Physics;

namespace zkobjects {
class BaseObject;
}

namespace zk {

class TerrainFooting {
public:
    // Feet this far under the surface still stand on it (the controller's
    // contacts sink a little).
    static constexpr float kSinkTolerance = 0.01f;
    // Feet up to this far above the surface stand on it (an ellipsoid on a
    // slope touches beside its feet).
    static constexpr float kStandingReach = 0.03f;

    explicit TerrainFooting(Physics& physics);
    TerrainFooting(const TerrainFooting&) = delete;
    TerrainFooting& operator=(const TerrainFooting&) = delete;

    // After the physics step. `surface`: the terrain's known surface at
    // the feet (none where unknown or over a hidden cell); `terrainBodies`:
    // the owner of the terrain's collision bodies, which do not count as
    // something standing under the surface; `fallHeld`: the ground wait
    // holds the fall.
    void afterStep(std::optional<float> surface, const zkobjects::BaseObject* terrainBodies, bool fallHeld);

private:
    Physics& physics_;
    // The avatar stood on the terrain after the last step, and no warp
    // came since.
    bool onTerrain_ = false;
    std::uint64_t warpsSeen_ = 0;
};

} // namespace zk
