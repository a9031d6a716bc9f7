/*
 * Runs one non-blocking TCP connection for a back end and reports its events to the owning Socket
 * through zk_net_notify. A connect resolves the host, then tries the addresses in turn until one
 * succeeds or none is left; the state moves from Idle through Resolving and Connecting to
 * Connected or Closed. The back end calls onReadable, onWritable, onError and onTimer, and learns
 * through interestChanged when the events it should watch may have changed. A report can end in
 * the deletion of this object, so state is settled before a report and members are left alone
 * after it.
 */
#include "netsdk/internal/PosixStream.h"

#include "netsdk/internal/Codes.h"
#include "netsdk/internal/SdkLog.h"
#include "netsdk/internal/Socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zksdk {

PosixStream::PosixStream(zk_socket* owner) : owner_(owner), alive_(std::make_shared<bool>(true)) {}

PosixStream::~PosixStream()
{
    *alive_ = false;
    // The derived back end has already dropped its watches.
    if (fd_ >= 0)
        ::close(fd_);
}

void PosixStream::notify(int kind, int value)
{
    zk_net_notify(owner_, kind, value);
}

void PosixStream::closeDescriptor()
{
    if (fd_ < 0)
        return;
    // The hook runs while fd_ is still open, so the back end can drop its watches before the
    // number can be reused by another descriptor.
    descriptorClosing();
    ::close(fd_);
    fd_ = -1;
}

int PosixStream::resolve(const char* host, int port, std::vector<Address>& addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host, service.c_str(), &hints, &list);
    if (rc != 0) {
        sdkLog(ZK_LOG_WARNING, "netsdk: cannot resolve %s: %s\n", host, gai_strerror(rc));
        return kBackendFailed;
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        Address address{};
        // An address larger than the storage would overrun it in the copy below, so it is passed
        // over. If none fits, the result is a failure.
        if (a->ai_addrlen > sizeof address.storage)
            continue;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    freeaddrinfo(list);
    return addresses.empty() ? kBackendFailed : 0;
}

// Works once per object, since the state does not return to Idle. A return of 0 means the outcome
// comes as ZK_NOTIFY_CONNECT, possibly before this call returns. A host that cannot be resolved at
// once is told by the return value alone.
int PosixStream::connect(const char* host, int port)
{
    if (state_ != State::Idle || !host || port < 0 || port > kMaxPort)
        return kBackendFailed;
    std::vector<Address> addresses;
    // Set before resolving, because addressesResolved drops an answer that arrives in another
    // state.
    state_ = State::Resolving;
    const int rc = resolve(host, port, addresses);
    if (rc == kResolveLater)
        return 0; // the back end calls addressesResolved later
    if (rc != 0) {
        state_ = State::Closed;
        Socket::fromHandle(owner_)->noteConnectFailure(kConnectNotFound);
        return kBackendFailed;
    }
    addressesResolved(std::move(addresses));
    return 0;
}

void PosixStream::addressesResolved(std::vector<Address> addresses)
{
    if (state_ != State::Resolving)
        return;
    if (addresses.empty()) {
        connectFailed(kConnectNotFound);
        return;
    }
    addresses_ = std::move(addresses);
    next_ = 0;
    state_ = State::Connecting;
    beginConnect();
}

// Starts the next address; moves on when one fails at once. Ends with the
// connect reported exactly once when no address is left.
void PosixStream::beginConnect()
{
    while (next_ < addresses_.size()) {
        // next_ moves on before the attempt, so a later call from tryNextAddress starts with the
        // following address.
        const Address& address = addresses_[next_++];
        closeDescriptor();
        fd_ = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd_ < 0) {
            lastError_ = errno;
            continue;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
            // This empties addresses_, so the reference above is no longer valid afterwards.
            finishConnect();
            return;
        }
        if (errno == EINPROGRESS || errno == EAGAIN) {
            // The attempt continues in the background. When the descriptor turns writable,
            // onWritable reads the outcome.
            interestChanged();
            return;
        }
        lastError_ = errno;
    }
    closeDescriptor();
    addresses_.clear();
    // The reason noted is that of the last failure; earlier ones have been overwritten.
    connectFailed(lastError_ > 0 ? lastError_ : kBackendFailed);
}

