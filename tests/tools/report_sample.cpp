// A stand-in for a GUI test program, for test_summary_test.py: one test that
// needs a display (it skips without one, outside CI), one that does not, and
// one that calls a mock where no call is expected (GoogleMock warns of that
// unless --gmock_verbose says otherwise).
#include "tests/support/Requirement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void heard(int value) = 0;
};

class MockListener : public Listener {
public:
    MOCK_METHOD(void, heard, (int value), (override));
};

} // namespace

TEST(ReportSample, NeedsDisplay)
{
    ZKTEST_REQUIRE(zktest::hasXDisplay(), "an X display");
    SUCCEED();
}

TEST(ReportSample, RunsAnywhere)
{
    SUCCEED();
}

TEST(ReportSample, CallsAMockUnexpectedly)
{
    MockListener listener;
    listener.heard(1);
}
