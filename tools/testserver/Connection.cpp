/*
 * Moves bytes between one client socket and two output queues, first in plain and later through
 * mbedTLS. Outgoing frames wait in raw_ or secure_ until flush() writes them; incoming bytes
 * collect in the frame assembler, from which nextMessage() takes them. phase_ decides which path
 * onReadable() and onWritable() follow, and mbedTLS reaches the socket again through
 * transportSend() and transportRecv(). The socket must be non-blocking, because the read and write
 * loops end only when it reports EAGAIN, an interruption, an end or an error. A socket error sets
 * phase_ to Closed together with peerGone_, which skips the linger that close() starts.
 */
#include "tools/testserver/Connection.h"

#include <mbedtls/net_sockets.h>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quelora::testserver {

namespace {

constexpr size_t kReadChunk = 16384;
// 16384 bytes is the most plaintext one TLS record may carry.
constexpr size_t kTlsWriteChunk = 16384;
// After our own close we keep reading for a while, so that unread input
// does not turn the close into a reset that could cost the peer its data.
constexpr std::chrono::seconds kLinger{2};
// Written bytes are dropped from the front of the TLS queue once this many
// have gathered (or the queue is empty), so that a long queue is not moved
// for every write.
constexpr size_t kQueueCompactBytes = 1 << 20;

int sideStall(Side s, const Faults& f)
{
    return s == Side::Universe ? f.stallUniverseAfterFrames : f.stallWorldAfterFrames;
}
int sideClose(Side s, const Faults& f)
{
    return s == Side::Universe ? f.closeUniverseAfterFrames : f.closeWorldAfterFrames;
}

} // namespace

Connection::Connection(int fd, Side side, const Faults& faults)
    : fd_(fd), side_(side), stallAfter_(sideStall(side, faults)), closeAfter_(sideClose(side, faults)),
      oneByte_(faults.oneByteWrites),
      forcedResult_(side == Side::Universe ? faults.forceUniverseResult : faults.forceWorldResult)
{
}

