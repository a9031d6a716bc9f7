/*
 * Converts rotations between Euler angles, axis and angle, a forward and up pair, quaternions and
 * a 4x4 matrix, and blends two of them. Bank turns about x, heading about y and attitude about z,
 * with bank applied first. The conversions out of a quaternion expect unit length. Angles are in
 * radians except those fromEulerAngles() takes, which are degrees.
 */
#include "foundation/Quaternion.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>

namespace zkmath {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kHalfPi = 1.5707964f;
constexpr double kEulerPoleLimit = 0.999;
constexpr double kAxisAnglePoleLimit = 0.998;
constexpr float kMinAxisLength = 0.00001f;
constexpr float kSlerpMinSine = 0.005f;
// Below this, forward and up count as parallel.
constexpr float kParallelLimit = 1e-6f;

// heading * attitude * bank from radians, normalised.
Quaternion eulerProduct(float bank, float heading, float attitude)
{
    // A quaternion holds the sine and cosine of half the angle, hence the 0.5 throughout.
    const Quaternion qBank(std::sin(bank * 0.5f), 0.0f, 0.0f, std::cos(bank * 0.5f));
    const Quaternion qHeading(0.0f, std::sin(heading * 0.5f), 0.0f, std::cos(heading * 0.5f));
    const Quaternion qAttitude(0.0f, 0.0f, std::sin(attitude * 0.5f), std::cos(attitude * 0.5f));
    Quaternion q = qHeading * qAttitude * qBank;
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negation so that NaN also ends in the default quaternion.
    if (!(length > 0.0f))
        return Quaternion();
    return Quaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}

} // namespace

glm::quat fromEulerAngles(const glm::vec3& degrees)
{
    return eulerProduct(degrees.x * kDegreesToRadians, degrees.y * kDegreesToRadians, degrees.z * kDegreesToRadians)
        .toGlm();
}

// Returns radians, although fromEulerAngles() takes degrees: the result must be converted before
// it is passed back.
glm::vec3 toEulerAngles(const glm::quat& q)
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // Twice t is the sine of the attitude: a quarter turn about z, (0, 0, 0.7071, 0.7071), gives t
    // = 0.5.
    const double t = x * y + z * w;
    // Within about 2.6 degrees of straight up or down, bank and heading turn about nearly the same
    // axis and cannot be told apart. Bank is set to 0 and heading carries the whole turn.
    if (2.0 * t > kEulerPoleLimit || 2.0 * t < -kEulerPoleLimit) {
        const auto heading = static_cast<float>(std::atan2(2.0 * (x * z + y * w), 1.0 - 2.0 * (x * x + y * y)));
        return glm::vec3(0.0f, heading, t > 0.0 ? kHalfPi : -kHalfPi);
    }
    const double bank = std::atan2(-2.0 * (y * z - x * w), 1.0 - 2.0 * (x * x + z * z));
    const double heading = std::atan2(-2.0 * (x * z - y * w), 1.0 - 2.0 * (y * y + z * z));
    // The pole branch has taken everything beyond ±0.999, so asin() stays in its range.
    const double attitude = std::asin(2.0 * t);
    return glm::vec3(static_cast<float>(bank), static_cast<float>(heading), static_cast<float>(attitude));
}

Quaternion::Quaternion(const glm::vec3& axis, float angle)
{
    const float length = glm::length(axis);
    if (!(length > 0.0f))
        return; // no axis: the identity
    const glm::vec3 unit = axis / length;
    const float s = std::sin(angle * 0.5f);
    x = unit.x * s;
    y = unit.y * s;
    z = unit.z * s;
    w = std::cos(angle * 0.5f);
    normalize();
}

// The parameter order differs from eulerProduct(), which takes bank before heading.
Quaternion::Quaternion(float heading, float bank, float attitude) : Quaternion(eulerProduct(bank, heading, attitude)) {}

// Needs a length above zero, as it divides without testing; the axis constructor returns before
// this call when it has no axis.
void Quaternion::normalize()
{
    const float length = std::sqrt(x * x + y * y + z * z + w * w);
    x /= length;
    y /= length;
    z /= length;
    w /= length;
}

