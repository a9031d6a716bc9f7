// A non-blocking TCP connection on a POSIX socket, shared by the poll back end
// and the GLib back end: address walking, connect completion, send and
// receive with the table's return conventions, peer-close detection. The
// back end only says which readiness it watches and runs the timer.
#pragma once

#include "netsdk/zksdk.h"

#include <cstdint>
#include <memory>
#include <sys/socket.h>
#include <vector>

namespace zksdk {

class PosixStream {
public:
    explicit PosixStream(zk_socket* owner);
    virtual ~PosixStream();
    PosixStream(const PosixStream&) = delete;
    PosixStream& operator=(const PosixStream&) = delete;

    // One resolved address to try.
    struct Address {
        sockaddr_storage storage;
        socklen_t length;
    };

    // Table functions. connect reports a failure either by its return value
    // (nothing notified) or later by one connect notification, never both;
    // either way the owner socket is told why first (Socket::noteConnectFailure).
    int connect(const char* host, int port);
    int send(const void* bytes, int count);
    int recv(void* buffer, int capacity);
    virtual void setTimeout(int seconds) = 0;

    int descriptor() const { return fd_; }
    bool wantsRead() const { return state_ == State::Connected; }
    bool wantsWrite() const { return state_ == State::Connecting || (state_ == State::Connected && writeBlocked_); }

    // Readiness from the back end. Each may end with this object deleted.
    // onReadable hands received messages over for at most budgetMilliseconds
    // (0: no limit) and returns true when it stopped there unfinished: the
    // back end then stops watching for readability and calls resumeReading,
    // as often as it returns true, before it watches again (wantsRead).
    bool onReadable(int budgetMilliseconds = 0);
    bool resumeReading(int budgetMilliseconds);
    void onWritable();
    void onError();
    void onTimer();

protected:
    // Resolves host and port. The default resolves synchronously: it fills
    // addresses and returns 0, or returns kBackendFailed. A back end that
    // resolves in the background returns kResolveLater and calls
    // addressesResolved later (Codes.h).
    virtual int resolve(const char* host, int port, std::vector<Address>& addresses);
    // Completes a background resolution (an empty list is a failure).
    void addressesResolved(std::vector<Address> addresses);
    // Called whenever wantsRead()/wantsWrite() may have changed.
    virtual void interestChanged() = 0;
    // Called before the descriptor is closed.
    virtual void descriptorClosing() {}
    // Cleared when this object is deleted (a report may delete it).
    std::shared_ptr<bool> aliveFlag() const { return alive_; }

private:
    enum class State { Idle, Resolving, Connecting, Connected, Closed };

    void beginConnect();
    void finishConnect();
    void tryNextAddress();
    void closeDescriptor();
    void notify(int kind, int value);
    void noticeLoss();
    bool reportReadable(int budgetMilliseconds);
    // The connect failed: why, once.
    void connectFailed(int why);

    zk_socket* owner_;
    int fd_ = -1;
    State state_ = State::Idle;
    bool writeBlocked_ = false;
    bool peerClosed_ = false; // recv saw the end or an error; reported after the read
    bool lossReported_ = false;
    std::vector<Address> addresses_;
    std::size_t next_ = 0; // index of the address to try next
    int lastError_ = 0;    // errno of the last address that failed
    std::shared_ptr<bool> alive_;
};

} // namespace zksdk
