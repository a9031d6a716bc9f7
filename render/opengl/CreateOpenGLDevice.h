#pragma once
// The fixed-function (0) and per-pixel-lit (1) OpenGL renderers as the rest
// of the program sees them: creation functions, and no GL header, so the
// front end and the world meet only the device interface. Main thread; the
// devices returned then run on the thread that owns the GL context, which
// must be a compatibility (legacy) profile context.

#include "render/device/Device.h"

namespace zkopengl {

// A new fixed-function OpenGL device, not yet initialised: make the GL
// context current, then call initialize(). release() frees it.
zkdeviceinterface::Device* createFixedFunctionDevice();

// A new per-pixel-lit OpenGL device (GLSL programs from shader files),
// under the same terms.
zkdeviceinterface::Device* createPixelShadedDevice();

} // namespace zkopengl