void PosixStream::connectFailed(int why)
{
    state_ = State::Closed;
    interestChanged();
    // The report keeps the table's one failure value; the reason goes beside it.
    Socket::fromHandle(owner_)->noteConnectFailure(why);
    notify(ZK_NOTIFY_CONNECT, kBackendFailed);
}

void PosixStream::finishConnect()
{
    addresses_.clear();
    // Connected is set before the report, so the owner can already send from its connect handler.
    state_ = State::Connected;
    interestChanged();
    notify(ZK_NOTIFY_CONNECT, 0);
}

void PosixStream::tryNextAddress()
{
    beginConnect();
}

// Returns the number of bytes taken, which may be fewer than count, kBackendPending when the
// kernel has no room, or kBackendFailed. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of a SIGPIPE that could end the process.
int PosixStream::send(const void* bytes, int count)
{
    if (state_ != State::Connected || fd_ < 0)
        return kBackendFailed;
    const ssize_t sent = ::send(fd_, bytes, static_cast<std::size_t>(count), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!writeBlocked_) {
                writeBlocked_ = true;
                interestChanged();
            }
            return kBackendPending;
        }
        return kBackendFailed;
    }
    // A partial send, say 1000 of 4096 bytes, means the kernel buffer is full. The back end is
    // told only when this flag changes.
    const bool blocked = sent < count;
    if (blocked != writeBlocked_) {
        writeBlocked_ = blocked;
        interestChanged();
    }
    return static_cast<int>(sent);
}

// The capacity must be above 0: a receive of zero bytes also returns 0 and would be taken for the
// end of the stream.
int PosixStream::recv(void* buffer, int capacity)
{
    if (state_ != State::Connected || fd_ < 0)
        return kBackendFailed;
    const ssize_t count = ::recv(fd_, buffer, static_cast<std::size_t>(capacity), 0);
    if (count > 0)
        return static_cast<int>(count);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return kBackendPending;
    // The end of the stream or a receive error: reported as a lost connection
    // once the current read has returned.
    peerClosed_ = true;
    return count == 0 ? 0 : kBackendFailed;
}

void PosixStream::noticeLoss()
{
    if (lossReported_)
        return;
    // Set before the report, so the loss goes out once even if an error event follows the end of
    // the stream.
    lossReported_ = true;
    state_ = State::Closed;
    interestChanged();
    notify(ZK_NOTIFY_LOST, 0);
}

bool PosixStream::onReadable(int budgetMilliseconds)
{
    if (state_ != State::Connected)
        return false;
    return reportReadable(budgetMilliseconds);
}

bool PosixStream::resumeReading(int budgetMilliseconds)
{
    // The connection may be closed by now: what was received before still goes.
    return reportReadable(budgetMilliseconds);
}

bool PosixStream::reportReadable(int budgetMilliseconds)
{
    // This copy of the shared flag outlives the object, so it can still be read if a handler
    // deletes the stream.
    const auto alive = alive_;
    const bool more = zk_net_notify(owner_, ZK_NOTIFY_READABLE, budgetMilliseconds) == ZK_NOTIFY_MORE;
    if (!*alive)
        return false;
    // The socket tells a loss noticed here only after what it still holds.
    if (peerClosed_)
        noticeLoss();
    return *alive && more;
}

void PosixStream::onWritable()
{
    if (state_ == State::Connecting) {
        int error = 0;
        socklen_t length = sizeof error;
        // While connecting, writable only means that the attempt has ended. SO_ERROR tells how: 0
        // is success, anything else sends us to the next address.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0) {
            lastError_ = error;
            tryNextAddress();
            return;
        }
        finishConnect();
        return;
    }
    if (state_ != State::Connected)
        return;
    if (writeBlocked_) {
        // Cleared before the report, so a send from the handler that blocks again sets the flag
        // and asks for the event anew.
        writeBlocked_ = false;
        interestChanged();
    }
    notify(ZK_NOTIFY_WRITABLE, 0);
}

void PosixStream::onError()
{
    if (state_ == State::Connecting) {
        onWritable(); // reads the pending error and moves on
        return;
    }
    if (state_ == State::Connected)
        noticeLoss();
}

void PosixStream::onTimer()
{
    notify(ZK_NOTIFY_TIMER, 0);
}

} // namespace zksdk