Connection::~Connection()
{
    // The session was built with this connection as its transport, so it goes while the socket is
    // still open.
    tls_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

bool Connection::finished() const
{
    return closed() && (peerGone_ || std::chrono::steady_clock::now() >= lingerEnd_);
}

short Connection::pollEvents() const
{
    // Once the peer is gone nothing is polled for: a socket at its end stays readable and would
    // wake the loop without pause.
    if (closed())
        return peerGone_ ? 0 : POLLIN;
    short events = POLLIN;
    // Frames queued during the handshake do not ask for POLLOUT, as they cannot be written yet and
    // a writable socket would keep waking the loop.
    if (!raw_.empty() || wantWrite_ || (phase_ == Phase::Secure && secureStart_ < secure_.size()))
        events |= POLLOUT;
    return events;
}

void Connection::close()
{
    if (closed())
        return;
    // What is queued goes out first, as far as the socket takes it now.
    flushRaw();
    if (phase_ == Phase::Secure && raw_.empty())
        flushSecure();
    // The flush may have met a dead socket and closed the connection already; then there is nobody
    // to notify and no linger.
    if (closed())
        return;
    if (phase_ == Phase::Secure)
        mbedtls_ssl_close_notify(tls_->get()); // best effort; the socket closes anyway
    phase_ = Phase::Closed;
    lingerEnd_ = std::chrono::steady_clock::now() + kLinger;
    ::shutdown(fd_, SHUT_WR);
}

void Connection::send(const std::string& message)
{
    if (closed() || stalled_ || closeAfterFlush_)
        return;
    // With a limit of 2 the second frame sets the flag below and flush() closes once it is out.
    // This branch serves a limit of 0, where the first frame is discarded and the close needs no
    // frame at all.
    if (closeAfter_ >= 0 && framesSent_ >= closeAfter_) {
        closeAfterFlush_ = true;
        finishIfDrained();
        return;
    }
    // Transaction replies: length, type 17, Int32 id, then the result byte.
    constexpr std::size_t kTypeOffset = 2, kResultOffset = 7;
    std::string frame = message;
    if (forcedResult_ >= 0 && frame.size() > kResultOffset && static_cast<uint8_t>(frame[kTypeOffset]) == 17)
        frame[kResultOffset] = static_cast<char>(forcedResult_);
    // During the handshake frames already go to secure_; stepHandshake() flushes them when the
    // session is up.
    std::string& out = phase_ == Phase::Plain ? raw_ : secure_;
    if (stallAfter_ >= 0 && framesSent_ >= stallAfter_) {
        // The header and part of the body, then silence: the peer sees a
        // frame that never completes.
        const size_t cut = frame.size() <= 3 ? frame.size() - 1 : 2 + (frame.size() - 2) / 2;
        // A frame of 10 bytes is cut to 2 + 8 / 2 = 6, one of 3 bytes to 2. It still counts as
        // sent, so a close limit can be reached by the cut frame.
        out.append(frame, 0, cut);
        stalled_ = true;
    } else {
        out.append(frame);
    }
    ++framesSent_;
    if (closeAfter_ >= 0 && framesSent_ >= closeAfter_)
        closeAfterFlush_ = true;
}

void Connection::sendUncounted(const std::string& bytes)
{
    if (closed())
        return;
    // These bytes go to raw_ in every open phase; transportSend() lets them out ahead of any TLS
    // data.
    raw_.append(bytes);
}

void Connection::startTls(const TlsServerConfig& config)
{
    // Reading may have run past the last plain frame into the ClientHello. Those bytes have left
    // the socket, so poll will not report them; transportRecv() replays them, and the handshake is
    // stepped at once.
    preTls_ = in_.takeRest();
    tls_ = std::make_unique<TlsSession>(config, *this);
    phase_ = Phase::Handshaking;
    // The client speaks first (ClientHello); bytes it already sent are in preTls_.
    if (!preTls_.empty())
        stepHandshake();
}

void Connection::onReadable()
{
    switch (phase_) {
    case Phase::Plain:
        readPlain();
        break;
    case Phase::Handshaking:
        stepHandshake();
        break;
    case Phase::Secure:
        readSecure();
        break;
    case Phase::Closed: {
        char buf[kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0)
                continue;
            // An end or a hard error finishes the linger early; an empty socket only waits for
            // more.
            if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
                peerGone_ = true;
            break;
        }
        break;
    }
    }
}

void Connection::onWritable()
{
    // Cleared first, because the writes below set it again if the socket still blocks.
    wantWrite_ = false;
    if (phase_ == Phase::Handshaking) {
        flushRaw();
        if (raw_.empty())
            stepHandshake();
        return;
    }
    flush();
}

