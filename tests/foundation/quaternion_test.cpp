#include "foundation/Quaternion.h"

#include <gtest/gtest.h>

#include <random>

#include <glm/gtc/quaternion.hpp>

namespace {

using zkmath::BasicMatrix4x4;
using zkmath::Quaternion;

constexpr float kTolerance = 1e-5f;
constexpr float kRad = 3.14159265358979f / 180.0f;

void expectQuat(const Quaternion& q, float x, float y, float z, float w, float tolerance = kTolerance)
{
    EXPECT_NEAR(q.x, x, tolerance);
    EXPECT_NEAR(q.y, y, tolerance);
    EXPECT_NEAR(q.z, z, tolerance);
    EXPECT_NEAR(q.w, w, tolerance);
}

void expectVec(const glm::vec3& v, const glm::vec3& expected, float tolerance = kTolerance)
{
    EXPECT_NEAR(v.x, expected.x, tolerance);
    EXPECT_NEAR(v.y, expected.y, tolerance);
    EXPECT_NEAR(v.z, expected.z, tolerance);
}

// Rotates v by the column-major matrix.
glm::vec3 apply(const BasicMatrix4x4<double>& m, const glm::vec3& v)
{
    glm::dvec3 r(0.0);
    for (int row = 0; row < 3; ++row)
        r[row] = m[static_cast<std::size_t>(row)] * v.x + m[static_cast<std::size_t>(4 + row)] * v.y +
                 m[static_cast<std::size_t>(8 + row)] * v.z;
    return glm::vec3(r);
}

bool same(const Quaternion& a, const Quaternion& b, float tolerance = 1e-4f)
{
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    return std::fabs(std::fabs(dot) - 1.0f) < tolerance; // q and -q are one rotation
}

TEST(EulerTest, FromEulerAnglesTable)
{
    struct Row {
        glm::vec3 degrees;
        glm::vec4 xyzw;
    };
    const Row rows[] = {
        {{10, 0, 0}, {0.087156f, 0, 0, 0.996195f}},
        {{30, 50, 70}, {0.426292f, 0.468936f, 0.412524f, 0.654368f}},
        {{0, 0, 0}, {0, 0, 0, 1}},
        {{0, 90, 0}, {0, 0.707107f, 0, 0.707107f}},
        {{0, 0, 90}, {0, 0, 0.707107f, 0.707107f}},
    };
    for (const Row& r : rows) {
        const glm::quat q = zkmath::fromEulerAngles(r.degrees);
        expectQuat(Quaternion(q), r.xyzw.x, r.xyzw.y, r.xyzw.z, r.xyzw.w);
    }
}

TEST(EulerTest, ToEulerAnglesTable)
{
    struct Row {
        glm::vec3 degreesIn;
        glm::vec3 degreesOut; // (bank, heading, attitude)
    };
    const Row rows[] = {
        {{30, 50, 70}, {30, 50, 70}},     {{0, 30, -90}, {0, 30, -90}}, // south pole: heading - bank
        {{20, 30, 90}, {0, 50, 90}},                                    // north pole: heading + bank
        {{-45, 120, 10}, {-45, 120, 10}}, {{0, 0, 0}, {0, 0, 0}},
    };
    for (const Row& r : rows) {
        const glm::vec3 radians = zkmath::toEulerAngles(zkmath::fromEulerAngles(r.degreesIn));
        expectVec(radians, r.degreesOut * kRad, 1e-4f);
    }
}

TEST(EulerTest, RoundTripsAwayFromThePoles)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> any(-179.0f, 179.0f);
    std::uniform_real_distribution<float> attitude(-80.0f, 80.0f);
    for (int i = 0; i < 500; ++i) {
        const glm::vec3 degrees(any(random), any(random), attitude(random));
        const glm::quat q = zkmath::fromEulerAngles(degrees);
        expectVec(zkmath::toEulerAngles(q), degrees * kRad, 1e-3f);
        // The axis-angle route agrees away from the poles.
        expectVec(Quaternion(q).toEuler(), degrees * kRad, 1e-3f);
        // And so does the three-angle constructor (heading, bank, attitude).
        const Quaternion built(degrees.y * kRad, degrees.x * kRad, degrees.z * kRad);
        EXPECT_TRUE(same(built, Quaternion(q)));
    }
}

