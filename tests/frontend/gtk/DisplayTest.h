#pragma once
// A fixture for tests of windows under the test display: skipped without
// one (failed under CI, see tests/support/Requirement.h); dates in UTC and the plain locale's words, so that shown
// texts compare exactly. GTK main thread only.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <ctime>

#include "frontend/gtk/MainThread.h"
#include "tests/support/Requirement.h"

namespace zktest {

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZKTEST_REQUIRE_GTK_DISPLAY();
        setenv("TZ", "UTC", 1);
        setenv("LC_ALL", "C", 1);
        tzset();
    }

    // Runs what the main loop has pending (two seconds at the most).
    static void settle()
    {
        constexpr int kSettleTimeoutMs = 2000;
        zkfrontend::runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, kSettleTimeoutMs);
    }
};

} // namespace zktest
