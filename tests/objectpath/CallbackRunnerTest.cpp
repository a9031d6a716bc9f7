/*
 * Drives CallbackRunner threads that take download outcomes from a shared CallbackQueue and call
 * the handler each outcome carries; one test checks the compatibility handler by itself. A
 * Recorder notes handler calls and destructions, and latches hold a handler in mid-call so that a
 * test can look at a known moment. The queue is declared before its runners, so it outlives them.
 * Shutdown takes three steps: begin on the runners, stop the queue, end the runners.
 */
#include "objectpath/CallbackRunner.h"
#include "objectpath/DownloadResultHandler.h"
#include "tests/objectpath/ObjectPathTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace objectpath_test;

zk::CallbackResult outcome(bool success, const std::string& path, std::unique_ptr<zk::DownloadResultHandler> h)
{
    zk::CallbackResult result;
    result.success = success;
    result.localPath = path;
    result.handler = std::move(h);
    return result;
}

// Every runner is told to shut down before the queue is stopped, so one woken by stop() finds its
// shutdown already begun. Ending them comes last, when none is left untold.
void stopRunners(zk::CallbackQueue& queue, std::vector<std::unique_ptr<zk::CallbackRunner>>& runners)
{
    for (auto& runner : runners)
        runner->beginShutdown();
    queue.stop();
    for (auto& runner : runners)
        runner->endShutdown();
}

TEST(CompatibilityHandler, ReportsEachOutcomeExactlyOnce)
{
    struct Case {
        bool success;
        std::string path;
        std::vector<std::pair<bool, std::string>> expected;
    };
    // A failure has no file to hand over, so the caller gets false with an empty string.
    const Case cases[] = {
        {true, "/cache/a.zip", {{true, "/cache/a.zip"}}},
        {false, "ignored", {{false, ""}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<bool, std::string>> calls;
        zk::CompatibilityDownloadResultHandler handler(
            [&](bool ok, const std::string& path) { calls.emplace_back(ok, path); });
        EXPECT_FALSE(handler.checkInMemoryCache(c.path));
        for (int i = 0; i < 2; ++i) { // a second outcome never reaches the caller
            if (c.success)
                handler.handleDownloadCompleted(c.path);
            else
                handler.handleDownloadFailed();
        }
        EXPECT_EQ(calls, c.expected);
    }
}

TEST(CallbackRunner, OneLoaderHandlesOutcomesInQueueOrder)
{
    auto recorder = std::make_shared<Recorder>();
    zk::CallbackQueue queue;
    std::vector<std::unique_ptr<zk::CallbackRunner>> runners;
    runners.push_back(std::make_unique<zk::CallbackRunner>(queue));
    // All 50 are queued before the runner starts, so the order seen is the queue's own. Every
    // third from 0 on is a failure, 17 in all, which must keep their places among the successes.
    for (int i = 0; i < 50; ++i)
        queue.put(outcome(i % 3 != 0, "/f" + std::to_string(i), recorder->handler(std::to_string(i))));
    runners[0]->start();
    ASSERT_TRUE(recorder->waitFor(50));
    ASSERT_TRUE(recorder->waitDestroyed(50));
    stopRunners(queue, runners);

    const auto outcomes = recorder->outcomes();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(outcomes[i].tag, std::to_string(i));
        EXPECT_EQ(outcomes[i].ok, i % 3 != 0);
    }
}

TEST(CallbackRunner, CurrentFileShowsTheRunningHandler)
{
    auto recorder = std::make_shared<Recorder>();
    zk::CallbackQueue queue;
    std::vector<std::unique_ptr<zk::CallbackRunner>> runners;
    runners.push_back(std::make_unique<zk::CallbackRunner>(queue));
    runners.push_back(std::make_unique<zk::CallbackRunner>(queue));
    for (auto& r : runners)
        r->start();

    Latch entered, release;
    queue.put(outcome(true, "/cache/models/tree.zip", recorder->handler("blocking", false, [&] {
        entered.open();
        release.wait();
    })));
    ASSERT_TRUE(entered.wait());
    std::vector<std::string> files;
    for (auto& r : runners)
        files.push_back(r->currentFile());
    // Either runner may have taken the outcome; sorting puts the idle one's empty string first.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"", "/cache/models/tree.zip"}));
    release.open();
    ASSERT_TRUE(recorder->waitFor(1));
    // The call being recorded does not mean that the runner has cleared its path yet, so the state
    // is polled.
    EXPECT_TRUE(eventually([&] { return runners[0]->currentFile().empty() && runners[1]->currentFile().empty(); }));
    stopRunners(queue, runners);
}

TEST(CallbackRunner, HandlerExceptionsAreReportedAndTheLoaderGoesOn)
{
    auto recorder = std::make_shared<Recorder>();
    zk::CallbackQueue queue;
    std::vector<std::unique_ptr<zk::CallbackRunner>> runners;
    runners.push_back(std::make_unique<zk::CallbackRunner>(queue));
    runners[0]->start();

    // The third handler throws an int, which a catch of std::exception alone would let through,
    // ending the process.
    queue.put(
        outcome(true, "/bad1", recorder->handler("runtime", false, [] { throw std::runtime_error("bad model"); })));
    queue.put(outcome(true, "/bad2", recorder->handler("alloc", false, [] { throw std::bad_alloc(); })));
    queue.put(outcome(true, "/bad3", recorder->handler("int", false, [] { throw 42; })));
    queue.put(outcome(true, "/good", recorder->handler("good")));
    // Only "good" is recorded, so one outcome is awaited but four destructions. A single runner
    // works in queue order, so the three errors come before it.
    ASSERT_TRUE(recorder->waitFor(1));
    ASSERT_TRUE(recorder->waitDestroyed(4));
    EXPECT_EQ(runners[0]->handlerErrors(), 3u);
    const auto outcomes = recorder->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].tag, "good");
    stopRunners(queue, runners);
}