TEST(QuaternionTest, ConstructorsTable)
{
    expectQuat(Quaternion(), 0, 0, 0, 1);
    expectQuat(Quaternion(0.3f, 0.0f, 0.0f), 0, 0.149438f, 0, 0.988771f); // heading turns about Y
    expectQuat(Quaternion(0.0f, 0.3f, 0.0f), 0.149438f, 0, 0, 0.988771f);
    expectQuat(Quaternion(0.0f, 0.0f, 0.3f), 0, 0, 0.149438f, 0.988771f);
    expectQuat(Quaternion(glm::vec3(0, 0, 5), 0.3f), 0, 0, 0.149438f, 0.988771f); // axis normalised
    expectQuat(Quaternion(glm::vec3(0, 0, 0), 0.3f), 0, 0, 0, 1);                 // no axis
    const glm::quat g(0.5f, 0.1f, 0.2f, 0.3f);                                    // glm takes w first
    expectQuat(Quaternion(g), 0.1f, 0.2f, 0.3f, 0.5f);
    const glm::quat back = Quaternion(0.1f, 0.2f, 0.3f, 0.5f).toGlm();
    EXPECT_EQ(back, g);
}

TEST(QuaternionTest, ArithmeticMatchesGlm)
{
    const Quaternion a(glm::vec3(1, 2, 3), 0.7f);
    const Quaternion b(glm::vec3(-2, 0.5f, 1), 1.9f);
    const glm::quat product = a.toGlm() * b.toGlm();
    expectQuat(a * b, product.x, product.y, product.z, product.w);
    expectQuat(a.getConjugate(), -a.x, -a.y, -a.z, a.w);
    expectQuat(a * 2.0f, 2 * a.x, 2 * a.y, 2 * a.z, 2 * a.w);
    expectQuat(a + b, a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
    Quaternion n(1, 2, 2, 4);
    n.normalize();
    expectQuat(n, 0.2f, 0.4f, 0.4f, 0.8f);
}

TEST(QuaternionTest, AxisAngle)
{
    glm::vec3 axis(9.0f);
    float angle = 9.0f;
    EXPECT_EQ(Quaternion().getAxisAngle(&axis, &angle), 0.0f);
    expectVec(axis, glm::vec3(0, 1, 0));
    EXPECT_EQ(angle, 0.0f);

    const Quaternion q(glm::vec3(0, 0, 2), 1.2f);
    EXPECT_NEAR(q.getAxisAngle(&axis, &angle), 1.2f, kTolerance);
    expectVec(axis, glm::vec3(0, 0, 1));
    EXPECT_NEAR(angle, 1.2f, kTolerance);

    // |w| above 1 (not normalised) gives angle 0 rather than NaN.
    Quaternion(0.5f, 0.0f, 0.0f, 1.5f).getAxisAngle(&axis, &angle);
    EXPECT_EQ(angle, 0.0f);
}

TEST(QuaternionTest, ToEulerPoles)
{
    expectVec(Quaternion(zkmath::fromEulerAngles(glm::vec3(0, 30, 90))).toEuler(), glm::vec3(0, 30, 90) * kRad, 1e-4f);
    expectVec(Quaternion(zkmath::fromEulerAngles(glm::vec3(0, 30, -90))).toEuler(), glm::vec3(0, 30, -90) * kRad,
              1e-4f);
}

TEST(QuaternionTest, LookAtTable)
{
    struct Row {
        glm::vec3 forward;
        glm::vec3 up;
        glm::vec4 xyzw;
    };
    const float h = 0.707107f;
    const Row rows[] = {
        {{0, 0, 1}, {0, 1, 0}, {0, 0, 0, 1}},   {{1, 0, 0}, {0, 1, 0}, {0, h, 0, h}}, // quarter turn about Y
        {{0, 0, -1}, {0, 1, 0}, {0, 1, 0, 0}},                                        // half turn about Y
        {{-1, 0, 0}, {0, 1, 0}, {0, -h, 0, h}}, {{0, 0, 7}, {0, 3, 0}, {0, 0, 0, 1}}, // lengths do not matter
        {{5, 0, 0}, {0, 1, 0}, {0, h, 0, h}},
    };
    for (const Row& r : rows) {
        const Quaternion q = Quaternion::lookAt(r.forward, r.up);
        EXPECT_TRUE(same(q, Quaternion(r.xyzw.x, r.xyzw.y, r.xyzw.z, r.xyzw.w)))
            << r.forward.x << "," << r.forward.y << "," << r.forward.z << " -> " << q.x << "," << q.y << "," << q.z
            << "," << q.w;
    }
}

TEST(QuaternionTest, LookAtAlwaysGivesARotationOntoForward)
{
    struct Row {
        glm::vec3 forward;
        glm::vec3 up;
    };
    const Row rows[] = {
        {{0, -1, 0}, {0, 1, 0}}, // camera straight above its target
        {{0, 5, 0}, {0, 1, 0}},        {{0, 0, 2}, {0, 0, 1}},
        {{1, 0, 0}, {-3, 0, 0}},       {{3, -4, 0}, {0, 1, 0}}, // not unit length
        {{1, 1, 1}, {0, 0, 0}},                                 // no up at all
        {{0.2f, 10, 0.1f}, {0, 1, 0}},
    };
    for (const Row& r : rows) {
        const Quaternion q = Quaternion::lookAt(r.forward, r.up);
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        EXPECT_NEAR(length, 1.0f, 1e-4f);
        // The rotation turns +Z onto the (normalised) forward direction.
        expectVec(apply(q.getMatrix(), glm::vec3(0, 0, 1)), glm::normalize(r.forward), 1e-4f);
        // The turned Y axis stays in the plane of forward and up when they differ.
        if (glm::length(glm::cross(r.up, r.forward)) > 1e-3f) {
            const glm::vec3 newUp = apply(q.getMatrix(), glm::vec3(0, 1, 0));
            EXPECT_GT(glm::dot(newUp, glm::normalize(r.up)), 0.0f);
            EXPECT_NEAR(glm::dot(newUp, glm::normalize(glm::cross(r.up, r.forward))), 0.0f, 1e-4f);
        }
    }
    expectQuat(Quaternion::lookAt(glm::vec3(0), glm::vec3(0, 1, 0)), 0, 0, 0, 1); // no direction
}

TEST(QuaternionTest, Slerp)
{
    const Quaternion a(glm::vec3(0, 1, 0), 0.2f);
    const Quaternion b(glm::vec3(0, 1, 0), 1.4f);
    for (float t : {0.0f, 0.3f, 1.0f}) {
        const Quaternion self = a.slerp(a, t);
        expectQuat(self, a.x, a.y, a.z, a.w);
    }
    expectQuat(a.slerp(b, 0.0f), a.x, a.y, a.z, a.w);
    const Quaternion half = a.slerp(b, 0.5f);
    const Quaternion expected(glm::vec3(0, 1, 0), 0.8f);
    expectQuat(half, expected.x, expected.y, expected.z, expected.w);
    // The other sign of b is the same rotation: the shorter way is taken.
    const Quaternion negB = b * -1.0f;
    expectQuat(a.slerp(negB, 0.5f), expected.x, expected.y, expected.z, expected.w);
    // Nearly equal quaternions fall back to linear weights (not normalised).
    const Quaternion c(glm::vec3(0, 1, 0), 0.2001f);
    const Quaternion lerp = a.slerp(c, 0.5f);
    expectQuat(lerp, (a.x + c.x) / 2, (a.y + c.y) / 2, (a.z + c.z) / 2, (a.w + c.w) / 2);
}

TEST(MatrixTest, GetMatrixRotatesLikeGlm)
{
    const auto identity = Quaternion().getMatrix();
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_EQ(identity[k], BasicMatrix4x4<double>::identity()[k]) << k;

    std::mt19937 random(11);
    std::uniform_real_distribution<float> any(-1.0f, 1.0f);
    for (int i = 0; i < 100; ++i) {
        const Quaternion q(glm::vec3(any(random), any(random), any(random)), any(random) * 3.0f);
        const glm::vec3 v(any(random), any(random), any(random));
        expectVec(apply(q.getMatrix(), v), q.toGlm() * v, 1e-5f);
    }
}

TEST(MatrixTest, ProductFollowsTheIndexRule)
{
    BasicMatrix4x4<double> a, b;
    for (std::size_t k = 0; k < 16; ++k) {
        a[k] = static_cast<double>(k + 1);
        b[k] = static_cast<double>(k * k) - 7.0;
    }
    const BasicMatrix4x4<double> product = a * b;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a[static_cast<std::size_t>(4 * i + k)] * b[static_cast<std::size_t>(4 * k + j)];
            EXPECT_EQ(product[static_cast<std::size_t>(4 * i + j)], sum);
        }
    }
    // Read column-major that is b x a: the rotation applies first, then the
    // translation given on the right.
    BasicMatrix4x4<double> translation = BasicMatrix4x4<double>::identity();
    translation[12] = 5.0;
    const auto rotation = Quaternion(glm::vec3(0, 1, 0), 3.14159265f / 2).getMatrix();
    const auto combined = rotation * translation;
    // (0, 0, 1) turned a quarter about Y is (1, 0, 0), then moved by 5 in x.
    const double x = combined[0] * 0 + combined[4] * 0 + combined[8] * 1 + combined[12];
    EXPECT_NEAR(x, 6.0, 1e-6);
}

} // namespace
