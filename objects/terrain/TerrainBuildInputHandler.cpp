// The building tools' handler of the selected terrain.
// Main thread.

#include "objects/terrain/TerrainBuildInputHandler.h"

#include <array>
#include <cmath>

namespace zk {

namespace {

constexpr int kFirstMoveKey = 0; // forward, backward, left, right
constexpr int kLastMoveKey = 3;
// Added to the view's yaw for keys 0 to 3.
constexpr std::array<double, 4> kKeyYaw{0.0, 180.0, -90.0, 90.0};

} // namespace

TerrainBuildInputHandler::TerrainBuildInputHandler(std::shared_ptr<zkobjects::TerrainSelection> terrain)
    : terrain_(std::move(terrain))
{
}

void TerrainBuildInputHandler::moveSelectionUp(double distance)
{
    if (std::isfinite(distance))
        terrain_->moveSelectionUp(distance);
}

void TerrainBuildInputHandler::rotateSelection(float x, float y, float /*z*/, float degrees)
{
    const int step = degrees > 0.0f ? 1 : -1;
    const zkengine::terrain::TerrainCell cell = terrain_->getSelectedCell();
    if (y > 0.0f) {
        // Quarter turns wrap round (3 + 1 is 0, 0 - 1 is 3).
        terrain_->setSelectionRotation(cell.getRotation() + unsigned(step));
    } else if (x > 0.0f) {
        // Texture numbers stop at 0 rather than wrapping to the highest.
        const int texture = int(cell.getTexture()) + step;
        if (texture >= 0)
            terrain_->setSelectionTexture(unsigned(texture));
    }
}

bool TerrainBuildInputHandler::deleteSelection()
{
    terrain_->setSelectionVisible(false);
    return true;
}

bool TerrainBuildInputHandler::duplicateSelection()
{
    terrain_->setSelectionVisible(true);
    return true;
}

bool TerrainBuildInputHandler::handleKeyPress(int key, bool* keys, float yaw)
{
    if (key < kFirstMoveKey || key > kLastMoveKey)
        return false;
    const glm::ivec2 step = quarterStep(double(yaw) + kKeyYaw[std::size_t(key)]);
    const bool shift = keys && keys[kShiftKey];
    terrain_->moveSelection(step.x, step.y, shift);
    return true;
}

} // namespace zk
