// A stand-in for a GUI test program, for test_summary_test.py: one test that
// needs a display (it skips without one, outside CI) and one that does not.
#include "tests/support/Requirement.h"

#include <gtest/gtest.h>

TEST(ReportSample, NeedsDisplay)
{
    ZKTEST_REQUIRE(zktest::hasXDisplay(), "an X display");
    SUCCEED();
}

TEST(ReportSample, RunsAnywhere)
{
    SUCCEED();
}
