#pragma once
// What LeakSanitizer is told of the GPU drivers, in every test program: one
// list for the whole suite (tests/support/leak_suppressions.cpp puts it
// before a program's own rules).
//
// Mesa's drivers (llvmpipe in dri/swrast_dri.so, lavapipe in
// libvulkan_lvp.so, and the libLLVM they bring) keep some blocks for the
// life of the process on purpose: one allocated once under pthread_once
// while eglInitialize loads the driver, and the shader variants lavapipe
// compiles, which outlive their pipelines (every Vulkan object of ours is
// destroyed: the validation layer would name any left). The loaders unload a
// driver when its display or instance ends (eglTerminate, vkDestroyInstance,
// the X display closing): at the report its frames would then belong to no
// module, and no rule by name could match them. Test programs therefore keep
// every driver loaded until the exit (keep_gpu_drivers.cpp), and the rules
// below name the drivers. Our code allocates nothing inside a driver, so a
// leak of ours still fails a program that draws
// (tests/sanitizers/driver_leak_check.cpp shows both).

#define QUELORA_GPU_DRIVER_LEAKS                                                                                       \
    "leak:_dri.so\n"                                                                                                   \
    "leak:libgallium\n"                                                                                                \
    "leak:libvulkan_lvp\n"                                                                                             \
    "leak:libLLVM\n"

namespace zktest {

// True for a GPU driver's file name (a path, as the dynamic loader keeps it):
// Mesa's DRI drivers ("…/dri/swrast_dri.so"), its shared Gallium core, and
// lavapipe. The stand-in driver of tests/sanitizers is named to match.
bool isGpuDriverFile(const char* path);

} // namespace zktest
