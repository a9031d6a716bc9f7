// LeakSanitizer in a program that opens a GL context (the suite's GPU driver
// rules, tests/support/GpuDriverSanitizers.h):
//
//   driver_leak_check driver <module>  a stand-in driver module, loaded and
//       closed again by a loader library of ours that stays loaded (as
//       libEGL_mesa loads Mesa's driver), loses a block it allocated once
//       under pthread_once. Named as a driver ("..._dri.so"), it stays loaded
//       until the exit and the suite's rule names it: the block is counted
//       among the suppressed ones, status 0. Under another name it is
//       unloaded, its frames belong to no module, and the block is reported.
//   driver_leak_check own              our own code leaks a block after the
//       context is open: LeakSanitizer still reports it and fails the run.
//
// Status 2 on wrong use, 3 when the context or the module cannot be had.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/gpu/GlTestContext.h"

extern "C" int driverLoaderRun(const char* modulePath);

namespace {

constexpr std::size_t kOwnLeakBytes = 64;
constexpr int kWrongUse = 2;
constexpr int kUnavailable = 3;

void* volatile sink = nullptr;

// Out of line, so that no register or stack slot of main still holds the
// block when the check runs.
[[gnu::noinline]] void leakOnPurpose()
{
    sink = std::malloc(kOwnLeakBytes);
    sink = nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const bool driver = argc == 3 && std::strcmp(argv[1], "driver") == 0;
    const bool own = argc == 2 && std::strcmp(argv[1], "own") == 0;
    if (!driver && !own) {
        std::fprintf(stderr, "usage: driver_leak_check driver <module> | own\n");
        return kWrongUse;
    }
    zktest::GlTestContext gl(zktest::GlTestContext::Profile::Core45);
    if (!gl.ok()) {
        std::fprintf(stderr, "driver_leak_check: no GL context: %s\n", gl.error().c_str());
        return kUnavailable;
    }
    if (driver && driverLoaderRun(argv[2]) != 0) {
        std::fprintf(stderr, "driver_leak_check: the module did not run\n");
        return kUnavailable;
    }
    if (own)
        leakOnPurpose();
    return 0;
}
