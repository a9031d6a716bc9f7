#pragma once
// The building tools' input handler for an object kind that is edited piece
// by piece rather than moved and turned as a whole (a path point by point,
// the terrain cell by cell). The building tools install one when such an
// object becomes the only selected object and offer it every build key,
// move, rotation, copy and delete before handling them themselves; a true
// answer means the handler did the work.
//
// Yaw is in degrees, distances in world units; keys is the building tools'
// pressed-key array (index kShiftKey is Shift).
//
// Both handlers turn the view's yaw into one of four grid steps on the
// ground (quarterStep). A handler that registers itself with the properties
// window withdraws that registration when it is destroyed, so the building
// tools destroy an old handler before they register a new one.
//
// Threads: main thread (the building tools).

#include <glm/ext/vector_int2.hpp>

namespace zk {

class IObjectProperties;

class BuildInputHandler {
public:
    // Index of Shift in the pressed-key array.
    static constexpr int kShiftKey = 16;

    virtual ~BuildInputHandler() = default;

    // The grid step (x, z) that faces the yaw (degrees, truncated and taken
    // modulo 360): 0-45 and 316-359 give (0, -1), 46-135 (+1, 0), 136-225
    // (0, +1) and 226-315 (-1, 0).
    static glm::ivec2 quarterStep(double yawDegrees);

    // Whether other objects may join the selection while this one is edited.
    virtual bool getMultiSelectAllowed() const { return true; }
    virtual void moveSelectionForward(double distance, double yaw) = 0;
    virtual void moveSelectionRight(double distance, double yaw) = 0;
    virtual void moveSelectionUp(double distance) = 0;
    virtual void rotateSelection(float x, float y, float z, float degrees) = 0;
    // True when the handler deleted (copied) something itself.
    virtual bool deleteSelection() { return false; }
    virtual bool duplicateSelection() { return false; }
    virtual void registerPropertiesWindow(IObjectProperties* /*properties*/) {}
    // True when the handler took the key.
    virtual bool handleKeyPress(int /*key*/, bool* /*keys*/, float /*yaw*/) { return false; }
};

} // namespace zk
