// LeakSanitizer's suppressions in every test and fuzz program: the suite's
// rules for the GPU drivers (GpuDriverSanitizers.h), then the program's own
// rules when it defines quelora_program_leak_suppressions (LeakSuppressions.h).

#include <cstring>

#include "tests/support/GpuDriverSanitizers.h"

// Weak: most programs have no rules of their own.
extern "C" [[gnu::weak]] const char* quelora_program_leak_suppressions();

extern "C" const char* __lsan_default_suppressions()
{
    // Read once, while the leak check starts: joined in a fixed buffer so
    // that nothing is allocated there.
    constexpr std::size_t kCapacity = 4096;
    static char joined[kCapacity] = QUELORA_GPU_DRIVER_LEAKS;
    static bool done = false;
    if (!done && quelora_program_leak_suppressions) {
        const char* own = quelora_program_leak_suppressions();
        const std::size_t used = std::strlen(joined);
        std::strncat(joined, own, kCapacity - used - 1);
    }
    done = true;
    return joined;
}
