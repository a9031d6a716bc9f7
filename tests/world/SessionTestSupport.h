#pragma once
// A fixture for tests of universe sessions against our own loopback universe
// and world server over TLS, driven by a GLib main context of the test's
// own: the server, the sessions with their worlds on a recording device, a
// recording GUI bridge, pumping the context and waiting for completions.
// Everything runs on the test's thread.

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/ConfigFile.h"
#include "netsdk/zksdk.h"
#include "tests/netsdk/testserver_support.h"
#include "tests/support/WaitLimit.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/support/recording_device/RecordingDevice.h"
#include "tests/world/LoopbackSession.h"
#include "tests/world/WorldTestSupport.h"
#include "world/Universe.h"
#include "world/World.h"

namespace worldtest {

constexpr std::chrono::milliseconds kPumpTimeout = zktest::kWaitLimit;

// The avatar clicks a session's network instance reported to
// recordAvatarClick, set as its ZK_EVENT_AVATAR_CLICK handler. One record
// for the process: the network SDK calls plain functions.
struct ReceivedClick {
    int count = 0;
    glm::vec3 hit{0.0f};
};
inline ReceivedClick receivedClick;

inline void recordAvatarClick(zk_instance* sdk)
{
    ++receivedClick.count;
    receivedClick.hit = {zk_float(sdk, ZK_CLICK_HIT_X), zk_float(sdk, ZK_CLICK_HIT_Y), zk_float(sdk, ZK_CLICK_HIT_Z)};
}

// The HTTP test server's options for serving a folder of world files
// (world/models/...) as /files/ and its gated forms (/gate-files/, ...).
inline quelora::test::HttpTestServer::Options servingFiles(const std::string& folder)
{
    quelora::test::HttpTestServer::Options options;
    options.filesFolder = folder;
    return options;
}

class LoopbackSessionTest : public ::testing::Test {
protected:
    // Preferences in the test's own folder, worlds over TLS only. A test
    // starts server_ with the fixture it needs after this.
    void SetUp() override
    {
        prepareEnvironment();
        ConfigFile::standardConfig()->setBool(Universe::kAllowInsecureWorldsKey, false);
        context_ = g_main_context_new();
    }

    void TearDown() override
    {
        sessions_.clear();
        // The process-wide placeholder was made with this test's device,
        // which goes with the test.
        CSimplePlaceHolderMesh::releaseInstance();
        server_.reset();
        if (!context_)
            return;
        // Let the sessions' sources finish on the context before it goes.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
        context_ = nullptr;
    }

    Universe& newSession()
    {
        sessions_.push_back(std::make_unique<Universe>(loopbackSessionOptions(device_, context_)));
        return *sessions_.back();
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPumpTimeout)
    {
        return pumpContextUntil(context_, done, timeout);
    }

    // Runs an operation with a completion and waits for its result.
    int await(const std::function<void(Universe::Completion)>& operation)
    {
        int result = kPending;
        operation([&result](int r) { result = r; });
        EXPECT_TRUE(pumpUntil([&] { return result != kPending; })) << "no completion";
        return result;
    }

    // A new session connected, logged in and in the world at its entry point.
    Universe& loggedIn(const std::string& name, const std::string& password, const std::string& world = "Lobby")
    {
        Universe& u = newSession();
        EXPECT_EQ(await([&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.login(name, password, done); }), 0);
        EXPECT_EQ(await([&](auto done) { u.enterWorldAtEntryPoint(world, &device_, done); }), 0);
        return u;
    }

    // As loggedIn, its worlds' frames timed by ManualClock, so that a test
    // steps their time itself. Null, the failure recorded, when a step
    // fails: the caller asserts on it before it uses the world.
    Universe* enteredOnManualClock(const std::string& name, const std::string& password,
                                   const std::string& world = "Lobby")
    {
        Universe::Options options = loopbackSessionOptions(device_, context_);
        options.worldFactory = [this](zkgui::IGui* gui, zkdeviceinterface::Device*) {
            World::Options manual;
            manual.clocks = ManualClock::clocks();
            return std::make_unique<World>(gui, &device_, manual);
        };
        sessions_.push_back(std::make_unique<Universe>(options));
        Universe& u = *sessions_.back();
        const auto succeeds = [this](const char* what, const std::function<void(Universe::Completion)>& operation) {
            const int result = await(operation);
            EXPECT_EQ(result, 0) << what;
            return result == 0;
        };
        const bool entered = succeeds("connect",
                                      [&](auto done) { u.connect("127.0.0.1", server_->universePort(), done); }) &&
                             succeeds("login", [&](auto done) { u.login(name, password, done); }) &&
                             succeeds("enter", [&](auto done) { u.enterWorldAtEntryPoint(world, &device_, done); });
        return entered ? &u : nullptr;
    }

    // Streams until the ids are filed in the session's world.
    bool streamed(Universe& u, const std::vector<int>& ids)
    {
        return pumpUntil([&] {
            u.world()->checkQueries(u.sdkInstance());
            for (int id : ids)
                if (!u.world()->findObject(id))
                    return false;
            return true;
        });
    }

    RecordingGui& gui() { return installed_.gui; }

    GMainContext* context_ = nullptr;
    std::unique_ptr<quelora::testserver::TestServer> server_;
    zktest::RecordingDevice device_;
    InstalledGui installed_;
    std::vector<std::unique_ptr<Universe>> sessions_;
};

} // namespace worldtest
