#pragma once
// AddressSanitizer settings every test and fuzz program starts with; the
// environment's ASAN_OPTIONS still overrides them key by key.
//
// intercept_tls_get_addr=0: clang 14's runtime records each thread's blocks
// of dynamic TLS (the thread_local variables of libraries loaded with
// dlopen, such as the libLLVM that Mesa's llvmpipe brings) by guessing how
// the C library laid them out. A block whose heap address lies 16 bytes
// past a page start is taken for an old glibc's block with a header in
// front, and the allocator's own chunk header is read as that header: the
// range recorded is garbage, and the leak check at exit scans it and dies
// ("Tracer caught signal 11") after every test passed, in whichever run the
// allocation history puts the block there (LLVM 17 replaced the guess).
// Without the interception the runtime only scans fewer ranges, so it cannot
// miss a leak it would have found; the blocks stay ordinary heap blocks the
// loader allocated, still reached through its tables, so no new reports come
// either. tests/sanitizers/dtls_exit_check.cpp puts a block there on purpose.
#define QUELORA_ASAN_TEST_OPTIONS "intercept_tls_get_addr=0"
