// The poll() back end, for tools and tests that drive the SDK with its wait function.
#include "netsdk/internal/SelectWaiter.h"

#include "netsdk/internal/Clock.h"
#include "netsdk/internal/Codes.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace zksdk {

namespace {

// The pointer handed out as void* is a BSDSocket*, and the functions below must cast it back to
// exactly that type. The constructor registers the socket with the waiter.
void* backendCreate(zk_socket* socket, void* context)
{
    return new BSDSocket(socket, static_cast<SelectWaiter*>(context));
}

void backendDestroy(void* connection)
{
    delete static_cast<BSDSocket*>(connection);
}

int backendConnect(void* connection, const char* host, int port)
{
    return static_cast<BSDSocket*>(connection)->connect(host, port);
}

int backendSend(void* connection, const void* bytes, int count)
{
    return static_cast<BSDSocket*>(connection)->send(bytes, count);
}

int backendRecv(void* connection, void* buffer, int capacity)
{
    return static_cast<BSDSocket*>(connection)->recv(buffer, capacity);
}

void backendTimeout(void* connection, int seconds)
{
    static_cast<BSDSocket*>(connection)->setTimeout(seconds);
}

int backendWait(void* context, int milliseconds)
{
    return static_cast<SelectWaiter*>(context)->wait(milliseconds);
}

} // namespace

// The waiter allocated here belongs to the config until destroyNetConfig releases it.
void SelectWaiter::initNetConfig(zk_net_config* config)
{
    config->create = backendCreate;
    config->destroy = backendDestroy;
    config->connect = backendConnect;
    config->send = backendSend;
    config->recv = backendRecv;
    config->timeout = backendTimeout;
    config->wait = backendWait;
    config->context = new SelectWaiter;
}

// Destroy the connections first: ~BSDSocket still calls into the waiter. A second call does
// nothing, as the context is null by then.
void SelectWaiter::destroyNetConfig(zk_net_config* config)
{
    delete static_cast<SelectWaiter*>(config->context);
    config->context = nullptr;
}

void SelectWaiter::add(BSDSocket* socket)
{
    // A new socket may get the address of a deleted one, so the serial number is what tells the
    // two apart.
    socket->setSerial(nextSerial_++);
    sockets_.push_back({socket, socket->serial()});
}

void SelectWaiter::remove(BSDSocket* socket)
{
    std::erase_if(sockets_, [socket](const Entry& e) { return e.socket == socket; });
    dueTimes_.erase(socket->serial());
}

void SelectWaiter::setTimeout(BSDSocket* socket, int seconds)
{
    // One timer per socket: a new time replaces the old. The cast comes before the multiplication,
    // so a large number of seconds does not overflow int.
    dueTimes_[socket->serial()] = monotonicMilliseconds() + static_cast<std::int64_t>(seconds) * 1000;
}

void SelectWaiter::removeTimeout(BSDSocket* socket)
{
    dueTimes_.erase(socket->serial());
}

bool SelectWaiter::hasTimeout(const BSDSocket* socket) const
{
    return dueTimes_.count(socket->serial()) != 0;
}

bool SelectWaiter::stillRegistered(const Entry& entry) const
{
    return std::any_of(sockets_.begin(), sockets_.end(),
                       [&entry](const Entry& e) { return e.serial == entry.serial && e.socket == entry.socket; });
}

// Shortens the wait to the earliest timer. With 250 ms left, a wait of 1000 or of -1 (no limit)
// becomes 250, and 100 stays 100. An overdue timer gives 0, and without timers the value passes
// unchanged.
int SelectWaiter::limitTimeout(int milliseconds) const
{
    if (dueTimes_.empty())
        return milliseconds;
    std::int64_t earliest = dueTimes_.begin()->second;
    for (const auto& [serial, due] : dueTimes_)
        earliest = std::min(earliest, due);
    const std::int64_t left = std::max<std::int64_t>(0, earliest - monotonicMilliseconds());
    return static_cast<int>(std::min<std::int64_t>(milliseconds < 0 ? left : milliseconds, left));
}

