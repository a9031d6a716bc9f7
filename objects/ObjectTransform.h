#pragma once
// The arithmetic of model objects: the shear matrix of the shear and skew
// commands, the object transform Translation x Rotation x Scale x Shear
// (the shear acting first on model coordinates), barycentric coordinates of
// a picked point, and the file-ending helper.
//
// Threads: any; pure functions.

#include <array>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace zkobjects {

using ShearValues = std::array<float, 6>;

// Rows: x' = x - s5 y + s1 z; y' = s2 x + y - s3 z; z' = -s4 x + s0 y + z.
glm::dmat4 shearMatrix(const ShearValues& shear);

// A facing object replaces its rotation by the turn about +y by -viewYaw
// (radians).
glm::dmat4 createObjectTransform(const ShearValues& shear, const glm::dvec3& scale, const glm::dquat& rotation,
                                 const glm::dvec3& position, bool facing, float viewYaw);

// Weights of a point with respect to the triangle p0 p1 p2 (negative
// outside). Null when the triangle has no area or an input is not finite.
bool barycentricCoordinates(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2, const glm::dvec3& point,
                            glm::dvec3* weights);

// The text after the last c, lower-cased; empty when c does not occur.
std::string afterLast(const std::string& text, char c);

} // namespace zkobjects
