/*
 * Supplies the groundwork that concrete emitters build on: tolerant comparison of two settings
 * records, random draws between a minimum and a maximum, the axes of a turned panel and the
 * packing of a colour component into a byte. The constructor copies the settings and keeps the
 * plain device pointer, which nothing here calls through. The random helpers share the C library's
 * one rand() sequence, so the order of draws decides which value lands where.
 */
#include "engine/particles/ParticleEmitter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <glm/gtc/matrix_transform.hpp>

namespace zk::engine {

namespace {

constexpr float kTolerance = 1e-4f;
constexpr float kRandomScale = 4.656613e-10f; // 2^-31: rand() reaches 2^31 - 1 on glibc

bool near(const glm::vec3& a, const glm::vec3& b)
{
    return glm::length(a - b) < kTolerance;
}

} // namespace

// The tolerance makes this equality non-transitive: opacities 0.50000, 0.50008 and 0.50016 match
// pairwise in sequence, but the first and last do not. A NaN in opacity or a vector makes a record
// unequal even to itself.
bool operator==(const ParticleEmitterSettings& a, const ParticleEmitterSettings& b)
{
    return a.emitterLifespan == b.emitterLifespan && a.releaseCountMin == b.releaseCountMin &&
           a.releaseCountMax == b.releaseCountMax && a.releaseTimeMin == b.releaseTimeMin &&
           a.releaseTimeMax == b.releaseTimeMax && a.interpolate == b.interpolate &&
           a.multiplyWorldAmbient == b.multiplyWorldAmbient && a.texture == b.texture && a.mask == b.mask &&
           a.tag == b.tag && a.particleType == b.particleType && a.blend == b.blend && a.layer == b.layer &&
           a.particleLifespan == b.particleLifespan && a.fadeInTime == b.fadeInTime && a.fadeOutTime == b.fadeOutTime &&
           std::fabs(a.opacity - b.opacity) < kTolerance && near(a.volumeMin, b.volumeMin) &&
           near(a.volumeMax, b.volumeMax) && near(a.colorMin, b.colorMin) && near(a.colorMax, b.colorMax) &&
           near(a.sizeMin, b.sizeMin) && near(a.sizeMax, b.sizeMax) && near(a.accelerationMin, b.accelerationMin) &&
           near(a.accelerationMax, b.accelerationMax) && near(a.speedMin, b.speedMin) && near(a.speedMax, b.speedMax) &&
           near(a.startAngleMin, b.startAngleMin) && near(a.startAngleMax, b.startAngleMax) &&
           near(a.spinMin, b.spinMin) && near(a.spinMax, b.spinMax);
}

ParticleEmitter::ParticleEmitter(zkdeviceinterface::Device* device, const ParticleEmitterSettings& settings)
    : settings_(settings), device_(device)
{
}

CMesh::BoundingBox ParticleEmitter::boundingBox() const
{
    return {settings_.volumeMin, settings_.volumeMax};
}

float ParticleEmitter::randomBetween(float minimum, float maximum)
{
    return minimum + (maximum - minimum) * static_cast<float>(std::rand()) * kRandomScale;
}

glm::vec3 ParticleEmitter::randomBetween(const glm::vec3& minimum, const glm::vec3& maximum)
{
    // Separate statements fix the order of the three draws as x, y, z.
    const float x = randomBetween(minimum.x, maximum.x);
    const float y = randomBetween(minimum.y, maximum.y);
    const float z = randomBetween(minimum.z, maximum.z);
    return {x, y, z};
}

long long ParticleEmitter::randomCount(int minimum, int maximum)
{
    // Widened before subtracting, because the difference of two ints can overflow an int.
    const long long range = static_cast<long long>(maximum) - minimum;
    // A zero range would divide by zero in the remainder below.
    if (range == 0)
        return minimum;
    // The maximum itself is not drawn: 2 and 5 give a range of 3, a remainder of 0 to 2 and so a
    // result of 2 to 4.
    return minimum + std::rand() % range;
}

void ParticleEmitter::panelAxes(const glm::vec3& angles, glm::vec3& xAxis, glm::vec3& yAxis)
{
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angles.x, glm::vec3(1, 0, 0)) *
                           glm::rotate(glm::mat4(1.0f), angles.y, glm::vec3(0, 1, 0)) *
                           glm::rotate(glm::mat4(1.0f), angles.z, glm::vec3(0, 0, 1));
    // glm stores columns, so column 0 is where the X axis lands: angles (0, 0, pi/2) give xAxis
    // (0, 1, 0) and yAxis (-1, 0, 0).
    xAxis = glm::vec3(turn[0]);
    yAxis = glm::vec3(turn[1]);
}

std::uint8_t ParticleEmitter::colorByte(float value)
{
    // Opacities and ambient colours above 1 come from object data: they
    // saturate instead of wrapping bright colours to dark.
    const float scaled = value * 255.0f;
    // Written as a negated test so that NaN also ends here; converting NaN to an integer would be
    // undefined.
    if (!(scaled > 0.0f))
        return 0;
    // The cast drops the fraction: 0.5 becomes 127.5 and then 127.
    return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

} // namespace zk::engine
