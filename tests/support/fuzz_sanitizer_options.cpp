// Linked into every libFuzzer program (not the corpus tests): AddressSanitizer
// settings for long fuzzing runs, which the environment's ASAN_OPTIONS can
// still override key by key.
//
// The quarantine keeps freed memory from reuse so that a use after free is
// caught; its default of 256 MiB means that nearly every block a fuzz input
// allocates is fresh memory whose pages the kernel must fault in and clear,
// which costs more than the input itself. 64 MiB still spans many inputs'
// worth of frees, so a use after free within one input is caught as before.
// (libFuzzer programs are built by clang only.)
//
// A target built with QUELORA_FUZZ_MALLOC_LIMIT_MB (quelora_fuzzer's
// MALLOC_LIMIT_MB) also refuses any one allocation beyond that many MiB, in
// ASan and in libFuzzer, so that an input making a decoder reserve
// gigabytes is reported at once instead of stalling the run.
//
// The settings every test program starts with come first
// (SanitizerRuntimeOptions.h).
#include <cstring>
#include <vector>

#include "tests/support/SanitizerRuntimeOptions.h"

#define QUELORA_TEXT(x) #x
#define QUELORA_NUMBER_TEXT(x) QUELORA_TEXT(x)

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options()
{
#if defined(QUELORA_FUZZ_MALLOC_LIMIT_MB)
    return QUELORA_ASAN_TEST_OPTIONS
        ":quarantine_size_mb=64:max_allocation_size_mb=" QUELORA_NUMBER_TEXT(QUELORA_FUZZ_MALLOC_LIMIT_MB);
#else
    return QUELORA_ASAN_TEST_OPTIONS ":quarantine_size_mb=64";
#endif
}
#endif
#endif

#if defined(QUELORA_FUZZ_MALLOC_LIMIT_MB)
// libFuzzer reads its flags after this: the limit is added to the command
// line unless it names one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static const char kFlag[] = "-malloc_limit_mb=";
    static char limit[] = "-malloc_limit_mb=" QUELORA_NUMBER_TEXT(QUELORA_FUZZ_MALLOC_LIMIT_MB);
    static std::vector<char*> arguments;
    for (int i = 0; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], kFlag, sizeof kFlag - 1) == 0)
            return 0;
    }
    arguments.assign(*argv, *argv + *argc);
    arguments.push_back(limit);
    arguments.push_back(nullptr);
    *argc += 1;
    *argv = arguments.data();
    return 0;
}
#endif
