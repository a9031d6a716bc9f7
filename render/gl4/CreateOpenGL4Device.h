#pragma once
// The OpenGL 4 renderer as the rest of the program sees it: one creation
// function, and no GL header, so the front end and the world meet only the
// device interface. Main thread; the device it returns then runs on the
// thread that owns the GL context.

#include "render/device/Device.h"

namespace zkgl4 {

// A new OpenGL 4 device, not yet initialised: make the GL context current,
// then call initialize(). release() frees it.
zkdeviceinterface::Device* createOpenGL4Device();

} // namespace zkgl4
