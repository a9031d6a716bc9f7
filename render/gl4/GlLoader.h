#pragma once
// Loading the GL entry points for the context current on this thread.
// The one place where the context system shows through: the program draws
// into GLX contexts, where glewInit succeeds; the test bed uses EGL
// contexts, where Debian's GLX-only GLEW loads every entry point and then
// reports GLEW_ERROR_NO_GLX_DISPLAY.

#include <string>

namespace zkgl4 {

// Render thread. True when the entry points are usable; otherwise `error`
// holds GLEW's text.
bool loadGlEntryPoints(std::string& error);

// GLEW's version text.
const char* glewVersionText();

} // namespace zkgl4