int SelectWaiter::wait(int milliseconds)
{
    // Kept between passes (no allocation per pass); a nested pass from a
    // handler gets its own.
    std::vector<pollfd> local;
    std::vector<Entry> localEntries;
    // A nested pass that used the shared vectors would clear them while the outer pass is still
    // looping over them.
    const bool nested = inPass_;
    std::vector<pollfd>& fds = nested ? local : pollFds_;
    std::vector<Entry>& entries = nested ? localEntries : pollEntries_;
    const PassGuard guard(inPass_);
    fds.clear();
    entries.clear();
    for (const Entry& e : sockets_) {
        const short events = static_cast<short>((e.socket->wantsRead() ? POLLIN : 0) |
                                                (e.socket->wantsWrite() ? POLLOUT : 0));
        // A socket without a descriptor is left out of the poll, but its timer still counts.
        if (e.socket->descriptor() < 0)
            continue;
        fds.push_back({e.socket->descriptor(), events, 0});
        // Entries are copies kept in step with fds, so index i means the same socket in both even
        // when a handler changes sockets_.
        entries.push_back(e);
    }
    // Nothing to wait for: a blocking call would only spin.
    if (fds.empty() && dueTimes_.empty())
        return kBackendFailed;
    const int ready = ::poll(fds.data(), fds.size(), limitTimeout(milliseconds));
    if (ready < 0)
        return errno == EINTR ? 0 : kBackendFailed;

    // Readable first, then writable, then errors, then timers; a handler may
    // delete any socket, so each entry is checked before its call.
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // POLLHUP counts as readable so that the receive meets the end of the stream and the loss
        // is reported from there. wantsRead is asked again because a handler earlier in this pass
        // may have changed it.
        if ((fds[i].revents & (POLLIN | POLLHUP)) && stillRegistered(entries[i]) && entries[i].socket->wantsRead())
            entries[i].socket->onReadable();
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if ((fds[i].revents & POLLOUT) && stillRegistered(entries[i]))
            entries[i].socket->onWritable();
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // An error that comes with POLLOUT was already handled by onWritable. After a failed
        // connect that call may have started the next address, and a second look would find no
        // error on the new descriptor and take it for connected.
        if ((fds[i].revents & (POLLERR | POLLNVAL)) && !(fds[i].revents & POLLOUT) && stillRegistered(entries[i]))
            entries[i].socket->onError();
    }
    checkTimeouts();
    return 0;
}

void SelectWaiter::checkTimeouts()
{
    const std::int64_t now = monotonicMilliseconds();
    // Expired timers are gathered and erased before any handler runs. Handlers may set or remove
    // timers, which would upset a loop over dueTimes_, and a timer set again for 0 seconds waits
    // for the next pass instead of looping here.
    std::vector<std::uint64_t> expired;
    for (auto it = dueTimes_.begin(); it != dueTimes_.end();) {
        if (it->second <= now) {
            expired.push_back(it->first);
            it = dueTimes_.erase(it);
        } else {
            ++it;
        }
    }
    for (std::uint64_t serial : expired) {
        // Looked up afresh for each serial, since the handler before may have deleted this socket.
        auto it = std::find_if(sockets_.begin(), sockets_.end(),
                               [serial](const Entry& e) { return e.serial == serial; });
        if (it != sockets_.end())
            it->socket->onTimer();
    }
}

BSDSocket::BSDSocket(zk_socket* owner, SelectWaiter* waiter) : PosixStream(owner), waiter_(waiter)
{
    waiter_->add(this);
}

BSDSocket::~BSDSocket()
{
    // Runs before the base destructor closes the descriptor, so the waiter does not poll a closed
    // one.
    waiter_->remove(this);
}

// A negative value switches the timer off; 0 makes it due at the next check.
void BSDSocket::setTimeout(int seconds)
{
    if (seconds < 0)
        waiter_->removeTimeout(this);
    else
        waiter_->setTimeout(this, seconds);
}

} // namespace zksdk
