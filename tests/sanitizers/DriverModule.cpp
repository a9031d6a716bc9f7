// A stand-in for a GPU driver, loaded and closed again by DriverLoader as the
// GL loader does with Mesa's: on its first use it allocates a block once,
// under pthread_once, and keeps no pointer to it that the leak check could
// find, as Mesa's block looks to LeakSanitizer. If the module is unloaded
// before the check, the allocating frames belong to no module.

#include <pthread.h>

#include <cstdlib>

namespace {

constexpr std::size_t kBlockBytes = 128;

pthread_once_t once = PTHREAD_ONCE_INIT;
// Written, so that the allocation is made; overwritten at once, so that no
// copy of the address is left here, in a register or on a caller's stack.
void* volatile last = nullptr;

void allocateOnce()
{
    last = std::realloc(nullptr, kBlockBytes);
    last = nullptr;
}

} // namespace

extern "C" int driverModuleStart()
{
    return pthread_once(&once, allocateOnce);
}
