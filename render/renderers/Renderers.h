#pragma once
// Registration of the renderers this program is built with. The program
// calls it once at start-up, before its view makes a device through
// zkdeviceinterface::rendererTable(). Main thread.

#include "render/device/RendererTable.h"

namespace zkrenderers {

// Adds every built-in renderer to `table`: today OpenGL 4 (4), fixed-function
// OpenGL (0), per-pixel-lit OpenGL (1), OpenGL ES 2 style (5) and Vulkan (6).
void registerBuiltInRenderers(zkdeviceinterface::RendererTable& table);
// The same, into the program's table.
void registerBuiltInRenderers();

} // namespace zkrenderers
