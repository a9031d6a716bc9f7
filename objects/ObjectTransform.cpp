/*
 * Composes an object's placement matrix in double precision from its shear, scale, turn and
 * position, with separate stateless helpers for triangle weights and text endings.
 */
#include "objects/ObjectTransform.h"

#include <cctype>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace zkobjects {

namespace {

// Relative to the triangle's size: below this the triangle counts as flat.
constexpr double kMinimumArea = 1e-12;

double sign(double value)
{
    return value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0);
}

} // namespace

glm::dmat4 shearMatrix(const ShearValues& s)
{
    glm::dmat4 m(1.0);
    // glm is column-major: m[column][row].
    m[1][0] = -s[5];
    // With only s[5] = 2, the point (0, 1, 0) goes to (-2, 1, 0).
    m[2][0] = s[1];
    m[0][1] = s[2];
    m[2][1] = -s[3];
    m[0][2] = -s[4];
    m[1][2] = s[0];
    return m;
}

glm::dmat4 createObjectTransform(const ShearValues& shear, const glm::dvec3& scale, const glm::dquat& rotation,
                                 const glm::dvec3& position, bool facing, float viewYaw)
{
    const glm::dquat turn = facing ? glm::angleAxis(-static_cast<double>(viewYaw), glm::dvec3(0.0, 1.0, 0.0))
                                   : rotation;
    // Applied right to left: scaling before the turn stretches along the model's own axes, and
    // translating last keeps the position unscaled.
    return glm::translate(glm::dmat4(1.0), position) * glm::mat4_cast(turn) * glm::scale(glm::dmat4(1.0), scale) *
           shearMatrix(shear);
}

bool barycentricCoordinates(const glm::dvec3& p0, const glm::dvec3& p1, const glm::dvec3& p2, const glm::dvec3& p,
                            glm::dvec3* weights)
{
    const glm::dvec3 n = glm::cross(p1 - p0, p2 - p0);
    const double area = glm::length(n);
    const double scale = glm::length(p1 - p0) * glm::length(p2 - p0);
    // Area over the edge product is the sine of the angle at p0, so the limit holds at any size;
    // coinciding corners fail too.
    if (!std::isfinite(area) || !(area > kMinimumArea * scale) || !(area > 0.0))
        return false;
    // Each cross product spans p and the edge opposite one corner. For (0,0,0), (1,0,0), (0,1,0)
    // and p = (0.25, 0.25, 0) the weights are 0.5, 0.25, 0.25.
    const glm::dvec3 n0 = glm::cross(p1 - p, p2 - p);
    const glm::dvec3 n1 = glm::cross(p2 - p, p0 - p);
    const glm::dvec3 n2 = glm::cross(p0 - p, p1 - p);
    *weights = glm::dvec3(sign(glm::dot(n, n0)) * glm::length(n0), sign(glm::dot(n, n1)) * glm::length(n1),
                          sign(glm::dot(n, n2)) * glm::length(n2)) /
               area;
    return std::isfinite(weights->x) && std::isfinite(weights->y) && std::isfinite(weights->z);
}

std::string afterLast(const std::string& text, char c)
{
    const std::size_t at = text.rfind(c);
    if (at == std::string::npos)
        return {};
    std::string ending = text.substr(at + 1);
    // The unsigned char cast matters because tolower is undefined for negative values other than
    // EOF.
    for (char& ch : ending)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ending;
}

} // namespace zkobjects
