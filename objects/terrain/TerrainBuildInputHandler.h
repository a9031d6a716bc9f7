#pragma once
// The building tools' handler of the selected terrain: it edits the
// terrain's selected rectangle of cells. Keys 0 to 3 step the rectangle
// over the grid in the view's direction (with Shift only its second corner,
// which widens or narrows it; the cells left behind are sent to the server
// first), moving up raises every selected cell, turning about y turns the
// cells' texture and turning about x changes their texture number, Delete
// hides and Copy shows the cells. The edits stay local until the selection
// is saved (moved or deselected).
//
// Threads: main thread (the building tools), like the terrain's edits.

#include <memory>

#include "objects/BuildInputHandler.h"
#include "objects/terrain/TerrainSelection.h"

namespace zk {

class TerrainBuildInputHandler final : public BuildInputHandler {
public:
    explicit TerrainBuildInputHandler(std::shared_ptr<zkobjects::TerrainSelection> terrain);

    const std::shared_ptr<zkobjects::TerrainSelection>& terrain() const { return terrain_; }

    bool getMultiSelectAllowed() const override { return false; }
    // The rectangle steps only by keys; moves over the ground do nothing.
    void moveSelectionForward(double /*distance*/, double /*yaw*/) override {}
    void moveSelectionRight(double /*distance*/, double /*yaw*/) override {}
    void moveSelectionUp(double distance) override;
    // y above 0: the cells' rotation, else x above 0: their texture number,
    // one up when degrees is above 0, else one down.
    void rotateSelection(float x, float y, float z, float degrees) override;
    bool deleteSelection() override;
    bool duplicateSelection() override;
    bool handleKeyPress(int key, bool* keys, float yaw) override;

private:
    std::shared_ptr<zkobjects::TerrainSelection> terrain_;
};

} // namespace zk
