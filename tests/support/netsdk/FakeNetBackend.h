// An in-memory back end for the network SDK (zk_net_config): scripted
// connect, send and receive results, a recorded timer, and a fake monotonic
// clock. Connections stay inspectable after the SDK destroyed them.
#pragma once

#include "netsdk/internal/Clock.h"
#include "netsdk/zksdk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace zksdk::testing {

struct FakeConnection {
    zk_socket* socket = nullptr;
    std::string host;
    int port = -1;
    int connectResult = 0;      // returned by connect
    std::string incoming;       // bytes recv hands out
    std::deque<int> recvLimits; // per-recv cap, consumed in order; empty: no cap
    bool recvError = false;     // recv returns -1 once incoming is empty
    bool recvEnd = false;       // recv returns 0 once incoming is empty
    std::string sent;           // bytes send accepted
    std::deque<int> sendScript; // per-send: >0 max bytes taken, -2 would block, -1 error; empty: take all
    int sendCalls = 0;
    int timer = -1; // armed seconds, -1 none
    std::vector<int> timerHistory;
    bool destroyed = false;
};

class FakeNetBackend {
public:
    FakeNetBackend()
    {
        config_.create = [](zk_socket* socket, void* context) -> void* {
            auto* self = static_cast<FakeNetBackend*>(context);
            self->connections.push_back(std::make_unique<FakeConnection>());
            self->connections.back()->socket = socket;
            return self->connections.back().get();
        };
        config_.destroy = [](void* c) { static_cast<FakeConnection*>(c)->destroyed = true; };
        config_.connect = [](void* c, const char* host, int port) {
            auto* conn = static_cast<FakeConnection*>(c);
            conn->host = host;
            conn->port = port;
            return conn->connectResult;
        };
        config_.send = [](void* c, const void* bytes, int count) {
            auto* conn = static_cast<FakeConnection*>(c);
            ++conn->sendCalls;
            int take = count;
            if (!conn->sendScript.empty()) {
                const int step = conn->sendScript.front();
                conn->sendScript.pop_front();
                if (step < 0)
                    return step;
                take = std::min(step, count);
            }
            conn->sent.append(static_cast<const char*>(bytes), static_cast<std::size_t>(take));
            return take;
        };
        config_.recv = [](void* c, void* buffer, int capacity) {
            auto* conn = static_cast<FakeConnection*>(c);
            if (conn->incoming.empty())
                return conn->recvError ? -1 : conn->recvEnd ? 0 : -2;
            int n = std::min<int>(capacity, static_cast<int>(conn->incoming.size()));
            if (!conn->recvLimits.empty()) {
                n = std::min(n, conn->recvLimits.front());
                conn->recvLimits.pop_front();
            }
            std::memcpy(buffer, conn->incoming.data(), static_cast<std::size_t>(n));
            conn->incoming.erase(0, static_cast<std::size_t>(n));
            return n;
        };
        config_.timeout = [](void* c, int seconds) {
            auto* conn = static_cast<FakeConnection*>(c);
            conn->timer = seconds;
            conn->timerHistory.push_back(seconds);
        };
        config_.wait = nullptr;
        config_.context = this;
    }

    const zk_net_config& config() const { return config_; }
    FakeConnection& last() { return *connections.back(); }

    // Makes bytes available and reports the connection readable.
    static void deliver(FakeConnection& conn, const std::string& bytes)
    {
        conn.incoming += bytes;
        zk_net_notify(conn.socket, ZK_NOTIFY_READABLE, 0);
    }

    std::vector<std::unique_ptr<FakeConnection>> connections;

private:
    zk_net_config config_{};
};

// A fake monotonic clock for the SDK while an object of this class lives.
class FakeClock {
public:
    explicit FakeClock(std::int64_t startSeconds = 1000)
    {
        nowMs() = startSeconds * 1000;
        setClockSourceForTesting([] { return nowMs(); });
    }
    ~FakeClock() { setClockSourceForTesting(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void advanceSeconds(std::int64_t s) { nowMs() += s * 1000; }
    void advanceMilliseconds(std::int64_t ms) { nowMs() += ms; }

private:
    static std::int64_t& nowMs()
    {
        static std::int64_t now = 0;
        return now;
    }
};

// Frame bytes: two-byte big-endian length, type, body.
inline std::string frame(std::uint8_t type, const std::string& body = {})
{
    const std::size_t length = body.size() + 1;
    std::string out;
    out += static_cast<char>((length >> 8) & 0xff);
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(type);
    out += body;
    return out;
}

} // namespace zksdk::testing
