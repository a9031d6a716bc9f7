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
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=64";
}
#endif
#endif