void Connection::readPlain()
{
    char buf[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            in_.append(std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        phase_ = Phase::Closed;
        peerGone_ = true;
        return;
    }
}

void Connection::readSecure()
{
    unsigned char buf[kReadChunk];
    for (;;) {
        // Reads until mbedTLS wants more input: it may hold decrypted bytes that poll on the
        // socket cannot see.
        const int n = mbedtls_ssl_read(tls_->get(), buf, sizeof buf);
        if (n > 0) {
            in_.append(std::string_view(reinterpret_cast<char*>(buf), static_cast<size_t>(n)));
            continue;
        }
        if (n == MBEDTLS_ERR_SSL_WANT_READ)
            return;
        if (n == MBEDTLS_ERR_SSL_WANT_WRITE) {
            wantWrite_ = true;
            return;
        }
        phase_ = Phase::Closed;
        peerGone_ = true;
        return;
    }
}

void Connection::stepHandshake()
{
    const int rc = mbedtls_ssl_handshake(tls_->get());
    if (rc == 0) {
        phase_ = Phase::Secure;
        flush();
        // Data sent right behind the client's last handshake message may already be in memory,
        // with no further poll event to announce it.
        readSecure();
        return;
    }
    if (rc == MBEDTLS_ERR_SSL_WANT_READ)
        return;
    if (rc == MBEDTLS_ERR_SSL_WANT_WRITE) {
        wantWrite_ = true;
        return;
    }
    handshakeFailed_ = true;
    phase_ = Phase::Closed;
    peerGone_ = true;
}

void Connection::flush()
{
    flushRaw();
    if (phase_ == Phase::Secure && raw_.empty())
        flushSecure();
    finishIfDrained();
}

void Connection::flushRaw()
{
    while (!raw_.empty() && !closed()) {
        // Every byte still goes out in one-byte mode, but each takes its own send call.
        const size_t want = oneByte_ ? 1 : raw_.size();
        const ssize_t n = ::send(fd_, raw_.data(), want, MSG_NOSIGNAL);
        if (n > 0) {
            raw_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            wantWrite_ = true;
            return;
        }
        phase_ = Phase::Closed;
        peerGone_ = true;
        return;
    }
}

void Connection::flushSecure()
{
    size_t& done = secureStart_;
    while (done < secure_.size() && phase_ == Phase::Secure) {
        // mbedTLS must be offered the same length again after WANT_WRITE.
        size_t len = interruptedWrite_;
        if (len == 0)
            len = std::min(secure_.size() - done, oneByte_ ? size_t{1} : kTlsWriteChunk);
        // If 7232 bytes block and 5000 more are queued meanwhile, the retry still offers 7232, not
        // 12232.
        interruptedWrite_ = len;
        const int n = mbedtls_ssl_write(tls_->get(), reinterpret_cast<const unsigned char*>(secure_.data() + done),
                                        len);
        if (n > 0) {
            interruptedWrite_ = 0;
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == MBEDTLS_ERR_SSL_WANT_WRITE || n == MBEDTLS_ERR_SSL_WANT_READ) {
            wantWrite_ = true;
            break;
        }
        phase_ = Phase::Closed;
        peerGone_ = true;
        break;
    }
    if (done == secure_.size()) {
        secure_.clear();
        done = 0;
    } else if (done >= kQueueCompactBytes) {
        secure_.erase(0, done);
        done = 0;
    }
}

void Connection::finishIfDrained()
{
    // secure_ counts only once the session is up, so a close asked for during the handshake does
    // not wait for frames held there.
    if (closeAfterFlush_ && !closed() && raw_.empty() && (phase_ != Phase::Secure || secureStart_ == secure_.size()) &&
        interruptedWrite_ == 0)
        close();
}

int Connection::transportSend(const unsigned char* data, size_t n)
{
    // Plain bytes queued before the switch go out first.
    flushRaw();
    // TLS bytes must not overtake the plain ones; mbedTLS keeps its record and tries again later.
    if (!raw_.empty())
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    // mbedTLS accepts a short count and calls again for the rest, so one-byte mode splits even
    // handshake records.
    const size_t want = oneByte_ ? std::min<size_t>(n, 1) : n;
    const ssize_t sent = ::send(fd_, data, want, MSG_NOSIGNAL);
    if (sent >= 0)
        return static_cast<int>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

int Connection::transportRecv(unsigned char* data, size_t n)
{
    if (!preTls_.empty()) {
        // If mbedTLS asks for 5 bytes and 200 are kept, it gets 5 and 195 stay for the next calls.
        const size_t take = std::min(n, preTls_.size());
        preTls_.copy(reinterpret_cast<char*>(data), take);
        preTls_.erase(0, take);
        return static_cast<int>(take);
    }
    const ssize_t got = ::recv(fd_, data, n, 0);
    if (got > 0)
        return static_cast<int>(got);
    // The end of the stream becomes an error code, so the handshake or read in progress closes the
    // connection instead of waiting.
    if (got == 0)
        return MBEDTLS_ERR_NET_CONN_RESET;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_READ;
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

} // namespace quelora::testserver
