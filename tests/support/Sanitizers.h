#pragma once

// Which sanitizer a test is built with, the same way under g++ and clang
// (g++ defines __SANITIZE_*__, clang answers __has_feature).
#if defined(__SANITIZE_THREAD__)
#define QUELORA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUELORA_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define QUELORA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUELORA_ASAN 1
#endif
#endif
