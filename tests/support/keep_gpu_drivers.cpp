// Linked into every test program: under AddressSanitizer, a GPU driver that
// its loader unloads stays loaded until the exit, so that LeakSanitizer can
// still name the driver's blocks by its file (GpuDriverSanitizers.h). The
// program's own dlclose takes the place of the sanitizer runtime's (a weak
// definition), and hands every other library on to it.

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "tests/support/GpuDriverSanitizers.h"
#include "tests/support/Sanitizers.h"

namespace zktest {

bool isGpuDriverFile(const char* path)
{
    if (!path)
        return false;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    return std::strstr(name, "_dri.so") || std::strncmp(name, "libgallium", std::strlen("libgallium")) == 0 ||
           std::strncmp(name, "libvulkan_lvp", std::strlen("libvulkan_lvp")) == 0;
}

} // namespace zktest

#if defined(QUELORA_ASAN)
extern "C" int __interceptor_dlclose(void* handle);

extern "C" int dlclose(void* handle)
{
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && zktest::isGpuDriverFile(map->l_name))
        return 0; // left loaded: the next dlopen of it finds it as it is
    return __interceptor_dlclose(handle);
}
#endif
