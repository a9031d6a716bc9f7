/*
 * Relays TCP connections between loopback clients and one upstream port, giving a hook each chunk
 * before it goes on. The constructor opens the listener and a wake pipe, and start() stores the
 * port and the hooks before it launches the thread. From then on run() polls the sockets, pump()
 * reads chunks into a pair's two pending strings and flush() writes those out. The pairs belong to
 * the relay thread until the destructor has joined it.
 */
#include "tests/support/netsdk/MitmRelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zksdk::testing {

namespace {

// Upper bound on one poll, so the loop looks at stopping_ again after about 20 ms even on quiet
// sockets.
constexpr int kTickMilliseconds = 20;
constexpr std::size_t kReadChunk = 16384;

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Leaves -1 behind, so closing twice does nothing and cannot hit a descriptor number that was
// reused meanwhile.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// One relayed client: its socket, the upstream socket and what waits to be
// written to each.
struct MitmRelay::Pair {
    ~Pair()
    {
        closeFd(client);
        closeFd(server);
    }
    int client = -1;
    int server = -1;
    // Bytes stay here until the socket takes them; while the string is not empty, run() also polls
    // that side for POLLOUT.
    std::string toClient;
    std::string toServer;
    // Only a mark: run() erases the pair after its loop, so indices and references stay valid
    // while it walks the pairs.
    bool failed = false;
};

MitmRelay::MitmRelay()
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int wake[2] = {-1, -1};
    // Binding port 0 lets the kernel choose, and getsockname then writes the chosen port into
    // address. The pipe comes last, so on failure only the listener needs closing; the destructor
    // does not run when a constructor throws.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        closeFd(listener_);
        throw std::runtime_error("relay: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
}

MitmRelay::~MitmRelay()
{
    // Set before the wake byte is written, so that the thread finds the flag when poll returns.
    stopping_ = true;
    if (wakeWrite_ >= 0) {
        const char b = 1;
        [[maybe_unused]] const auto n = ::write(wakeWrite_, &b, 1);
    }
    if (thread_.joinable())
        thread_.join();
    // Must follow the join, since the thread uses the pairs without a lock.
    pairs_.clear();
    closeFd(listener_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

// Call it once: assigning to a std::thread that is still joinable ends the program. Clients that
// connect earlier wait in the listen backlog.
void MitmRelay::start(std::uint16_t upstreamPort, Hook fromClient, Hook fromServer)
{
    upstream_ = upstreamPort;
    fromClient_ = std::move(fromClient);
    fromServer_ = std::move(fromServer);
    thread_ = std::thread([this] { run(); });
}

void MitmRelay::acceptClient()
{
    // Empties the backlog; the non-blocking listener ends the loop by failing once nobody waits.
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        auto pair = std::make_unique<Pair>();
        pair->client = client;
        // A blocking connect is quick on loopback; the socket turns non-blocking after it.
        pair->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(upstream_);
        if (pair->server < 0 ||
            ::connect(pair->server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            continue; // the pair closes both
        ::fcntl(pair->server, F_SETFL, ::fcntl(pair->server, F_GETFL) | O_NONBLOCK);
        const int one = 1;
        ::setsockopt(pair->server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(pair->client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counts a client only after its upstream connection succeeded.
        ++accepted_;
        pairs_.push_back(std::move(pair));
    }
}

// Sends until nothing is left or the socket is full. If 4 of 10 bytes are taken, the other 6 stay
// at the front for the next call. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of SIGPIPE.
void MitmRelay::flush(int fd, std::string& pending, bool& failed)
{
    while (!pending.empty()) {
        const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n > 0) {
            pending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        failed = true;
        return;
    }
}

void MitmRelay::pump(Pair& pair, bool fromClient)
{
    const int fd = fromClient ? pair.client : pair.server;
    const Hook& hook = fromClient ? fromClient_ : fromServer_;
    std::string& onward = fromClient ? pair.toServer : pair.toClient;
    std::string& back = fromClient ? pair.toClient : pair.toServer;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            const std::string chunk(buffer, static_cast<std::size_t>(n));
            // The hook's result travels on while its answer lands in back; run() flushes both
            // strings in the same pass.
            onward += hook ? hook(chunk, back) : chunk;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        pair.failed = true; // either side gone: the relayed connection ends
        return;
    }
}

void MitmRelay::run()
{
    std::vector<pollfd> fds;
    while (!stopping_.load()) {
        fds.clear();
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        for (const auto& pair : pairs_) {
            fds.push_back({pair->client, static_cast<short>(POLLIN | (pair->toClient.empty() ? 0 : POLLOUT)), 0});
            fds.push_back({pair->server, static_cast<short>(POLLIN | (pair->toServer.empty() ? 0 : POLLOUT)), 0});
        }
        ::poll(fds.data(), fds.size(), kTickMilliseconds);
        if (fds[1].revents & POLLIN)
            acceptClient();
        // Pair i has entries 2 + 2i and 3 + 2i. acceptClient() may just have added pairs that were
        // not polled: with 4 entries, pair 1 would need index 5, so it waits for the next round.
        for (std::size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
            Pair& pair = *pairs_[i];
            if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                pump(pair, true);
            if (fds[3 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                pump(pair, false);
            // Runs for a failed pair too, which gives bytes read just before the end one attempt
            // to leave.
            flush(pair.client, pair.toClient, pair.failed);
            flush(pair.server, pair.toServer, pair.failed);
        }
        std::erase_if(pairs_, [](const std::unique_ptr<Pair>& p) { return p->failed; });
    }
}

} // namespace zksdk::testing
