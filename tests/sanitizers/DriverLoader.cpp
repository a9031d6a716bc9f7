// A stand-in for a GPU driver's loader (libEGL_mesa and the like): a library
// the program links, which stays loaded, and loads a driver module for a
// while, closing it again with dlclose as the real loaders do.

#include <dlfcn.h>

extern "C" int driverLoaderRun(const char* modulePath)
{
    void* module = dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return 1;
    auto start = reinterpret_cast<int (*)()>(dlsym(module, "driverModuleStart"));
    const int status = start ? start() : 1;
    dlclose(module);
    return status;
}
