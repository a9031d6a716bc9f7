/*
 * Builds double-precision projection matrices and converts between world and window space:
 * projectToWindow goes from a point to pixels, and pickingRay goes back from a pixel through the
 * inverse matrix.
 */
#include "render/device/CameraMath.h"

#include <glm/gtc/matrix_transform.hpp>

namespace zkdeviceinterface {

glm::dmat4 projectionMatrix(const ProjectionDescription& projection, const glm::dmat4& previous)
{
    const float* p = projection.params;
    switch (projection.kind) {
    case PROJECTION_PERSPECTIVE:
        // The record holds the aspect before the field of view while glm takes the angle first,
        // hence p[1] before p[0].
        return glm::perspective(double(p[1]), double(p[0]), double(p[2]), double(p[3]));
    case PROJECTION_ORTHOGRAPHIC:
        return glm::ortho(double(p[0]), double(p[1]), double(p[2]), double(p[3]), double(p[4]), double(p[5]));
    default:
        return previous;
    }
}

glm::dmat4 windowProjectionMatrix(int width, int height)
{
    return glm::ortho(0.0, double(width), double(height), 0.0, -1.0, 1.0);
}

glm::dvec3 projectToWindow(const glm::dmat4& transform, const glm::dvec3& point, int width, int height)
{
    const glm::dvec4 clip = transform * glm::dvec4(point, 1.0);
    // Written as a negation so that a NaN w is rejected as well, before the divisions by w.
    if (!(clip.w > 0.0))
        return kBehindEye;
    return glm::dvec3(width * (0.5 + 0.5 * clip.x / clip.w), height * (0.5 - 0.5 * clip.y / clip.w), clip.z / clip.w);
}

void pickingRay(const glm::dmat4& viewProjection, int x, int y, int width, int height, glm::dvec3& origin,
                glm::dvec3& direction)
{
    const double w = width > 0 ? width : 1;
    const double h = height > 0 ? height : 1;
    const double ndcX = 2.0 * x / w - 1.0;
    // Window y runs down and clip y runs up: with h = 600, y = 0 gives 1 and y = 600 gives -1.
    const double ndcY = 1.0 - 2.0 * y / h;
    const glm::dmat4 inverse = glm::inverse(viewProjection);
    const auto unproject = [&](double z) {
        const glm::dvec4 p = inverse * glm::dvec4(ndcX, ndcY, z, 1.0);
        return glm::dvec3(p) / p.w;
    };
    origin = unproject(-1.0);
    direction = unproject(1.0) - origin;
}

} // namespace zkdeviceinterface
