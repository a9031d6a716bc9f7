#pragma once

#include <array>
#include <cstddef>

#include <glm/vec3.hpp>

namespace zkmath {

// A plane a*x + b*y + c*z + d = 0; the signed distance of a point is the
// left-hand side, a true distance once the plane is normalised.
class Plane {
public:
    Plane() = default;
    Plane(float a, float b, float c, float d) : a(a), b(b), c(c), d(d) {}

    // Divides by the length of (a, b, c); a degenerate plane becomes NaN,
    // which makes every culling test pass (nothing is culled).
    void normalize();

    float getDistance(const glm::vec3& p) const { return a * p.x + b * p.y + c * p.z + d; }

    // -1 behind, 1 in front, 0 exactly on the plane.
    int classifyPoint(const glm::vec3& p) const;

    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;
};

// The view volume of a projection x view matrix: six planes with normals
// pointing inward, in the order right, left, bottom, top, far, near.
class Frustum {
public:
    enum PlaneIndex { Right = 0, Left, Bottom, Top, Far, Near, PlaneCount };

    // Planes left unset, like a plain array.
    Frustum() = default;

    // m: 16 floats, column-major (row r, column c at m[4c + r]).
    explicit Frustum(const float* m);

    // A sphere touching a plane from outside at exactly its radius is outside.
    bool isSphereInFrustum(const glm::vec3& centre, float radius) const;

    // A box whose furthest corner lies exactly on a plane is inside.
    bool isAabbInFrustum(const glm::vec3& centre, const glm::vec3& halfExtents) const;

    const Plane& plane(int index) const { return planes_[static_cast<std::size_t>(index)]; }

private:
    std::array<Plane, PlaneCount> planes_;
};

} // namespace zkmath
