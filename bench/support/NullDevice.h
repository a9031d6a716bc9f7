/*
 * Stands in for a real device so that a benchmark can run a world's frame with no GPU behind it.
 * Creation calls return small heap objects that ignore the data given, and draw calls add their
 * counts to one running total. renderFrame drives the handler through its passes, handing it this
 * same device to draw with. The world matrix is the one piece of drawing state kept for use, and
 * projectPoint reads it. Buffers keep a reference to their device, so it must outlive them.
 */
#pragma once
// A device that accepts everything and draws nothing: buffers and textures
// are shells, and a frame runs its passes without drawing. The benchmarks'
// figures of the work around drawing (objects, avatars, labels) use it.

#include <glm/glm.hpp>

#include "render/device/Device.h"

namespace zkbench {

using zkdeviceinterface::Device;

class NullBuffer final : public zkdeviceinterface::Buffer {
public:
    explicit NullBuffer(Device& device) : device_(device) {}
    bool map(void** out, unsigned) override
    {
        *out = nullptr;
        // Reports success with a null pointer, so callers must not write through the mapping.
        return true;
    }
    void unmap() override {}
    void copy(size_t, size_t, const void*) override {}
    void release() override
    {
        // The device may still hold this buffer as its current one, so it is told before the
        // delete. Index buffers are the same class and take this path too.
        device_.forgetVertexBuffer(this);
        delete this;
    }

private:
    Device& device_;
};

class NullTexture final : public zkdeviceinterface::Texture {};

class NullDevice final : public Device {
public:
    // Runs while the device's own members are still alive.
    ~NullDevice() { detachLiveObjects(); }
    void initialize(zkdeviceinterface::IConfigSource*, zkdeviceinterface::IInitResult*) override {}
    // Frees nothing, so whoever made the device must destroy it.
    void release() override {}
    const zkdeviceinterface::DeviceCaps& getDeviceCaps() const override { return caps_; }
    void setWorldMatrix(const glm::dmat4& matrix) override { world_ = matrix; }
    glm::dmat4 getWorldMatrix() const override { return world_; }
    void setDepthMode(bool, bool) override {}
    zkmath::Frustum getFrustum() override { return {}; }
    void getPickingRay(int, int, glm::dvec3&, glm::dvec3&) override {}
    zkdeviceinterface::Buffer* createVertexBuffer(size_t, VERTEXFORMAT, unsigned, const void*) override
    {
        return new NullBuffer(*this);
    }
    zkdeviceinterface::Buffer* createIndexBuffer(size_t, unsigned, const void*) override
    {
        return new NullBuffer(*this);
    }
    bool internalBindVertexBuffer(void* buffer, int) override
    {
        // The cast is valid just for a pointer that was a Buffer* before it became void*.
        m_currentVertexBuffer = static_cast<zkdeviceinterface::Buffer*>(buffer);
        return false;
    }
    void bindIndexBuffer(zkdeviceinterface::Buffer*) override {}
    void drawPrimitive(PRIMITIVETYPE, int, int count) override { vertices += count; }
    void drawIndexedPrimitive(PRIMITIVETYPE, int, int count) override { vertices += count; }
    void resize(int, int) override {}
    void setMaterial(const zkdeviceinterface::Material&) override {}
    zkdeviceinterface::Texture* createTexture(TEXTUREFORMAT, int, TextureLevel*, const char*) override
    {
        return new NullTexture();
    }
    // Callers get null here, unlike from createTexture, and must cope with it.
    DynamicTexture* createDynamicTexture(TEXTUREFORMAT, int, int) override { return nullptr; }
    void setTexture(zkdeviceinterface::Texture*, int) override {}
    float getGamma() const override { return 1.0f; }
    void setTextureClamp(bool) override {}
    void setRenderMode(RENDERMODE) override {}
    void setBlending(BLENDMODE) override {}
    glm::dvec3 projectPoint(const glm::dvec3& point) override
    {
        // A fixed scale without perspective: under the identity matrix, (3, 2, 0) lands at (430,
        // 280), with y pointing down and a constant depth of 0.5.
        const glm::dvec4 p = world_ * glm::dvec4(point, 1.0);
        return glm::dvec3(400.0 + 10.0 * p.x, 300.0 - 10.0 * p.y, 0.5);
    }
    // Runs the frame's passes in their order, so that a world's frame does
    // all its work but the drawing.
    bool renderFrame(const zkdeviceinterface::SceneDescription&, zkdeviceinterface::IRenderHandler* handler) override
    {
        // A frame without a handler has no passes to run and still counts as done.
        if (!handler)
            return true;
        handler->updateScene(getFrustum());
        handler->renderOpaqueDeferred(this);
        handler->renderOpaqueForward(this);
        handler->renderBackground(this);
        handler->renderTransparencies(this);
        handler->render2D(this);
        return true;
    }

    // Sum of the counts of plain and indexed draws. Nothing here resets it, so a figure per frame
    // needs the difference of two readings.
    std::size_t vertices = 0;

private:
    zkdeviceinterface::DeviceCaps caps_;
    glm::dmat4 world_{1.0};
};

} // namespace zkbench
