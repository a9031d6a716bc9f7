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
// Threads: main thread (the building tools).

namespace zk {

class IObjectProperties;

class BuildInputHandler {
public:
    // Index of Shift in the pressed-key array.
    static constexpr int kShiftKey = 16;

    virtual ~BuildInputHandler() = default;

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
