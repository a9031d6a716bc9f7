#pragma once
// Which renderer the "renderer" preference asks for, on this platform.
// Metal (7) cannot be built on Linux: the default is OpenGL 4 and an
// explicit 7 falls back to it with one line in the log. Main thread.

#include <iosfwd>

#include "foundation/IConfigSource.h"

namespace zkdeviceinterface {

enum RendererKind : int {
    RENDERER_FIXED_FUNCTION_GL = 0,
    RENDERER_PER_PIXEL_GL = 1,
    RENDERER_OPENGL4 = 4,
    RENDERER_GLES2_STYLE = 5,
    RENDERER_VULKAN = 6,
    RENDERER_METAL = 7,
};

inline constexpr const char* kRendererKey = "renderer";
inline constexpr int kDefaultRenderer = RENDERER_OPENGL4;

// "OpenGL 4", "Vulkan", ... for the values of RendererKind; null for any
// other value.
const char* rendererName(int renderer);

// The "renderer" value to use (main thread, at view creation). Values other
// than 7 come back unchanged, for the renderer table to make, replace or
// refuse (RendererTable.h).
int chooseRenderer(const IConfigSource& settings, std::ostream& errors);
int chooseRenderer(const IConfigSource& settings); // errors to the log, as warnings
int chooseRenderer(int requested, std::ostream& errors);

} // namespace zkdeviceinterface
