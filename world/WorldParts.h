#pragma once
// The parts of a world session that other pieces of the client provide,
// each as the small interface World drives it through. World holds each
// part in a member that may be empty; an empty part leaves its feature out
// (no other avatars, no terrain, no building, no web overlay, no movement
// from keys) and nothing else changes.
//
//   IAvatarManager / IOwnAvatar  the other users' avatars and the user's own
//   IWorldTerrain                the world's terrain object
//   IBuildTools                  the building tools with selection and undo
//   IWebOverlay                  the full-view web page over the world
//   IMovementInput               keys and game pad turned into movement
//
// Threads: every operation runs on the render thread (the main thread on
// this platform, which runs the frames, the network events and input),
// except IAvatarManager::loadAvatarList, see there. What the world asks of
// the universe session is in UniverseSession.h.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <glm/vec3.hpp>

#include "foundation/Frustum.h"
#include "foundation/TeleportLocation.h"
#include "render/device/Device.h"

struct zk_terrain_cell_t;

namespace YAML {
class Node;
}
namespace zkobjects {
class BaseObject;
class StandardObject;
} // namespace zkobjects
namespace zk::engine {
struct KeyEvent;
}

namespace zk {

// The user's own avatar as the world moves, draws and labels it.
class IOwnAvatar {
public:
    virtual ~IOwnAvatar() = default;
    // The world object behind the avatar (object actions reach it).
    virtual std::shared_ptr<zkobjects::StandardObject> object() const = 0;
    // Feet position; yaw and pitch in degrees.
    virtual void setAvatarPosition(const glm::vec3& feet, float yaw, float pitch) = 0;
    virtual void render() = 0;
    // The name label; the caller has set the 2D projection.
    virtual void renderName() = 0;
    virtual void setChatMessage(const std::string& text, bool action) = 0;
    virtual void setPositionFilterEnabled(bool enabled) = 0;
};

// The other users' avatars and the avatar definitions of the world.
class IAvatarManager {
public:
    virtual ~IAvatarManager() = default;
    virtual void clear() = 0;
    // A new avatar object of the given type (an index into the avatar list).
    virtual std::shared_ptr<IOwnAvatar> createAvatarObject(int session, const std::string& name,
                                                           unsigned type) const = 0;
    // The world's avatar list; called on the render thread with the
    // document the world read on a loader thread.
    virtual void loadAvatarList(const YAML::Node& document) = 0;
    virtual void reloadAvatarObjects() = 0;
    virtual void renderAll(const zkmath::Frustum& frustum) = 0;
    // Name labels; the caller has set the 2D projection.
    virtual void renderNames(const zkmath::Frustum& frustum) = 0;
    virtual void avatarChat(int session, const std::string& text, bool action) = 0;
};

// What the world settings make of the terrain ("terrainscale",
// "terrainoffset", "terrain_reverse_diagonals", and the selection width
// held within 1..32).
struct TerrainParameters {
    float scale = 1.0f;
    float offset = -0.02f;
    bool reverseDiagonals = false;
    int maxSelectionWidth = 10;
};

class IWorldTerrain {
public:
    virtual ~IWorldTerrain() = default;
    // Starts loading the tiles around the user (not selected).
    virtual void load() = 0;
    virtual void setFarPlane(float farPlane) = 0;
    virtual void render(const zkmath::Frustum& frustum) = 0;
    // One node of 8 x 8 cells from the server, as the network event gives it.
    virtual void setNodeFromServer(int tileX, int tileZ, int nodeX, int nodeZ, int revision,
                                   const zk_terrain_cell_t* cells) = 0;
    // Another user changed a node of the tile: ask the server for the nodes
    // newer than those held. A terrain that holds no tiles has nothing to ask.
    virtual void refreshTile(int /*tileX*/, int /*tileZ*/) {}
    // Whether the ground under the point is in: the tile there is made and
    // has its body (or has no visible cell to stand on).
    virtual bool groundInAt(double /*x*/, double /*z*/) const { return true; }
    // The server answered the query of the tile: its heights are known.
    virtual void tileAnswered(int /*tileX*/, int /*tileZ*/) {}
    // The ground's height at the point where its heights are known.
    virtual std::optional<float> knownSurfaceAt(double /*x*/, double /*z*/) const { return std::nullopt; }
    // The object its collision bodies belong to (their user pointer).
    virtual const zkobjects::BaseObject* bodiesOwner() const { return nullptr; }
};

// Makes the world's terrain; null when it cannot.
using TerrainFactory = std::function<std::shared_ptr<IWorldTerrain>(const TerrainParameters& parameters)>;

// The world's live objects, as the building tools reach them when the
// server answers their requests.
class IWorldObjects {
public:
    virtual ~IWorldObjects() = default;
    // A new object of the kind (0 model, 2 particle emitter, 3 path), not yet
    // in the world; null for an unknown kind.
    virtual std::shared_ptr<zkobjects::BaseObject> createObjectForType(int type) = 0;
    virtual void addObject(std::shared_ptr<zkobjects::BaseObject> object) = 0;
    // Null when no object has the id.
    virtual std::shared_ptr<zkobjects::BaseObject> findObject(int id) = 0;
    virtual void deleteObject(int id) = 0;
};

class IBuildTools {
public:
    virtual ~IBuildTools() = default;
    // Drops the pending edits without sending them.
    virtual void undo() = 0;
    virtual void deselectAll() = 0;
    // Objects made in build mode and not yet in the world.
    virtual void renderNewObjects() = 0;
    virtual void renderSelectionBoxes() = 0;
};

class IWebOverlay {
public:
    virtual ~IWebOverlay() = default;
    // Draws the page over the view; the caller has set the 2D projection,
    // premultiplied blending and no depth test.
    virtual void render() = 0;
    virtual void resize(int width, int height) = 0;
    // Input routed to the page (view pixels from the top left). A page that
    // cannot take input keeps these defaults: see-through, no cursor.
    virtual int alphaAt(int /*x*/, int /*y*/) const { return 0; }
    virtual void sendMouseDown(int /*button*/, int /*x*/, int /*y*/, int /*clicks*/) {}
    virtual void sendMouseUp(int /*button*/, int /*x*/, int /*y*/, int /*clicks*/) {}
    virtual int sendMouseMoved(int /*x*/, int /*y*/) { return 0; }
    virtual int sendMouseWheel(int /*x*/, int /*y*/, int /*dx*/, int /*dy*/) { return 0; }
    virtual void sendKeyEvent(const zk::engine::KeyEvent& /*event*/) {}
};

// Makes an overlay for a page address (http or https only); null when the
// web page renderer is not available.
using WebOverlayFactory = std::function<std::unique_ptr<IWebOverlay>(zkdeviceinterface::Device* device,
                                                                     const std::string& url, int width, int height)>;

class IMovementInput {
public:
    virtual ~IMovementInput() = default;
    // Once per frame outside build mode, before the physics step: turns the
    // key and game-pad state into the avatar's walking direction and the
    // view's turning. frameMilliseconds: the frame's time difference.
    virtual void applyMovement(double frameMilliseconds) = 0;
};

} // namespace zk
