/*
 * Passes the world's terrain calls on to one shared terrain object, converting the network cells
 * into the engine's own type on the way.
 */
#include "world/ObjectTerrain.h"

#include <array>

#include "netsdk/zksdk.h"

namespace zk {

ObjectTerrain::ObjectTerrain(zkobjects::StandardObjectServices* services, const TerrainParameters& parameters)
    : object_(std::make_shared<zkobjects::TerrainObject>(services, parameters.scale, parameters.offset,
                                                         parameters.reverseDiagonals, parameters.maxSelectionWidth))
{
}

void ObjectTerrain::load()
{
    object_->load(false);
}

void ObjectTerrain::setFarPlane(float farPlane)
{
    object_->setFarPlane(farPlane);
}

void ObjectTerrain::render(const zkmath::Frustum& frustum)
{
    object_->render(frustum);
}

// A null cell array is ignored. Otherwise cells must hold at least kNodeCellCount entries, since
// the loop reads that many without a length to check against.
void ObjectTerrain::setNodeFromServer(int tileX, int tileZ, int nodeX, int nodeZ, int revision,
                                      const zk_terrain_cell_t* cells)
{
    if (!cells)
        return;
    std::array<zkobjects::TerrainObject::TerrainCell, zkobjects::TerrainObject::kNodeCellCount> node;
    for (size_t i = 0; i < node.size(); ++i)
        node[i] = zkobjects::TerrainObject::TerrainCell(cells[i].flags, cells[i].height);
    // The converted cells live on this call's stack, so the pointer is good only until the call
    // returns.
    object_->setNodeFromServer(tileX, tileZ, nodeX, nodeZ, revision, node.data());
}

void ObjectTerrain::refreshTile(int tileX, int tileZ)
{
    object_->refreshTile(tileX, tileZ);
}

} // namespace zk
