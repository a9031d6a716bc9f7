// The ES 2 style device on a desktop compatibility context (a GLX window in
// the program) in the renderer table every OpenGL renderer passes.

#include "tests/render/gles2/Gles2TestSupport.h"

namespace devicetest {
INSTANTIATE_TEST_SUITE_P(Gles2, RendererTest, testing::Values(&gles2test::kCompatibilityProfile), profileName);
} // namespace devicetest
