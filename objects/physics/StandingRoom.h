#pragma once
// Whether the avatar put somewhere is wedged in solid bodies (its body
// crosses their surfaces: a teleport into a house's walls) or enclosed in
// one (the nearest face above it is one it sees from behind, a face that
// looks outwards, and the same body lies under it: inside a closed box,
// not under an overhang or the terrain), and the place up the column where
// it has room to stand and walk off instead: the lowest top of a solid
// surface above the feet with room for a body a little wider and taller
// than the avatar's (so that a sloping roof just above the head does not
// count as room).
//
// Threads: the caller holds the lock of the collision world it is given.

#include <optional>
#include <vector>

#include <glm/vec3.hpp>

class btCollisionObject;
class btCollisionWorld;

namespace zk::physics {

class StandingRoom {
public:
    // What touches the body this little above the feet (the ground it stands
    // on, a step it would climb) does not wedge it.
    static constexpr float kFloorGap = 0.03f;
    // Room to walk: this much wider on each side and higher than the body.
    static constexpr float kRoomWidening = 0.03f;
    static constexpr float kHeadroom = 0.05f;
    // How far up the column surfaces are looked for.
    static constexpr float kColumnReach = 100.0f;

    // The avatar's body: its half width and its height from the feet.
    StandingRoom(btCollisionWorld& world, float halfWidth, float height);

    // Whether solid bodies cross the avatar's body with its feet there.
    bool wedged(const glm::vec3& feet) const;
    // Whether the avatar's body with its feet there is inside a closed body.
    bool enclosed(const glm::vec3& feet) const;
    // The lowest feet `lift` above a solid surface over `feet` (same x and
    // z) with room to stand and walk; none when no surface within reach has
    // it.
    std::optional<glm::vec3> roomAbove(const glm::vec3& feet, float lift) const;

private:
    struct Surface {
        float height;
        const btCollisionObject* body;
    };
    // The solid surfaces a vertical ray from `from` to the height toY meets,
    // nearest first; only those it meets from their front with frontOnly.
    std::vector<Surface> surfaces(const glm::vec3& from, float toY, bool frontOnly) const;
    // Whether solid bodies cross an upright cylinder of that radius from
    // `bottom` to `top` (heights) over the feet's column.
    bool blocked(const glm::vec3& feet, float radius, float bottom, float top) const;

    btCollisionWorld& world_;
    float halfWidth_;
    float height_;
};

} // namespace zk::physics
