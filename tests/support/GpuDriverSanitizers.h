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
// destroyed: the validation layer would name any left). The loaders unload the
// driver again (eglTerminate, vkDestroyInstance, the X display closing), so
// when LeakSanitizer reports at exit the driver's frames belong to no module
// and no rule by name can match them; the fast unwinder also stops at the
// first frame inside the driver (Mesa has no frame pointers). A program
// linked with a GL or Vulkan library therefore records every allocation's
// stack with the slow unwinder (QUELORA_GPU_DRIVER_ASAN_OPTIONS): the stack
// then reaches the loader that stays loaded (libEGL_mesa, libGLX_mesa, the
// Vulkan loader), and the rules name those. Our code allocates nothing
// inside a loader, so a leak of ours still fails such a program
// (tests/sanitizers/driver_leak_check.cpp shows both).

#define QUELORA_GPU_DRIVER_LEAKS                                                                                       \
    "leak:libEGL_mesa\n"                                                                                               \
    "leak:libGLX_mesa\n"                                                                                               \
    "leak:libvulkan.so\n"                                                                                              \
    "leak:_dri.so\n"                                                                                                   \
    "leak:libvulkan_lvp\n"                                                                                             \
    "leak:libLLVM\n"

// The slow unwinder costs time on every allocation: only programs that can
// load a driver use it (linksGpuDriverLoader).
#define QUELORA_GPU_DRIVER_ASAN_OPTIONS "fast_unwind_on_malloc=0"

// An entry point of each loader, resolved only in a program linked with it
// (declared weak, and never called here).
extern "C" {
[[gnu::weak]] void eglInitialize();
[[gnu::weak]] void glXGetProcAddressARB();
[[gnu::weak]] void vkCreateInstance();
}

namespace zktest {

// True in a program that can load a GL or Vulkan driver. Safe to call before
// the sanitizer runtime is set up: it only reads relocated addresses.
inline bool linksGpuDriverLoader()
{
    return eglInitialize || glXGetProcAddressARB || vkCreateInstance;
}

} // namespace zktest