// The right-hand factor is the rotation applied first; swapping the two gives another rotation.
Quaternion Quaternion::operator*(const Quaternion& o) const
{
    return Quaternion(w * o.x + x * o.w + y * o.z - z * o.y, w * o.y - x * o.z + y * o.w + z * o.x,
                      w * o.z + x * o.y - y * o.x + z * o.w, w * o.w - x * o.x - y * o.y - z * o.z);
}

float Quaternion::getAxisAngle(glm::vec3* axis, float* angle) const
{
    // The vector part's length is the sine of half the angle. Near zero there is no direction to
    // divide out, so the y axis with angle 0 stands in.
    const float length = std::sqrt(x * x + y * y + z * z);
    if (length < kMinAxisLength) {
        *axis = glm::vec3(0.0f, 1.0f, 0.0f);
        *angle = 0.0f;
        return *angle;
    }
    *axis = glm::vec3(x / length, y / length, z / length);
    *angle = std::fabs(w) <= 1.0f ? 2.0f * std::acos(w) : 0.0f;
    // The angle lies between 0 and two pi. Rounding can push w just past 1, where acos() would
    // give NaN; such a w counts as no turn.
    return *angle;
}

glm::vec3 Quaternion::toEuler() const
{
    glm::vec3 axis;
    float angleF = 0.0f;
    getAxisAngle(&axis, &angleF);
    const double ax = axis.x, ay = axis.y, az = axis.z, a = angleF;
    const double s = std::sin(a), c = std::cos(a), u = 1.0 - c;
    // The sine of the attitude, as 2t is in toEulerAngles(), here from axis and angle. The limit
    // of 0.998 starts the pole case about 3.6 degrees from the vertical.
    const double t = ax * ay * u + az * s;
    if (t > kAxisAnglePoleLimit) {
        const double heading = 2.0 * std::atan2(ax * std::sin(a / 2.0), std::cos(a / 2.0));
        return glm::vec3(0.0f, static_cast<float>(heading), kHalfPi);
    }
    if (t < -kAxisAnglePoleLimit) {
        // Near -90 degrees the attitude's half sine is negative and flips the sign of x, so the
        // heading is negated to make up for it. Doubling atan2() lets the heading reach two pi
        // either way.
        const double heading = -2.0 * std::atan2(ax * std::sin(a / 2.0), std::cos(a / 2.0));
        return glm::vec3(0.0f, static_cast<float>(heading), -kHalfPi);
    }
    const double bank = std::atan2(ax * s - ay * az * u, 1.0 - (ax * ax + az * az) * u);
    const double heading = std::atan2(ay * s - ax * az * u, 1.0 - (ay * ay + az * az) * u);
    const double attitude = std::asin(t);
    return glm::vec3(static_cast<float>(bank), static_cast<float>(heading), static_cast<float>(attitude));
}

