#pragma once
// The world's terrain as the world drives it, on the objects' terrain
// object (tile cache, server nodes, collision bodies, building edits).
// Main thread, which also runs the frames.

#include <memory>

#include "objects/terrain/TerrainObject.h"
#include "world/WorldParts.h"

namespace zk {

class ObjectTerrain final : public IWorldTerrain {
public:
    ObjectTerrain(zkobjects::StandardObjectServices* services, const TerrainParameters& parameters);

    void load() override;
    void setFarPlane(float farPlane) override;
    void render(const zkmath::Frustum& frustum) override;
    // The SDK's cells, 8 x 8 of them, copied into the engine's cells.
    void setNodeFromServer(int tileX, int tileZ, int nodeX, int nodeZ, int revision,
                           const zk_terrain_cell_t* cells) override;
    void refreshTile(int tileX, int tileZ) override;
    bool groundInAt(double x, double z) const override { return object_->groundInAt(x, z); }
    void tileAnswered(int tileX, int tileZ) override { object_->tileAnswered(tileX, tileZ); }
    std::optional<float> knownSurfaceAt(double x, double z) const override { return object_->knownSurfaceAt(x, z); }
    const zkobjects::BaseObject* bodiesOwner() const override { return object_.get(); }

    // The terrain object itself (picking, building tools).
    const std::shared_ptr<zkobjects::TerrainObject>& object() const { return object_; }

private:
    std::shared_ptr<zkobjects::TerrainObject> object_;
};

} // namespace zk
