#pragma once
// What happens to the avatar after it is put somewhere (an entry, a
// teleport, any warp) while the world around it is still arriving.
//
// The hold: its fall is held while the ground within the collision world's
// reach of the feet may still come (the cells there unanswered, a model
// filed there on its way, the terrain's heights there unknown); a solid body
// under the feet lets it go only when no model filed there is on its way.
// Every hold ends: after kHoldBoundMs of the world's frame clock the fall
// is let go and the log says once why.
//
// Settling: from the warp until the user steers the avatar, or the world
// has nothing more on its way (at the earliest when the hold's bound is
// past), a solid body that arrives (a model of any size, filed in any cell)
// and lies between the placement point and the feet puts the avatar back on
// top of it. Checked only when the physics counted a new solid body, so a
// frame's work does not grow with the world.
//
// Room to stand: after the warp's first step (when the bodies there are in
// the collision world), and whenever a solid body arrives while settling,
// an avatar wedged in solid bodies (put inside a house's walls) goes up the
// column to the first place where it can stand and walk off: on top of
// what it was put in, not between its parts.
//
// No altitude: a place that named none (an empty height field, a teleport
// without "a") is held at the height given until the terrain's heights
// there are known, then put on the terrain's surface when that stands
// higher (and on what stands on it by the room check).
//
// Threads: begin() from any thread (warps come from the network, the front
// end and object actions); the rest on the frame thread.

#include <cstdint>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "foundation/Mutex.h"
#include "foundation/TeleportLocation.h"

class Physics;

namespace zk {

class GroundWait {
public:
    // Long enough for a slow world's answers, short enough that a user
    // never waits in the air for what will not come.
    static constexpr double kHoldBoundMs = 20000.0;
    // Feet put back on a surface stand this much above it (the controller
    // lets them down).
    static constexpr float kPutOnTopLift = 0.01f;

    // What the world knows of the ground within reach of the feet.
    struct Ground {
        bool settingsReceived = true;
        bool cellsAnswered = true;
        bool loadsNear = false;   // a model filed within reach is on its way
        bool terrainKnown = true; // the terrain's heights under the feet came
        // The terrain's surface under the feet, where its heights are known.
        std::optional<float> surface;
    };

    explicit GroundWait(Physics& physics);
    GroundWait(const GroundWait&) = delete;
    GroundWait& operator=(const GroundWait&) = delete;

    // Any thread: puts the feet there with the fall held; the hold's time
    // counts from nowMs (the world's frame clock). Without an altitude the
    // feet go on the terrain's surface once it is known, if it is higher.
    void begin(const glm::vec3& feet, double nowMs, Altitude altitude = Altitude::Given);

    // Frame thread, before the physics step: lets the fall go once the
    // ground is known or the bound passed. `ground` is called only while
    // the fall is held.
    template <typename ReadGround>
    void beforeStep(double nowMs, ReadGround&& ground)
    {
        arrivalsBeforeStep_ = physicsArrivals();
        const std::uint64_t warp = warps();
        warpsBeforeStep_ = warp;
        if (holding())
            decideHold(nowMs, ground(), warp);
    }
    // Frame thread, after the physics step (the bodies registered before
    // beforeStep are in the collision world then): puts a settling avatar
    // back on top of a solid body that arrived under it. `quiet`: the world
    // has nothing on its way, which ends the settling once the fall is let
    // go and the hold's bound is past.
    void afterStep(double nowMs, bool quiet);

    // Any thread: what arrives from now on does not move the avatar (a new
    // world's bodies are not under an old world's placement).
    void stopSettling();

    bool holding() const;
    bool settling() const;

    // Why a hold with this ground is still on; empty when the ground is known.
    static std::string stillWaitingFor(const Ground& ground);

private:
    // `warp`: the warps counted before the ground was read.
    void decideHold(double nowMs, const Ground& ground, std::uint64_t warp);
    // With the mutex held: the placement without an altitude goes on the
    // terrain's surface when that is higher.
    void putOnTerrain(float surface);
    // With the mutex held: a wedged avatar goes where it has room.
    void makeRoom();
    std::uint64_t physicsArrivals() const;
    std::uint64_t warps() const;

    Physics& physics_;
    mutable ZKMutex mutex_;
    bool holding_ = false;
    bool settling_ = false;
    std::uint64_t warps_ = 0;
    double startMs_ = 0.0;
    glm::vec3 placement_{0.0f};
    std::uint64_t arrivalsSeen_ = 0;
    std::uint64_t arrivalsBeforeStep_ = 0; // frame thread only
    std::uint64_t steeringsAtPlacement_ = 0;
    bool seekingGround_ = false;        // placed without an altitude, the terrain not yet read
    bool roomCheckDue_ = false;         // at the first step after the warp
    std::uint64_t warpsBeforeStep_ = 0; // frame thread only
};

} // namespace zk
