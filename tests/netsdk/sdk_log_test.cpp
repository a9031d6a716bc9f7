// Where the SDK's lines go: to standard error until the client sets a
// handler, then to the handler alone, as bare lines with their levels.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "netsdk/internal/SdkLog.h"
#include "netsdk/zksdk.h"

namespace {

using Said = std::vector<std::pair<int, std::string>>;

void record(int level, const char* line, void* context)
{
    static_cast<Said*>(context)->emplace_back(level, line);
}

// Leaves the process's handler as it found it (none).
struct HandlerFixture : testing::Test {
    ~HandlerFixture() override { zk_log_handler_set(nullptr, nullptr); }
};

TEST_F(HandlerFixture, WithoutAHandlerLinesGoToStandardError)
{
    testing::internal::CaptureStderr();
    zksdk::sdkLog(ZK_LOG_DEBUG, "netsdk: %s %d\n", "first", 1);
    zksdk::sdkLog(ZK_LOG_ERROR, "second");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "netsdk: first 1\nsecond\n");
}

TEST_F(HandlerFixture, TheHandlerGetsEachLineBareWithItsLevel)
{
    Said said;
    zk_log_handler_set(record, &said);
    testing::internal::CaptureStderr();
    zksdk::sdkLog(ZK_LOG_WARNING, "Unknown message type: %d\n", 45);
    zksdk::sdkLog(ZK_LOG_ERROR, "mbedtls init failed: %s\n\n", "twice ended");
    zksdk::sdkLog(ZK_LOG_DEBUG, "%s", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing past the handler";
    const Said expected = {{ZK_LOG_WARNING, "Unknown message type: 45"},
                           {ZK_LOG_ERROR, "mbedtls init failed: twice ended"},
                           {ZK_LOG_DEBUG, ""}};
    EXPECT_EQ(said, expected);

    // Null puts standard error back.
    zk_log_handler_set(nullptr, nullptr);
    testing::internal::CaptureStderr();
    zksdk::sdkLog(ZK_LOG_INFO, "back");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "back\n");
    EXPECT_EQ(said.size(), expected.size());
}

TEST_F(HandlerFixture, AnOverlongLineIsCut)
{
    Said said;
    zk_log_handler_set(record, &said);
    const std::string longText(100000, 'x');
    zksdk::sdkLog(ZK_LOG_WARNING, "%s\n", longText.c_str());
    ASSERT_EQ(said.size(), 1u);
    EXPECT_LT(said[0].second.size(), longText.size());
    EXPECT_EQ(said[0].second.find('\n'), std::string::npos);
}

} // namespace
