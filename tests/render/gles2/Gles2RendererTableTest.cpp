// The ES 2 style device on an OpenGL ES context in the renderer table every
// OpenGL renderer passes (tests/render/devicetable).

#include "tests/render/gles2/Gles2TestSupport.h"

namespace devicetest {
INSTANTIATE_TEST_SUITE_P(Gles2, RendererTest, testing::Values(&gles2test::kEsProfile), profileName);
} // namespace devicetest
