/*
 * Draws a sky sphere whose two cloud layers drift by texture offsets kept between frames.
 * createBuffers() and lookUpUniforms() have to come before draw(), and update() moves the offsets
 * that draw() sends along with the settings. The sky program must already be current in draw(),
 * since glUniform calls act on the current program.
 */
#include "render/glcommon/GlSkyDome.h"

#include <cmath>

namespace zkglcommon {

using zkdeviceinterface::Device;

namespace {
constexpr double kMillisecondsPerSecond = 1000.0;
constexpr int kCloudLayers = 2;
} // namespace

bool GlSkyDome::createBuffers(Device& device)
{
    vertices_.reset(device.createVertexBuffer(sizeof(zkdeviceinterface::skySphereVertices), Device::VF_V3F,
                                              Device::USAGE_STATIC, zkdeviceinterface::skySphereVertices));
    indices_.reset(device.createIndexBuffer(sizeof(zkdeviceinterface::skySphereIndices), Device::USAGE_STATIC,
                                            zkdeviceinterface::skySphereIndices));
    return vertices_ && indices_;
}

void GlSkyDome::releaseBuffers()
{
    vertices_.reset();
    indices_.reset();
}

void GlSkyDome::lookUpUniforms(GLuint program)
{
    skyColor_ = glGetUniformLocation(program, "skyColor");
    cloudColor_ = glGetUniformLocation(program, "cloudColor");
    cloudScale_ = glGetUniformLocation(program, "cloudScale");
    cloudOffset_ = glGetUniformLocation(program, "cloudOffset");
}

void GlSkyDome::update(double elapsedMilliseconds)
{
    const double seconds = elapsedMilliseconds / kMillisecondsPerSecond;
    for (int layer = 0; layer < kCloudLayers; ++layer) {
        for (int axis = 0; axis < 2; ++axis) {
            const double moved = offsets_[layer][axis] + double(settings_.cloudVelocity[layer][axis]) * seconds;
            // Skipping keeps the last good offset of this axis, while the other axes still move.
            if (!std::isfinite(moved))
                continue;
            // Subtracting the floor wraps both ways: 1.1 becomes 0.1 and -0.25 becomes 0.75.
            const double wrapped = moved - std::floor(moved);
            // A tiny negative value such as -1e-20 minus its floor of -1 rounds to exactly 1.0,
            // which is stored as 0.
            offsets_[layer][axis] = wrapped >= 1.0 ? 0.0f : float(wrapped);
        }
    }
}

void GlSkyDome::draw(Device& device)
{
    glUniform3fv(skyColor_, 4, &settings_.skyColor[0][0]);
    glUniform4fv(cloudColor_, kCloudLayers, &settings_.cloudColor[0][0]);
    glUniform2fv(cloudScale_, kCloudLayers, &settings_.cloudScale[0][0]);
    glUniform2fv(cloudOffset_, kCloudLayers, &offsets_[0][0]);
    // A result of 0 means the buffer was bound; on any other the dome is skipped, though the
    // uniforms are already set.
    if (!device.bindVertexBuffer(vertices_.get(), Device::VF_V3F)) {
        device.bindIndexBuffer(indices_.get());
        device.drawIndexedPrimitive(Device::PT_TRIANGLES, 0, int(zkdeviceinterface::kSkySphereIndexCount));
    }
}

} // namespace zkglcommon
