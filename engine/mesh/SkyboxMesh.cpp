/*
 * Draws the six faces of a constant cube as a background. The first render() with a device turns
 * kCube into a static buffer, which later draws reuse. Each draw binds that buffer once and walks
 * the faces; the face number picks both the texture in faces_ and the four rows of kCube, so the
 * two orders must stay in step.
 */
#include "engine/mesh/SkyboxMesh.h"

#include <cstdint>

using zkdeviceinterface::Device;

namespace zk::engine {

namespace {

constexpr int kVerticesPerFace = 4;

// VF_V3F_C4UB_T2F: position, colour bytes, texture coordinate.
struct SkyVertex {
    float x, y, z;
    std::uint8_t color[4];
    float u, v;
};
// The rows go to the device as raw bytes, so padding would shift the fields: 12 bytes of position,
// 4 of colour and 8 of texture coordinate make 24.
static_assert(sizeof(SkyVertex) == 24, "VF_V3F_C4UB_T2F is 24 bytes");

constexpr std::uint8_t W = 255;
// One triangle strip per face: -z, +x, +z, -x, +y (top), -y (bottom).
constexpr SkyVertex kCube[SkyboxMesh::kFaceCount * kVerticesPerFace] = {
    {0.5f, 0.5f, -0.5f, {W, W, W, W}, 0, 0},   {-0.5f, 0.5f, -0.5f, {W, W, W, W}, 1, 0},
    {0.5f, -0.5f, -0.5f, {W, W, W, W}, 0, 1},  {-0.5f, -0.5f, -0.5f, {W, W, W, W}, 1, 1},
    {0.5f, 0.5f, 0.5f, {W, W, W, W}, 0, 0},    {0.5f, 0.5f, -0.5f, {W, W, W, W}, 1, 0},
    {0.5f, -0.5f, 0.5f, {W, W, W, W}, 0, 1},   {0.5f, -0.5f, -0.5f, {W, W, W, W}, 1, 1},
    {-0.5f, 0.5f, 0.5f, {W, W, W, W}, 0, 0},   {0.5f, 0.5f, 0.5f, {W, W, W, W}, 1, 0},
    {-0.5f, -0.5f, 0.5f, {W, W, W, W}, 0, 1},  {0.5f, -0.5f, 0.5f, {W, W, W, W}, 1, 1},
    {-0.5f, 0.5f, -0.5f, {W, W, W, W}, 0, 0},  {-0.5f, 0.5f, 0.5f, {W, W, W, W}, 1, 0},
    {-0.5f, -0.5f, -0.5f, {W, W, W, W}, 0, 1}, {-0.5f, -0.5f, 0.5f, {W, W, W, W}, 1, 1},
    {-0.5f, 0.5f, -0.5f, {W, W, W, W}, 1, 1},  {0.5f, 0.5f, -0.5f, {W, W, W, W}, 0, 1},
    {-0.5f, 0.5f, 0.5f, {W, W, W, W}, 1, 0},   {0.5f, 0.5f, 0.5f, {W, W, W, W}, 0, 0},
    {-0.5f, -0.5f, -0.5f, {W, W, W, W}, 1, 0}, {-0.5f, -0.5f, 0.5f, {W, W, W, W}, 1, 1},
    {0.5f, -0.5f, -0.5f, {W, W, W, W}, 0, 0},  {0.5f, -0.5f, 0.5f, {W, W, W, W}, 0, 1},
};
static_assert(sizeof(kCube) == 576, "24 vertices of 24 bytes");

} // namespace

SkyboxMesh::SkyboxMesh(Device* device, Faces faces) : device_(device), faces_(std::move(faces)) {}

SkyboxMesh::~SkyboxMesh() = default;

void SkyboxMesh::render()
{
    if (!device_)
        return;
    if (!vertexBuffer_) {
        vertexBuffer_.reset(
            device_->createVertexBuffer(sizeof(kCube), Device::VF_V3F_C4UB_T2F, Device::USAGE_STATIC, kCube));
        if (!vertexBuffer_)
            return; // tried again at the next draw
    }
    device_->setRenderMode(Device::RM_BACKGROUND);
    // Leaves before clamping is switched on, so this exit has nothing to restore.
    if (device_->bindVertexBuffer(vertexBuffer_.get(), Device::VF_V3F_C4UB_T2F))
        return;
    device_->setTexture(nullptr, Device::UNIT_MASK);
    for (int face = 0; face < kFaceCount; ++face) {
        const auto& texture = faces_[static_cast<size_t>(face)];
        // A missing texture is set as null rather than skipped; otherwise the face would show the
        // texture of the face before it.
        device_->setTexture(texture ? texture->get() : nullptr, Device::UNIT_COLOR);
        device_->setTextureClamp(true); // no seams from the opposite edge
        // Face 2, for example, starts at vertex 8 and uses vertices 8 to 11, two triangles as a
        // strip.
        device_->drawPrimitive(Device::PT_TRIANGLE_STRIP, face * kVerticesPerFace, kVerticesPerFace);
    }
    // Clamping is device state that outlives this draw; meshes drawn later may need their textures
    // to repeat.
    device_->setTextureClamp(false);
}

} // namespace zk::engine
