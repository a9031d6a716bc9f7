// The building tools' input handler: the view's yaw as a grid step.
// Main thread.

#include "objects/BuildInputHandler.h"

#include <cmath>

namespace zk {

namespace {

constexpr int kFullTurn = 360;

} // namespace

glm::ivec2 BuildInputHandler::quarterStep(double yawDegrees)
{
    // A yaw that is no number (or beyond int) faces the first quarter.
    const double truncated = std::trunc(yawDegrees);
    int yaw = std::isfinite(truncated) ? static_cast<int>(std::fmod(truncated, double(kFullTurn))) : 0;
    if (yaw < 0)
        yaw += kFullTurn;
    if (yaw <= 45 || yaw >= 316)
        return {0, -1};
    if (yaw <= 135)
        return {1, 0};
    if (yaw <= 225)
        return {0, 1};
    return {-1, 0};
}

} // namespace zk
