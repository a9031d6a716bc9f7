#pragma once
// What the ES 2 style device's textures reach of their device beyond the
// device interface: the records to clear as a texture goes. CGLES2Device
// implements it; textures see only this. Render thread.

#include "render/glcommon/GlCompatibilityDevice.h"

class GLES2TextureHost : public zkglcommon::GlCompatibilityDevice {
public:
    // Called by each texture as it goes, so that no record names a deleted
    // texture.
    virtual void textureDestroyed(const zkdeviceinterface::Texture* texture) = 0;
};
