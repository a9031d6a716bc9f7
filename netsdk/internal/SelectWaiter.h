// The built-in back end for tools, tests and blocking calls: non-blocking
// sockets and a poll() loop run by zk_wait (poll instead of select, so that
// descriptors above FD_SETSIZE work).
#pragma once

#include "netsdk/internal/PosixStream.h"
#include "netsdk/zksdk.h"

#include <cstdint>
#include <map>
#include <poll.h>
#include <vector>

namespace zksdk {

class BSDSocket;

class SelectWaiter {
public:
    // Allocates a waiter as context and fills the table with its functions.
    static void initNetConfig(zk_net_config* config);
    // Frees the waiter that initNetConfig made.
    static void destroyNetConfig(zk_net_config* config);

    // One pass: poll, then readable, writable and error handlers, then due
    // timers. -1 when nothing is registered or poll fails, else 0.
    int wait(int milliseconds);

    void add(BSDSocket* socket);
    void remove(BSDSocket* socket);
    void setTimeout(BSDSocket* socket, int seconds);
    void removeTimeout(BSDSocket* socket);
    bool hasTimeout(const BSDSocket* socket) const;
    std::size_t socketCount() const { return sockets_.size(); }

private:
    struct Entry {
        BSDSocket* socket;
        std::uint64_t serial;
    };
    bool stillRegistered(const Entry& entry) const;
    int limitTimeout(int milliseconds) const;
    void checkTimeouts();

    // Marks a pass of wait() as running.
    struct PassGuard {
        explicit PassGuard(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
        ~PassGuard() { flag_ = before_; }
        PassGuard(const PassGuard&) = delete;
        PassGuard& operator=(const PassGuard&) = delete;
        bool& flag_;
        bool before_;
    };

    std::vector<Entry> sockets_;
    std::vector<pollfd> pollFds_;
    std::vector<Entry> pollEntries_;
    bool inPass_ = false;
    std::map<std::uint64_t, std::int64_t> dueTimes_; // serial -> due (monotonic ms)
    std::uint64_t nextSerial_ = 1;
};

class BSDSocket : public PosixStream {
public:
    BSDSocket(zk_socket* owner, SelectWaiter* waiter);
    ~BSDSocket() override;

    void setTimeout(int seconds) override;
    std::uint64_t serial() const { return serial_; }
    void setSerial(std::uint64_t serial) { serial_ = serial; }

protected:
    void interestChanged() override {}

private:
    SelectWaiter* waiter_;
    std::uint64_t serial_ = 0;
};

} // namespace zksdk
