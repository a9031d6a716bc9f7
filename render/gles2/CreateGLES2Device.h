#pragma once
// The OpenGL ES 2 style renderer (5) as the rest of the program sees it: a
// creation function, and no GL header. Main thread; the device returned
// then runs on the thread that owns the GL context: an OpenGL ES 2 (or
// later) context, or a desktop compatibility one.

#include "render/device/Device.h"

namespace zkgles2 {

// A new ES 2 style device, not yet initialised: make the GL context
// current, then call initialize(). release() frees it.
zkdeviceinterface::Device* createGLES2Device();

} // namespace zkgles2
