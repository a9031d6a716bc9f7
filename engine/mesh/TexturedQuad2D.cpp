/*
 * Draws one texture on a rectangle of fixed size. The corners are computed from width_ and height_
 * at the first render() with a device and kept in a static buffer, while the texture is looked up
 * again at each draw.
 */
#include "engine/mesh/TexturedQuad2D.h"

using zkdeviceinterface::Device;

namespace zk::engine {

namespace {

constexpr int kVertexCount = 4;
constexpr int kFloatsPerVertex = 8; // VF_V3F_N3F_T2F

} // namespace

TexturedQuad2D::TexturedQuad2D(Device* device, std::shared_ptr<Texture> texture, float width, float height)
    : texture_(std::move(texture)), width_(width), height_(height), device_(device)
{
}

TexturedQuad2D::~TexturedQuad2D() = default;

void TexturedQuad2D::render()
{
    if (!device_)
        return;
    // Texture v runs with y, 0 at y = 0 and 1 at y = height_: a 200 by 100 quad has its bottom
    // right corner at (200, 100) with texture coordinate (1, 1).
    if (!vertexBuffer_) {
        // One strip facing +z: bottom left, bottom right, top left, top right.
        const float vertices[kVertexCount][kFloatsPerVertex] = {
            {0.0f, height_, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f},
            {width_, height_, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f},
            {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
            {width_, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
        };
        vertexBuffer_.reset(
            device_->createVertexBuffer(sizeof(vertices), Device::VF_V3F_N3F_T2F, Device::USAGE_STATIC, vertices));
        if (!vertexBuffer_)
            return; // tried again at the next draw
    }
    device_->setRenderMode(Device::RM_WHITE);
    device_->setTexture(texture_ ? texture_->get() : nullptr, Device::UNIT_COLOR);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    if (device_->bindVertexBuffer(vertexBuffer_.get(), Device::VF_V3F_N3F_T2F))
        return;
    device_->drawPrimitive(Device::PT_TRIANGLE_STRIP, 0, kVertexCount);
}

} // namespace zk::engine
