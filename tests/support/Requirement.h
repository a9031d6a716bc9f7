#pragma once
// What a test does when the machine lacks something it needs (an X display,
// a GPU context): on a developer's machine it is skipped and says why; under
// CI (the environment variable CI set and not empty) it fails, because a CI
// run must run every test it was meant to. The one place that decides.
//
//   ZKTEST_REQUIRE(zktest::hasXDisplay(), "an X display");
//
// Works in a test body and in a fixture's SetUp (both return void).

#include <gtest/gtest.h>

#include <cstdlib>

namespace zktest {

// True when the run is a CI run: missing requirements fail there.
inline bool underCi()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

// True when DISPLAY names a display (whether it answers is the caller's check).
inline bool hasXDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

} // namespace zktest

// Skips the test, or fails it under CI, when `available` is false; `what`
// names what is missing ("an X display").
#define ZKTEST_REQUIRE(available, what)                                                                                \
    do {                                                                                                               \
        if (!(available)) {                                                                                            \
            if (::zktest::underCi())                                                                                   \
                GTEST_FAIL() << "needs " << what << " (CI is set: a missing requirement fails)";                       \
            else                                                                                                       \
                GTEST_SKIP() << "needs " << what;                                                                      \
        }                                                                                                              \
    } while (0)

// GTK tests: gtk_init_check answers whether the display opened.
#define ZKTEST_REQUIRE_GTK_DISPLAY()                                                                                   \
    ZKTEST_REQUIRE(gtk_init_check(nullptr, nullptr), "an X display (GTK could not open one)")
