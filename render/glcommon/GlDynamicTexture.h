#pragma once
// The dynamic texture of an OpenGL back end (web surfaces): the GL storage
// of DynamicTextureStorage, made and updated on the host device's upload
// unit. The Host is the back end's object host; it provides
// bindForUpload(GLuint) and textureDestroyed(const Texture*).
//
// Threads: the render thread, with the back end's context current.

#include <GL/glew.h>

#include "render/device/Device.h"
#include "render/glcommon/GlCommon.h"
#include "render/glcommon/GlTextureName.h"

namespace zkglcommon {

template <class Host>
class GlDynamicTexture final : public GlTextureName,
                               public zkdeviceinterface::Device::DynamicTexture,
                               public zkdeviceinterface::DeviceObjectOf<Host> {
public:
    // `renderer` names the back end in the messages of refused calls.
    GlDynamicTexture(Host& device, const char* renderer, zkdeviceinterface::Device::TEXTUREFORMAT format, int width,
                     int height)
        : zkdeviceinterface::DeviceObjectOf<Host>(device, zkdeviceinterface::DeviceObjectKind::DynamicTexture),
          storage_(renderer, format, width, height)
    {
    }
    ~GlDynamicTexture() override
    {
        if (Host* device = this->owner()) {
            device->textureDestroyed(this);
            deleteTexture();
        }
    }
    GlDynamicTexture(const GlDynamicTexture&) = delete;
    GlDynamicTexture& operator=(const GlDynamicTexture&) = delete;

    // False (the name given back) when the storage cannot be made.
    bool initialize() override
    {
        Host* device = this->owner();
        if (!device)
            return false;
        glGenTextures(1, &texture_);
        const bool ok = storage_.create(texture_, bindForUpload, device);
        if (!ok)
            deleteTexture();
        return ok;
    }
    // Rectangles outside the texture or rows shorter than width pixels are
    // refused with a line on standard error, as is any call once the device
    // has gone (the name is 0 then, so the storage never binds).
    void copySubImage(const void* pixels, int x, int y, int width, int height, int bytesPerRow) override
    {
        storage_.copySubImage(texture_, bindForUpload, this->owner(), pixels, x, y, width, height, bytesPerRow);
    }
    void resize(int width, int height) override
    {
        storage_.resize(texture_, bindForUpload, this->owner(), width, height);
    }

    int width() const { return storage_.width(); }
    int height() const { return storage_.height(); }

private:
    static void bindForUpload(void* device, GLuint texture) { static_cast<Host*>(device)->bindForUpload(texture); }
    void deviceGone() override { deleteTexture(); }

    DynamicTextureStorage storage_;
};

} // namespace zkglcommon