TEST(CallbackRunner, ShutdownDropsQueuedOutcomesWithoutCallingThem)
{
    // Declared outside the block so that it can still count the handlers destroyed along with the
    // queue.
    auto recorder = std::make_shared<Recorder>();
    {
        zk::CallbackQueue queue;
        std::vector<std::unique_ptr<zk::CallbackRunner>> runners;
        runners.push_back(std::make_unique<zk::CallbackRunner>(queue));
        runners[0]->start();
        Latch entered, release;
        queue.put(outcome(true, "/first", recorder->handler("first", false, [&] {
            entered.open();
            release.wait();
        })));
        ASSERT_TRUE(entered.wait());
        // The only runner is held inside "first", so these five stay queued.
        for (int i = 0; i < 5; ++i)
            queue.put(outcome(true, "/later", recorder->handler("later")));
        for (auto& r : runners)
            r->beginShutdown();
        // Stopping comes before the release; were the handler let go first, the runner could take
        // a "later" outcome before learning of the shutdown.
        queue.stop();
        release.open(); // the running handler finishes its call
        for (auto& r : runners)
            r->endShutdown();
        EXPECT_EQ(recorder->outcomes().size(), 1u);
    }
    EXPECT_EQ(recorder->outcomes().size(), 1u);
    EXPECT_EQ(recorder->destroyedCount(), 6); // queued handlers destroyed with the queue
}

// Stopping right after starting (the consumer may be anywhere between its
// flag test and its wait) must never hang.
TEST(CallbackRunner, StopRightAfterStartNeverHangs)
{
    for (int cycle = 0; cycle < 500; ++cycle) {
        zk::CallbackQueue queue;
        std::vector<std::unique_ptr<zk::CallbackRunner>> runners;
        for (int i = 0; i < 3; ++i)
            runners.push_back(std::make_unique<zk::CallbackRunner>(queue));
        for (auto& r : runners)
            r->start();
        // Odd cycles give the new threads a chance to reach their wait; even ones stop them at
        // once, perhaps before they have run at all.
        if (cycle % 2)
            std::this_thread::yield();
        stopRunners(queue, runners);
    }
    SUCCEED();
}

} // namespace
