// A stand-in for a GPU driver, loaded and unloaded again by DriverLoader as
// the GL loader does with Mesa's: on its first use it allocates a block once,
// under pthread_once, and keeps it in its own data for good. Once the module
// is unloaded nothing points at the block, and its allocating frames belong
// to no module.

#include <pthread.h>

#include <cstdlib>

namespace {

constexpr std::size_t kKeptBytes = 128;

pthread_once_t once = PTHREAD_ONCE_INIT;
// Volatile, so that the store is kept; never read back, so that no copy of
// the address is left in a register or on the stack of the caller.
void* volatile kept = nullptr;

void keepBlock()
{
    kept = std::realloc(nullptr, kKeptBytes);
}

} // namespace

extern "C" int driverModuleStart()
{
    return pthread_once(&once, keepBlock);
}
