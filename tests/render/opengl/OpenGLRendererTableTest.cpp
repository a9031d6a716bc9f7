// The fixed-function and per-pixel-lit OpenGL devices in the renderer table
// every OpenGL renderer passes (tests/render/devicetable).

#include "tests/render/opengl/OpenGLTestSupport.h"

namespace devicetest {
INSTANTIATE_TEST_SUITE_P(OpenGL, RendererTest,
                         testing::Values(&opengltest::kFixedFunctionProfile, &opengltest::kPixelShadedProfile),
                         profileName);
} // namespace devicetest
