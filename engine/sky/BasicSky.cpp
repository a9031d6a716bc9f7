/*
 * Bakes a four-colour gradient into the vertices of a dome mesh and draws it as an opaque
 * background. The colours live only in the vertex data, so each change of settings goes through
 * setupMesh, which recomputes the vertices with domeVertex and puts new buffers in place. render
 * draws whatever the last successful build left. Settings given before init are stored, and init
 * bakes them once the device is known.
 */
#include "engine/sky/BasicSky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace zk::engine {

using zkdeviceinterface::Buffer;
using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;
using zkdeviceinterface::DeviceUniquePtr;
using zkdeviceinterface::SkySettings;

namespace {

glm::vec3 skyColour(const SkySettings& settings, int index)
{
    return glm::vec3(settings.skyColor[index][0], settings.skyColor[index][1], settings.skyColor[index][2]);
}

// Colour components outside 0..1 are clamped before the byte conversion.
unsigned char toByte(float value)
{
    // The cast drops the fraction: 0.5 gives 127, and a value must reach 1.0 to give 255.
    return static_cast<unsigned char>(std::clamp(value, 0.0f, 1.0f) * 255.0f);
}

} // namespace

BasicSky::Vertex BasicSky::domeVertex(const float* position, const SkySettings& settings, bool blueFirst)
{
    const glm::vec3 p(position[0], position[1], position[2]);
    // Colour and texture coordinates depend on the direction alone, not on the dome's radius. The
    // position must not be the origin, which has no direction.
    const glm::vec3 d = glm::normalize(p);
    // 0 at the zenith, 1 at and below the horizon.
    const float t = 1.0f - std::max(0.0f, d.y);
    // The powers hold the third and fourth colours close to the horizon: at d.y = 0.5, t is 0.5,
    // t4 is 0.0625 and t16 about 0.000015. At the horizon all three are 1 and the fourth colour
    // covers the others.
    const float t4 = t * t * t * t;
    const float t16 = t4 * t4 * t4 * t4;
    // b t + a (1 - t), written so that equal colours blend to themselves
    // exactly (white must stay 255, not 254).
    const auto blend = [](const glm::vec3& a, const glm::vec3& b, float f) { return a + (b - a) * f; };
    glm::vec3 colour = blend(skyColour(settings, 0), skyColour(settings, 1), t);
    colour = blend(colour, skyColour(settings, 2), t4);
    colour = blend(colour, skyColour(settings, 3), t16);

    Vertex v{};
    std::copy(position, position + 3, v.position);
    v.color[0] = toByte(colour.r);
    v.color[1] = toByte(colour.g);
    v.color[2] = toByte(colour.b);
    v.color[3] = 255;
    if (blueFirst)
        std::swap(v.color[0], v.color[2]);
    // The dome seen from above: x and z go from -1..1 to 0..1, with the zenith at (0.5, 0.5).
    v.uv[0] = d.x * 0.5f + 0.5f;
    v.uv[1] = d.z * 0.5f + 0.5f;
    return v;
}

bool BasicSky::init(Device* device)
{
    device_ = device;
    return setupMesh();
}

bool BasicSky::setupMesh()
{
    if (!device_)
        return false;
    const bool blueFirst = device_->getDeviceCaps().has(DeviceCaps::BGRA_VERTEX_COLORS);
    std::array<Vertex, zkdeviceinterface::kSkySphereVertexCount> vertices;
    for (size_t i = 0; i < vertices.size(); ++i)
        vertices[i] = domeVertex(&zkdeviceinterface::skySphereVertices[i * 3], settings_, blueFirst);

    DeviceUniquePtr<Buffer> vertexBuffer(
        device_->createVertexBuffer(sizeof(vertices), Device::VF_V3F_C4UB_T2F, Device::USAGE_STATIC, vertices.data()));
    DeviceUniquePtr<Buffer> indexBuffer(device_->createIndexBuffer(
        sizeof(zkdeviceinterface::skySphereIndices), Device::USAGE_STATIC, zkdeviceinterface::skySphereIndices));
    // Neither member changes unless both buffers exist, so the vertices and indices drawn come
    // from the same build.
    if (!vertexBuffer || !indexBuffer)
        return false;
    vertexBuffer_ = std::move(vertexBuffer);
    indexBuffer_ = std::move(indexBuffer);
    return true;
}

void BasicSky::setSettings(const SkySettings& settings)
{
    // Stored first because setupMesh reads settings_ when it computes the vertices.
    settings_ = settings;
    setupMesh();
}

void BasicSky::render()
{
    if (!device_ || !vertexBuffer_ || !indexBuffer_)
        return;
    // A nonzero result ends the draw before any texture, render mode or material is changed.
    if (device_->bindVertexBuffer(vertexBuffer_.get(), Device::VF_V3F_C4UB_T2F))
        return;
    device_->bindIndexBuffer(indexBuffer_.get());
    // The cloud layers the world sky bound are not drawn by this sky.
    device_->setTexture(nullptr, Device::UNIT_COLOR);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    device_->setTexture(nullptr, Device::UNIT_NORMAL_MAP);
    device_->setRenderMode(Device::RM_BACKGROUND);
    zkdeviceinterface::Material material;
    material.ambient = material.diffuse = material.specular = material.emissive = glm::vec4(0, 0, 0, 1);
    material.shininess = 1.0f;
    device_->setMaterial(material);
    device_->setBlending(Device::BM_OPAQUE);
    device_->drawIndexedPrimitive(Device::PT_TRIANGLES, 0, static_cast<int>(zkdeviceinterface::kSkySphereIndexCount));
}

} // namespace zk::engine
