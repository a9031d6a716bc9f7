#pragma once
// What each texture unit of an OpenGL back end holds, as far as the device
// knows, so that setting the texture a unit already holds costs no GL call.
// A unit whose record is unknown binds on its next use. Render thread.

#include "render/device/Device.h"

namespace zkglcommon {

class TextureUnits {
public:
    // Units whose bound texture is recorded.
    static constexpr int kCount = 8;

    static bool recorded(int unit) { return unit >= 0 && unit < kCount; }

    // The unit is known to hold `texture` (null: the device's stand-in for none).
    bool holds(int unit, const zkdeviceinterface::Texture* texture) const
    {
        return known_[unit] && texture_[unit] == texture;
    }
    void record(int unit, const zkdeviceinterface::Texture* texture)
    {
        texture_[unit] = texture;
        known_[unit] = true;
    }
    // Something else was bound there (a texture made on the unit).
    void forgetUnit(int unit) { known_[unit] = false; }
    // Every unit unknown.
    void forgetAll()
    {
        for (int unit = 0; unit < kCount; ++unit)
            forgetUnit(unit);
    }
    // A texture goes: GL unbinds it, and a new texture at the same address
    // must not pass for the old one.
    void forget(const zkdeviceinterface::Texture* texture)
    {
        for (int unit = 0; unit < kCount; ++unit)
            if (texture_[unit] == texture)
                known_[unit] = false;
    }
    // The texture the unit is known to hold; null when none or unknown.
    const zkdeviceinterface::Texture* knownTexture(int unit) const { return known_[unit] ? texture_[unit] : nullptr; }

private:
    const zkdeviceinterface::Texture* texture_[kCount] = {};
    bool known_[kCount] = {};
};

} // namespace zkglcommon
