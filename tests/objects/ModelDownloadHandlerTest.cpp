// The model request's result handler on its own, against a recording
// target: every result reaches a live object with the load's select flag,
// and a result that arrives after the object is gone (a download that
// outlives its object) reaches nothing and does not fail. While a handler
// lives it counts in its object's requests out, whatever its result.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "objects/ModelDownloadHandler.h"

namespace {

using zkobjects::ModelDownloadHandler;

struct RecordingTarget final : zkobjects::ModelDownloadTarget {
    bool cached = false;
    std::string calls;

    bool modelInMemoryCache(const std::string& localPath) override
    {
        calls += "cache(" + localPath + ")";
        return cached;
    }
    void modelDownloaded(const std::string& localPath, bool select) override
    {
        calls += "downloaded(" + localPath + (select ? ",select)" : ")");
    }
    void modelDownloadFailed(bool select) override { calls += select ? "failed(select)" : "failed()"; }
};

enum class Result { Cache, Completed, Failed };

struct HandlerCase {
    const char* name;
    bool alive;
    bool select;
    bool cached;
    Result result;
    bool expectedCacheAnswer;
    const char* expectedCalls;
};

TEST(ModelDownloadHandler, ResultsReachOnlyALiveObject)
{
    const HandlerCase cases[] = {
        {"in cache", true, false, true, Result::Cache, true, "cache(a.zip)"},
        {"not in cache", true, false, false, Result::Cache, false, "cache(a.zip)"},
        {"completed", true, false, false, Result::Completed, false, "downloaded(a.zip)"},
        {"completed, selecting", true, true, false, Result::Completed, false, "downloaded(a.zip,select)"},
        {"failed", true, false, false, Result::Failed, false, "failed()"},
        {"failed, selecting", true, true, false, Result::Failed, false, "failed(select)"},
        {"gone: cache", false, true, true, Result::Cache, false, ""},
        {"gone: completed", false, true, false, Result::Completed, false, ""},
        {"gone: failed", false, true, false, Result::Failed, false, ""},
    };
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto target = std::make_shared<RecordingTarget>();
        target->cached = c.cached;
        const auto requestsOut = std::make_shared<std::atomic<int>>(0);
        {
            ModelDownloadHandler handler(target, c.select, requestsOut);
            EXPECT_EQ(requestsOut->load(), 1);
            // The handler keeps the object weakly: a gone object is not kept alive.
            std::weak_ptr<RecordingTarget> watch = target;
            if (!c.alive) {
                target.reset();
                EXPECT_TRUE(watch.expired());
            }
            bool cacheAnswer = false;
            switch (c.result) {
            case Result::Cache:
                cacheAnswer = handler.checkInMemoryCache("a.zip");
                break;
            case Result::Completed:
                handler.handleDownloadCompleted("a.zip");
                break;
            case Result::Failed:
                handler.handleDownloadFailed();
                break;
            }
            EXPECT_EQ(cacheAnswer, c.expectedCacheAnswer);
            EXPECT_EQ(target ? target->calls : std::string(), c.expectedCalls);
            EXPECT_EQ(requestsOut->load(), 1) << "counted until the handler ends";
        }
        EXPECT_EQ(requestsOut->load(), 0);
    }
}

} // namespace
