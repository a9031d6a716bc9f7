/*
 * Derives six planes from a column-major matrix and tests spheres and boxes against them. The
 * normals point inwards, so a shape is rejected as soon as it lies wholly behind one plane; some
 * shapes near edges outside the volume still pass.
 */
#include "foundation/Frustum.h"

#include <cmath>

#include <glm/vec4.hpp>

namespace zkmath {

void Plane::normalize()
{
    // d is scaled too, which keeps the plane in place. The normal must not be zero.
    const float length = std::sqrt(a * a + b * b + c * c);
    a /= length;
    b /= length;
    c /= length;
    d /= length;
}

int Plane::classifyPoint(const glm::vec3& p) const
{
    const float distance = getDistance(p);
    if (distance < 0.0f)
        return -1;
    if (distance > 0.0f)
        return 1;
    return 0;
}

Frustum::Frustum(const float* m)
{
    // Row i of the column-major matrix.
    auto row = [m](int i) { return glm::vec4(m[i], m[4 + i], m[8 + i], m[12 + i]); };
    const glm::vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // A point is inside when -w <= x <= w, likewise y and z; x <= w becomes (r3 - r0) · p >= 0.
    const glm::vec4 combos[PlaneCount] = {r3 - r0, r3 + r0, r3 + r1, r3 - r1, r3 - r2, r3 + r2};
    for (int i = 0; i < PlaneCount; ++i) {
        Plane p(combos[i].x, combos[i].y, combos[i].z, combos[i].w);
        p.normalize();
        planes_[static_cast<std::size_t>(i)] = p;
    }
}

bool Frustum::isSphereInFrustum(const glm::vec3& centre, float radius) const
{
    for (const Plane& p : planes_) {
        // With radius 2, distance -1.5 passes and -2 is rejected.
        if (p.getDistance(centre) <= -radius)
            return false;
    }
    return true;
}

bool Frustum::isAabbInFrustum(const glm::vec3& centre, const glm::vec3& halfExtents) const
{
    for (const Plane& p : planes_) {
        // Distance of the corner furthest along the plane normal.
        const float furthest = p.getDistance(centre) + std::fabs(p.a) * halfExtents.x + std::fabs(p.b) * halfExtents.y +
                               std::fabs(p.c) * halfExtents.z;
        if (furthest < 0.0f)
            return false;
    }
    return true;
}

} // namespace zkmath
