#pragma once
// What the building tools' terrain handler edits: the selected rectangle of
// a terrain's cells. The terrain object implements it; the handler sees
// only this, so it can be read and tested without the terrain object.
//
// Threads: main thread (the building tools).

#include "engine/terrain/TerrainCell.h"

namespace zkobjects {

class TerrainSelection {
public:
    // The cell at the selection's anchor.
    virtual zkengine::terrain::TerrainCell getSelectedCell() const = 0;
    // Steps the rectangle by whole cells; extend moves only its second
    // corner.
    virtual void moveSelection(int dx, int dz, bool extend) = 0;
    virtual void moveSelectionUp(double dy) = 0;
    virtual void setSelectionVisible(bool visible) = 0;
    virtual void setSelectionTexture(unsigned texture) = 0;
    virtual void setSelectionRotation(unsigned rotation) = 0;

protected:
    ~TerrainSelection() = default;
};

} // namespace zkobjects
