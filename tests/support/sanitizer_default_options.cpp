// Linked into every test program: the AddressSanitizer settings of
// SanitizerRuntimeOptions.h (nothing in other builds).
#include "tests/support/SanitizerRuntimeOptions.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELORA_SANITIZER_OPTIONS_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define QUELORA_SANITIZER_OPTIONS_ASAN 1
#endif

#ifdef QUELORA_SANITIZER_OPTIONS_ASAN
extern "C" const char* __asan_default_options()
{
    return QUELORA_ASAN_TEST_OPTIONS;
}
#endif
