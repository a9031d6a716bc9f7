#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "foundation/BasicMatrix4x4.h"

// Rotations: right-handed, Hamilton product (p * q applies q first). Euler
// angles are bank (about X), heading (about Y) and attitude (about Z); a
// vector of them holds (bank, heading, attitude) and the rotation is
// heading * attitude * bank.
namespace zkmath {

// Degrees in (x bank, y heading, z attitude); normalised; the identity when
// the product has no length.
glm::quat fromEulerAngles(const glm::vec3& degrees);

// Radians (bank, heading, attitude); at the poles the heading carries the
// whole rotation about the vertical.
glm::vec3 toEulerAngles(const glm::quat& q);

// Stored x, y, z, w like glm's quaternion.
class Quaternion {
public:
    Quaternion() = default;
    Quaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
    Quaternion(const glm::quat& q) : x(q.x), y(q.y), z(q.z), w(q.w) {}
    // Radians about the (normalised) axis; a zero axis gives the identity.
    Quaternion(const glm::vec3& axis, float angle);
    // Radians, in this order: about Y, about X, about Z.
    Quaternion(float heading, float bank, float attitude);

    glm::quat toGlm() const { return glm::quat(w, x, y, z); }

    void normalize();
    Quaternion operator*(const Quaternion& other) const;
    Quaternion operator*(float s) const { return Quaternion(x * s, y * s, z * s, w * s); }
    Quaternion operator+(const Quaternion& o) const { return Quaternion(x + o.x, y + o.y, z + o.z, w + o.w); }
    Quaternion getConjugate() const { return Quaternion(-x, -y, -z, w); }

    // Axis (0, 1, 0) and angle 0 for (almost) no rotation. Returns the angle.
    float getAxisAngle(glm::vec3* axis, float* angle) const;

    // Radians (bank, heading, attitude), through the axis-angle form.
    glm::vec3 toEuler() const;

    // The rotation whose Z axis is forward and whose Y axis lies in the
    // plane of forward and up. forward need not have unit length; when it is
    // parallel to up another vertical is chosen, and a zero forward gives
    // the identity.
    static Quaternion lookAt(const glm::vec3& forward, const glm::vec3& up);

    // Takes the shorter way round; the result is not normalised.
    Quaternion slerp(const Quaternion& other, float t) const;

    // The rotation of column vectors, column-major.
    BasicMatrix4x4<double> getMatrix() const;

    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
};

} // namespace zkmath
