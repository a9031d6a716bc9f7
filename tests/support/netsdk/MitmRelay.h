// A man in the middle on loopback for tests of the TLS upgrade: accepts
// clients on an ephemeral port of 127.0.0.1, connects each one to an upstream
// port and copies the bytes both ways on a thread of its own. Hooks see every
// chunk on its way and decide what goes on, so a test can inject, drop or
// answer frames the way an attacker on the path could. Hooks run on the
// relay's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zksdk::testing {

class MitmRelay {
public:
    // Gets a chunk read from one side; returns the bytes to pass on to the
    // other side, and may append bytes to `answer`, which go back to the side
    // the chunk came from.
    using Hook = std::function<std::string(const std::string& chunk, std::string& answer)>;

    // Binds the listener; throws std::runtime_error when it cannot.
    MitmRelay();
    // Stops the thread and closes every connection.
    ~MitmRelay();
    MitmRelay(const MitmRelay&) = delete;
    MitmRelay& operator=(const MitmRelay&) = delete;

    std::uint16_t port() const { return port_; }
    // Starts relaying to upstreamPort on 127.0.0.1. A null hook passes the
    // bytes through unchanged.
    void start(std::uint16_t upstreamPort, Hook fromClient, Hook fromServer);
    int accepted() const { return accepted_.load(); }

private:
    struct Pair;
    void run();
    void acceptClient();
    void pump(Pair& pair, bool fromClient);
    static void flush(int fd, std::string& pending, bool& failed);

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    std::uint16_t upstream_ = 0;
    Hook fromClient_;
    Hook fromServer_;
    std::vector<std::unique_ptr<Pair>> pairs_; // relay thread only
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace zksdk::testing
