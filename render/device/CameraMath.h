#pragma once
// Camera arithmetic shared by devices with OpenGL depth conventions
// (-1..1 clip depth): projection matrices from the scene's projection
// record, window projection of points and picking rays.

#include <glm/glm.hpp>

#include "render/device/Device.h"

namespace zkdeviceinterface {

// The projection of a record: a perspective for kind 0 (aspect, vertical
// field of view in radians, near, far), an orthographic one for kind 1
// (left, right, bottom, top, near, far), `previous` for any other kind.
glm::dmat4 projectionMatrix(const ProjectionDescription& projection, const glm::dmat4& previous);

// Pixel coordinates for overlays: origin top left, y down, depth -1..1.
glm::dmat4 windowProjectionMatrix(int width, int height);

// (width x (0.5 + 0.5 x clip.x / clip.w), height x (0.5 - 0.5 x clip.y / clip.w),
// clip.z / clip.w) for clip = transform x (point, 1). A point at or behind
// the eye plane (clip.w <= 0) has no window position: it gets kBehindEye,
// outside the window and beyond the far plane, so callers reject it.
inline constexpr glm::dvec3 kBehindEye{-1.0, -1.0, 2.0};
glm::dvec3 projectToWindow(const glm::dmat4& transform, const glm::dvec3& point, int width, int height);

// The world-space point on the near plane under window point (x, y) (top
// left origin, y down) and the unnormalised vector from it to the point on
// the far plane; viewProjection is projection x view.
void pickingRay(const glm::dmat4& viewProjection, int x, int y, int width, int height, glm::dvec3& origin,
                glm::dvec3& direction);

} // namespace zkdeviceinterface
