#include "world/FrameTimeIndicator.h"

namespace zk::util {
namespace {

using zkdeviceinterface::Device;

constexpr std::uint8_t kBaselineColor[4] = {0, 160, 0, 160};
constexpr std::uint8_t kFastColor[4] = {0, 160, 0, 255};
constexpr std::uint8_t kSlowColor[4] = {0, 0, 160, 255};

// Every component is written: devices that read four position floats see
// w = 1 rather than whatever the new buffer held.
void writeVertex(FrameTimeIndicator::Vertex& vertex, float x, float y, const std::uint8_t (&color)[4])
{
    vertex.position[0] = x;
    vertex.position[1] = y;
    vertex.position[2] = 0.0f;
    vertex.position[3] = 1.0f;
    for (int i = 0; i < 4; ++i)
        vertex.color[i] = color[i];
}

} // namespace

FrameTimeIndicator::FrameTimeIndicator(Device* device) : device_(device)
{
    createWithBaseline();
}

bool FrameTimeIndicator::createWithBaseline()
{
    buffer_.reset();
    if (!device_)
        return false;
    buffer_.reset(device_->createVertexBuffer(kBufferBytes, Device::VF_V4F_C4UB, Device::USAGE_DYNAMIC, nullptr));
    if (!buffer_)
        return false;
    // The bind's result is not what decides: the map below fails as well
    // when the buffer is unusable.
    device_->bindVertexBuffer(buffer_.get(), Device::VF_V4F_C4UB);
    void* memory = nullptr;
    if (buffer_->map(&memory, kMapFlags) || !memory) {
        buffer_.reset();
        return false;
    }
    auto* vertices = static_cast<Vertex*>(memory);
    for (int bar = 0; bar < kBarCount; ++bar) {
        // A short, half-transparent dash on the base line.
        writeVertex(vertices[2 * bar], static_cast<float>(bar) + 0.5f, 0.0f, kBaselineColor);
        writeVertex(vertices[2 * bar + 1], static_cast<float>(bar), 0.0f, kBaselineColor);
    }
    buffer_->unmap();
    return true;
}

bool FrameTimeIndicator::bindOrRecreate()
{
    if (!buffer_)
        return false;
    if (!device_->bindVertexBuffer(buffer_.get(), Device::VF_V4F_C4UB))
        return true;
    // The device lost the buffer: start a fresh one with the baseline, and
    // bind that one before anything is drawn from it.
    if (!createWithBaseline())
        return false;
    if (device_->bindVertexBuffer(buffer_.get(), Device::VF_V4F_C4UB)) {
        buffer_.reset(); // inactive for good
        return false;
    }
    return true;
}

void FrameTimeIndicator::addFrame(double milliseconds)
{
    if (!buffer_)
        return;
    if (!bindOrRecreate())
        return;
    void* memory = nullptr;
    if (!buffer_->map(&memory, kMapFlags) && memory) {
        auto* vertices = static_cast<Vertex*>(memory);
        const float x = static_cast<float>(next_);
        const float height = static_cast<float>(milliseconds * kUnitsPerMillisecond);
        const auto& color = milliseconds <= kGreenLimitMilliseconds ? kFastColor : kSlowColor;
        writeVertex(vertices[2 * next_], x, 0.0f, color);
        writeVertex(vertices[2 * next_ + 1], x, height, color);
        buffer_->unmap();
    }
    next_ = (next_ + 1) % kBarCount;
}

void FrameTimeIndicator::render()
{
    if (!buffer_)
        return;
    if (!bindOrRecreate())
        return;
    device_->setWorldMatrix(glm::dmat4(1.0));
    device_->setTexture(nullptr, Device::UNIT_COLOR);
    device_->setTexture(nullptr, Device::UNIT_MASK);
    zkdeviceinterface::Material material;
    material.ambient = glm::vec4(0.0f, 0.0f, 0.0f, 0.5f);
    material.diffuse = glm::vec4(0.0f, 0.0f, 0.0f, 0.5f);
    material.specular = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.emissive = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    material.shininess = 1.0f;
    device_->setMaterial(material);
    device_->setDepthMode(false, true);
    device_->setRenderMode(Device::RM_VERTEXCOLOR);
    device_->drawPrimitive(Device::PT_LINES, 0, kVertexCount);
    device_->setDepthMode(true, true);
}

} // namespace zk::util
