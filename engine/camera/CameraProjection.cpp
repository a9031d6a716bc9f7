/*
 * Turns stored projection parameters into the float record for the device and, for the perspective
 * kind, into the double-precision matrix that picking inverts. Record and ray read the same
 * members and nothing is cached, so a changed angle, aspect or plane shows in the next call of
 * either.
 */
#include "engine/camera/CameraProjection.h"

#include <cmath>

namespace zk::engine {

using zkdeviceinterface::ProjectionDescription;

ProjectionDescription PerspectiveProjection::description() const
{
    ProjectionDescription result;
    result.kind = zkdeviceinterface::PROJECTION_PERSPECTIVE;
    result.params[0] = static_cast<float>(aspect_);
    result.params[1] = static_cast<float>(fov_);
    result.params[2] = static_cast<float>(near_);
    result.params[3] = static_cast<float>(far_);
    return result;
}

glm::dmat4 PerspectiveProjection::matrix() const
{
    // At the default quarter turn tan(fov / 2) is 1, so focal is 1. A point at z = -near ends at
    // depth -1 and one at z = -far at 1, which needs near and far to differ.
    const double focal = 1.0 / std::tan(fov_ / 2.0);
    glm::dmat4 p(0.0); // p[column][row]
    p[0][0] = focal / aspect_;
    p[1][1] = focal;
    p[2][2] = -(far_ + near_) / (far_ - near_);
    p[2][3] = -1.0;
    p[3][2] = -2.0 * far_ * near_ / (far_ - near_);
    return p;
}

PickingRay PerspectiveProjection::getPickingRay(const glm::dmat4& view, int width, int height, int x, int y) const
{
    if (width <= 0 || height <= 0)
        return {};
    const double nx = 2.0 * x / width - 1.0;
    // Subtracting from height flips y: with height 600, y = 0 gives 1 (top) and y = 600 gives -1.
    const double ny = 2.0 * (height - y) / height - 1.0;
    const glm::dmat4 inverse = glm::inverse(matrix() * view);
    const glm::dvec4 nearPoint = inverse * glm::dvec4(nx, ny, -1.0, 1.0);
    const glm::dvec4 farPoint = inverse * glm::dvec4(nx, ny, 1.0, 1.0);
    // The inverse leaves a w other than 1, so each point is divided by its own.
    return {glm::dvec3(nearPoint) / nearPoint.w, glm::dvec3(farPoint) / farPoint.w};
}

OrthographicProjection::OrthographicProjection(float left, float right, float bottom, float top, float nearPlane,
                                               float farPlane)
    : values_{left, right, bottom, top, nearPlane, farPlane}
{
}

ProjectionDescription OrthographicProjection::description() const
{
    ProjectionDescription result;
    result.kind = zkdeviceinterface::PROJECTION_ORTHOGRAPHIC;
    for (int i = 0; i < 6; ++i)
        result.params[i] = values_[i];
    return result;
}

PickingRay OrthographicProjection::getPickingRay(const glm::dmat4&, int, int, int, int) const
{
    return {};
}

} // namespace zk::engine
