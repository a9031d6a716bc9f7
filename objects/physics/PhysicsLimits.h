#pragma once
// Bounds on what reaches the collision world from outside: positions and
// scales come from the world server, from other users' action text and from
// model files. Non-finite or huge values would poison the broadphase's
// bounding-box tree and the triangle trees' quantisation, so every entry
// point passes them through here.
//
// Threads: pure functions.

#include <algorithm>
#include <cmath>

#include <glm/vec3.hpp>

namespace zk::physics {

// Farther than any world reaches; keeps box arithmetic far from overflow.
inline constexpr float kMaxCoordinate = 1.0e6f;
// Scale factors keep their sign; their size stays within these.
inline constexpr float kMinScale = 1.0e-3f;
inline constexpr float kMaxScale = 1.0e3f;

inline float boundedCoordinate(float v)
{
    return std::isfinite(v) ? std::clamp(v, -kMaxCoordinate, kMaxCoordinate) : 0.0f;
}

inline glm::vec3 boundedPosition(const glm::vec3& p)
{
    return {boundedCoordinate(p.x), boundedCoordinate(p.y), boundedCoordinate(p.z)};
}

inline float boundedScaleFactor(float s)
{
    if (!std::isfinite(s))
        return 1.0f;
    const float size = std::clamp(std::fabs(s), kMinScale, kMaxScale);
    return s < 0.0f ? -size : size;
}

inline glm::vec3 boundedScale(const glm::vec3& s)
{
    return {boundedScaleFactor(s.x), boundedScaleFactor(s.y), boundedScaleFactor(s.z)};
}

inline bool isFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Truncation toward zero that cannot overflow an int (cells of bounded
// positions are far inside its range).
inline int truncatedCell(double v)
{
    return std::isfinite(v) ? int(std::clamp(v, double(-kMaxCoordinate), double(kMaxCoordinate))) : 0;
}

} // namespace zk::physics
