// A client of the SDK for scenario tests against the loopback test server:
// one instance with every event (and optionally every callback) recorded as a
// snapshot of the attributes, and a clock tests can move forward. Runs on the
// test's thread; the server runs on its own.
#pragma once

#include "netsdk/zksdk.h"
#include "tests/netsdk/testserver_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quelora::testserver::test {

using namespace std::chrono_literals;

// Everything the SDK exposes at the moment an event or callback is raised.
struct Snapshot {
    int id = -1;    // event or callback number
    int result = 0; // callbacks
    int reference = 0;
    std::array<int, ZK_INT_ATTRIBUTE_COUNT> ints{};
    std::array<double, ZK_FLOAT_ATTRIBUTE_COUNT> numbers{};
    std::array<std::string, ZK_STRING_ATTRIBUTE_COUNT> strings;
    std::string objectData;
    std::string terrainData;
    int worldTls = -1; // zk_world_tls_state at that moment
};

// The SDK clock, offset by what a test adds, so that stall and keep-alive
// timing can be reached without waiting.
inline std::atomic<std::int64_t> clockOffsetMs{0};
inline std::int64_t offsetClock()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           clockOffsetMs.load();
}

class Client {
public:
    explicit Client(bool callbacks = true)
    {
        zk_init(ZK_SDK_VERSION);
        zk_ = zk_create(nullptr);
        zk_user_data_set(zk_, this);
        EXPECT_EQ(zk_universe_ca_set(zk_, testPki().caPem.c_str()), 0);
        EXPECT_EQ(zk_world_ca_set(zk_, testPki().caPem.c_str()), 0);
        zk_string_set(zk_, ZK_APPLICATION_NAME, "Quelora");
        zk_string_set(zk_, ZK_APPLICATION_VERSION, "0.4.11");
        for (int e = 0; e < ZK_EVENT_COUNT; ++e)
            zk_event_set(zk_, e, &Client::onEvent);
        if (callbacks)
            for (int c = 0; c < ZK_CALLBACK_COUNT; ++c)
                zk_callback_set(zk_, c, &Client::onCallback);
    }
    ~Client() { zk_destroy(zk_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    zk_instance* operator*() const { return zk_; }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            zk_wait(zk_, 10);
        }
        return true;
    }
    void pumpFor(std::chrono::milliseconds time)
    {
        pumpUntil([] { return false; }, time);
    }

    // The next callback of this number (waiting for it), or null.
    const Snapshot* callback(int id, std::chrono::milliseconds timeout = 10s)
    {
        const Snapshot* found = nullptr;
        pumpUntil(
            [&] {
                for (std::size_t i = callbacksSeen_; i < callbacks.size(); ++i)
                    if (callbacks[i].id == id) {
                        found = &callbacks[i];
                        callbacksSeen_ = i + 1;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    int result(int id)
    {
        const Snapshot* s = callback(id);
        return s ? s->result : -1;
    }
    // What the server holds under an object id, asked over this session
    // (nothing when it holds none or does not answer).
    std::optional<Snapshot> objectOnServer(int id, std::chrono::milliseconds timeout = 5s)
    {
        if (zk_object_get(zk_, id) != 0)
            return std::nullopt;
        const Snapshot* answer = callback(ZK_CALLBACK_OBJECT_GET, timeout);
        if (!answer || answer->result != 0)
            return std::nullopt;
        return *answer;
    }

    const Snapshot* event(int id, std::chrono::milliseconds timeout = 10s)
    {
        const Snapshot* found = nullptr;
        pumpUntil(
            [&] {
                for (std::size_t i = eventsSeen_; i < events.size(); ++i)
                    if (events[i].id == id) {
                        found = &events[i];
                        eventsSeen_ = i + 1;
                        return true;
                    }
                return false;
            },
            timeout);
        return found;
    }
    // The first event of this number seen so far, wherever the cursor is.
    const Snapshot* first(int eventId) const
    {
        for (const Snapshot& s : events)
            if (s.id == eventId)
                return &s;
        return nullptr;
    }
    int count(int eventId) const
    {
        int n = 0;
        for (const Snapshot& s : events)
            n += s.id == eventId;
        return n;
    }
    int countCallbacks(int callbackId) const
    {
        int n = 0;
        for (const Snapshot& s : callbacks)
            n += s.id == callbackId;
        return n;
    }

    // Connect, log in and enter a world with callbacks.
    void enterWorld(const TestServer& server, const char* user, const char* password, const char* world)
    {
        ASSERT_EQ(zk_connect_universe(zk_, "localhost", server.universePort()), 0);
        ASSERT_EQ(result(ZK_CALLBACK_CONNECT_UNIVERSE), 0);
        ASSERT_EQ(zk_login(zk_, user, password, ""), 0);
        ASSERT_EQ(result(ZK_CALLBACK_LOGIN), 0);
        ASSERT_EQ(zk_enter(zk_, world), 0);
        ASSERT_EQ(result(ZK_CALLBACK_ENTER), 0);
        ASSERT_TRUE(event(ZK_EVENT_WORLD_SETTINGS_CHANGED));
    }

    std::vector<Snapshot> events;
    std::vector<Snapshot> callbacks;

private:
    static Snapshot snap(zk_instance* zk, int id)
    {
        Snapshot s;
        s.id = id;
        for (int i = 0; i < ZK_INT_ATTRIBUTE_COUNT; ++i)
            s.ints[i] = zk_int(zk, i);
        for (int i = 0; i < ZK_FLOAT_ATTRIBUTE_COUNT; ++i)
            s.numbers[i] = zk_double(zk, i);
        for (int i = 0; i < ZK_STRING_ATTRIBUTE_COUNT; ++i)
            s.strings[i] = zk_string(zk, i);
        unsigned n = 0;
        if (const char* d = zk_data(zk, ZK_OBJECT_DATA, &n))
            s.objectData.assign(d, n);
        if (const char* d = zk_data(zk, ZK_TERRAIN_NODE_DATA, &n))
            s.terrainData.assign(d, n);
        s.worldTls = zk_world_tls_state(zk);
        return s;
    }
    static void onEvent(zk_instance* zk)
    {
        auto* self = static_cast<Client*>(zk_user_data(zk));
        self->events.push_back(snap(zk, zk_int(zk, ZK_CURRENT_EVENT)));
    }
    static void onCallback(zk_instance* zk, int result, int reference)
    {
        auto* self = static_cast<Client*>(zk_user_data(zk));
        Snapshot s = snap(zk, zk_int(zk, ZK_CURRENT_CALLBACK));
        s.result = result;
        s.reference = reference;
        self->callbacks.push_back(std::move(s));
    }

    zk_instance* zk_;
    std::size_t eventsSeen_ = 0;
    std::size_t callbacksSeen_ = 0;
};

} // namespace quelora::testserver::test