// Builds three perpendicular unit axes from the two directions and turns that matrix into a
// quaternion. Forward +z with up +y gives the identity: the trace is 3, s is 0.25 and w is 1.
Quaternion Quaternion::lookAt(const glm::vec3& forwardIn, const glm::vec3& upIn)
{
    const float forwardLength = glm::length(forwardIn);
    if (!(forwardLength > 0.0f) || !std::isfinite(forwardLength))
        return Quaternion();
    const glm::vec3 forward = forwardIn / forwardLength;

    glm::vec3 right = glm::cross(upIn, forward);
    float rightLength = glm::length(right);
    // The cross product grows with the length of up, so the limit does too. A zero up vector also
    // lands here.
    if (!(rightLength > kParallelLimit * std::max(glm::length(upIn), 1.0f))) {
        // Looking straight along the vertical: borrow the world axis least
        // aligned with forward as the vertical.
        static const std::array<glm::vec3, 3> candidates = {glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(1.0f, 0.0f, 0.0f),
                                                            glm::vec3(0.0f, 1.0f, 0.0f)};
        // On a tie the earlier candidate stays: forward (0, 1, 0) keeps the z axis and gives right
        // (-1, 0, 0). The least aligned axis is far from parallel, so the division below has a
        // solid length.
        glm::vec3 best = candidates[0];
        for (const glm::vec3& candidate : candidates) {
            if (std::fabs(glm::dot(candidate, forward)) < std::fabs(glm::dot(best, forward)))
                best = candidate;
        }
        right = glm::cross(best, forward);
        rightLength = glm::length(right);
    }
    right /= rightLength;
    // Recomputed because the given up need not be perpendicular to forward; this one is, and has
    // unit length.
    const glm::vec3 up = glm::cross(forward, right);

    // Rotation matrix with columns right, up, forward (m[row][column]).
    const float m00 = right.x, m01 = up.x, m02 = forward.x;
    const float m10 = right.y, m11 = up.y, m12 = forward.y;
    const float m20 = right.z, m21 = up.z, m22 = forward.z;
    const float trace = m00 + m11 + m22;
    Quaternion q;
    // The trace is 4w² - 1, so a positive one means w is large enough to divide by. Otherwise the
    // largest diagonal entry picks the largest of x, y and z as divisor. Forward (0, 0, -1) with
    // up +y has trace -1 and m11 = 1, so s is 4 and the result is (0, 1, 0, 0).
    if (trace > 0.0f) {
        const float s = 0.5f / std::sqrt(trace + 1.0f);
        q = Quaternion((m21 - m12) * s, (m02 - m20) * s, (m10 - m01) * s, 0.25f / s);
    } else if (m00 >= m11 && m00 >= m22) {
        const float s = 2.0f * std::sqrt(1.0f + m00 - m11 - m22);
        q = Quaternion(0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s);
    } else if (m11 > m22) {
        const float s = 2.0f * std::sqrt(1.0f + m11 - m00 - m22);
        q = Quaternion((m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s);
    } else {
        const float s = 2.0f * std::sqrt(1.0f + m22 - m00 - m11);
        q = Quaternion((m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s);
    }
    return q;
}

// Blends along the arc from this (t = 0) to `other` (t = 1). Both must have unit length, as their
// dot product is read as a cosine.
Quaternion Quaternion::slerp(const Quaternion& other, float t) const
{
    float cosine = x * other.x + y * other.y + z * other.z + w * other.w;
    float sign = 1.0f;
    // q and -q are the same rotation; flipping the sign of one takes the shorter way round.
    if (cosine < 0.0f) {
        cosine = -cosine;
        sign = -1.0f;
    }
    // Rounding may lift the cosine above 1, where acos() gives NaN.
    const float angle = std::acos(std::min(cosine, 1.0f));
    const float sine = std::sin(angle);
    float weightThis = 1.0f - t;
    float weightOther = t;
    // With nearly equal rotations the division would be by almost zero, so the plain weights 1 - t
    // and t stay. At 90 degrees and t = 0.5 both weights are 0.7071.
    if (sine > kSlerpMinSine) {
        weightThis = std::sin((1.0f - t) * angle) / sine;
        weightOther = std::sin(t * angle) / sine;
    }
    weightOther *= sign;
    return Quaternion(weightThis * x + weightOther * other.x, weightThis * y + weightOther * other.y,
                      weightThis * z + weightOther * other.z, weightThis * w + weightOther * other.w);
}

// Stored column by column: m[0] to m[2] are where the x axis goes. A quarter turn about y gives
// m[2] = -1 and m[8] = 1, so x goes to -z and z to x.
BasicMatrix4x4<double> Quaternion::getMatrix() const
{
    const double qx = x, qy = y, qz = z, qw = w;
    BasicMatrix4x4<double> r;
    r.m[0] = 1.0 - 2.0 * (qy * qy + qz * qz);
    r.m[1] = 2.0 * (qx * qy + qw * qz);
    r.m[2] = 2.0 * (qx * qz - qw * qy);
    r.m[3] = 0.0;
    r.m[4] = 2.0 * (qx * qy - qw * qz);
    r.m[5] = 1.0 - 2.0 * (qx * qx + qz * qz);
    r.m[6] = 2.0 * (qy * qz + qw * qx);
    r.m[7] = 0.0;
    r.m[8] = 2.0 * (qx * qz + qw * qy);
    r.m[9] = 2.0 * (qy * qz - qw * qx);
    r.m[10] = 1.0 - 2.0 * (qx * qx + qy * qy);
    r.m[11] = 0.0;
    // No translation: the matrix only rotates.
    r.m[12] = 0.0;
    r.m[13] = 0.0;
    r.m[14] = 0.0;
    r.m[15] = 1.0;
    return r;
}

} // namespace zkmath
