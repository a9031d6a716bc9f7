#include "netsdk/internal/Socket.h"

#include "netsdk/internal/Clock.h"
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/SdkLog.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zksdk {

namespace {

// Personalisation of the random generator seed (5 bytes).
constexpr unsigned char kPersonalisation[] = {'q', 'l', 'o', 'r', 'a'};
// A connection whose peer stops reading must not grow the queue without end.
constexpr std::size_t kMaxQueuedBytes = 8u << 20;
// Bytes one readiness report reads at most in plain: a peer that never stops
// sending must not keep the SDK's thread here. Both back ends report
// readiness again while bytes are waiting. (Under TLS each report reads once.)
constexpr int kMaxReadPerReport = 1 << 20;
// Frame bodies up to this size are handed to their handler from the stack.
constexpr int kInlineFrameSize = 1024;
// A handshake the peer leaves unanswered fails after this long, as a blocking
// connect would; otherwise the connect would stay pending for ever.
constexpr int kHandshakeSeconds = 15;

void tlsDebug(void* /*context*/, int /*level*/, const char* file, int line, const char* text)
{
    sdkLog(ZK_LOG_DEBUG, "%s:%04d: %s", file, line, text);
}

int tlsSend(void* context, const unsigned char* bytes, std::size_t count)
{
    return static_cast<Socket*>(context)->transportSend(bytes, count);
}

int tlsRecv(void* context, unsigned char* buffer, std::size_t count)
{
    return static_cast<Socket*>(context)->transportRecv(buffer, count);
}

bool tlsWouldBlock(int result)
{
    return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE ||
           result == MBEDTLS_ERR_SSL_ASYNC_IN_PROGRESS || result == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS;
}

} // namespace

struct Socket::Tls {
    Tls() : input(kMaxReadSize)
    {
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&ca);
    }
    ~Tls()
    {
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_x509_crt_free(&ca);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
    Tls(const Tls&) = delete;
    Tls& operator=(const Tls&) = delete;

    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    int state = kTlsPlain;
    int error = kTlsErrorHandshake;
    std::string verifyProblem;
    std::size_t interruptedWrite = 0;
    std::int64_t handshakeStart = 0; // monotonic seconds
    // Stream bytes on their way to mbedTLS: first what was already in the
    // receive ring when TLS started (it belongs to the handshake), then one
    // receive per readiness report. mbedTLS takes its records from here and
    // never reads the connection itself, so a record costs no system call of
    // its own.
    std::vector<std::uint8_t> input;
    std::size_t inputPos = 0;
    std::size_t inputEnd = 0;
    bool hasInput() const { return inputPos < inputEnd; }
};

Socket::Socket(const zk_net_config& config, const ConnectionHandlers& handlers, void* user)
    : config_(config), handlers_(handlers), lastSendTime_(monotonicSeconds()), lastReceiveTime_(lastSendTime_),
      user_(user), tls_(std::make_unique<Tls>()), ringStorage_(std::make_unique<std::uint8_t[]>(kReceiveRingSize)),
      ring_(std::make_unique<RingBuffer>(ringStorage_.get(), kReceiveRingSize)), alive_(std::make_shared<bool>(true))
{
    connection_ = config_.create ? config_.create(this, config_.context) : nullptr;
}

Socket::~Socket()
{
    *alive_ = false;
    closeConnection();
}

int Socket::tlsState() const
{
    return tls_->state;
}
int Socket::tlsError() const
{
    return tls_->error;
}
const std::string& Socket::tlsVerifyProblem() const
{
    return tls_->verifyProblem;
}

void Socket::noteTlsFailure(int ret)
{
    tls_->error = ret == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED ? kTlsErrorVerify : kTlsErrorHandshake;
    tls_->verifyProblem.clear();
    if (tls_->error != kTlsErrorVerify)
        return;
    constexpr std::size_t kInfoSize = 1024;
    char info[kInfoSize] = {};
    if (mbedtls_x509_crt_verify_info(info, sizeof info, "", mbedtls_ssl_get_verify_result(&tls_->ssl)) < 0)
        return;
    // One line per failed check.
    for (const char* line = info; *line;) {
        const char* end = std::strchr(line, '\n');
        const std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
        if (length > 0) {
            if (!tls_->verifyProblem.empty())
                tls_->verifyProblem += "; ";
            tls_->verifyProblem.append(line, length);
        }
        line += length + (end ? 1 : 0);
    }
}

void Socket::closeConnection()
{
    if (!connection_)
        return;
    void* connection = connection_;
    connection_ = nullptr;
    if (config_.timeout)
        config_.timeout(connection, kTimerOff);
    if (config_.destroy)
        config_.destroy(connection);
}

void Socket::reportLoss(int reason)
{
    if (lossReported_)
        return;
    lossReported_ = true;
    if (paused_) {
        // Messages received before the loss are handed over first, in the
        // reports to come; nothing is sent or timed meanwhile.
        lossDeferred_ = true;
        deferredReason_ = reason;
        if (config_.timeout)
            config_.timeout(connection_, kTimerOff);
        return;
    }
    // The stream cannot be trusted any more (a stalled frame leaves it out of
    // step); closing also stops the keep-alive timer.
    closeConnection();
    if (handlers_.disconnected)
        handlers_.disconnected(this, user_, reason);
}

int Socket::connectToHost(const char* host, int port)
{
    host_ = host ? host : "";
    if (!connection_ || !config_.connect)
        return kBackendFailed;
    return config_.connect(connection_, host_.c_str(), port);
}

int Socket::connectToHostSocks4a(const char* /*host*/, int /*port*/, const char* /*proxyHost*/, int /*proxyPort*/)
{
    return kBackendFailed;
}

int Socket::Send(PacketWriter& writer)
{
    int size = 0;
    const std::uint8_t* frame = writer.getData(&size);
    if (!frame)
        return ZK_RC_STRING_TOO_LONG;
    return Send(frame, size);
}

int Socket::Send(const void* bytes, int count)
{
    // A connection that is gone has been reported once; later sends are
    // dropped, and say so, so that no caller shows them as sent.
    if (!connection_ || lossReported_ || connectFailed_)
        return ZK_RC_CONNECTION_ERROR;
    if (count <= 0)
        return 0;
    sendQueue_.AddData(bytes, count);
    if (sendQueue_.size() > kMaxQueuedBytes) {
        sdkLog(ZK_LOG_ERROR, "netsdk: send queue over %zu bytes, dropping the connection\n", kMaxQueuedBytes);
        reportLoss(kDisconnectSendFailed);
        return ZK_RC_CONNECTION_ERROR;
    }
    SendData();
    return 0;
}

void Socket::SendData()
{
    if (!connection_ || !sendQueue_.ContainsData())
        return;
    lastSendTime_ = monotonicSeconds();
    if (tls_->state == kTlsPlain)
        sendPlain();
    else if (tls_->state == kTlsEstablished)
        sendTls();
    // While handshaking, frames wait for the secured stream; after a failure
    // the connection is gone.
}

void Socket::sendPlain()
{
    std::uint8_t buffer[kMaxSendSize];
    while (connection_) {
        const int count = sendQueue_.GetData(kMaxSendSize, buffer);
        if (count < 1)
            return;
        const int sent = config_.send(connection_, buffer, count);
        if (sent > 0) {
            sendQueue_.ClearData(std::min(sent, count));
            continue;
        }
        if (sent == kBackendPending)
            return;
        reportLoss(kDisconnectSendFailed);
        return;
    }
}

void Socket::sendTls()
{
    std::uint8_t buffer[kMaxSendSize];
    while (connection_) {
        const int count = sendQueue_.GetData(kMaxSendSize, buffer);
        if (count < 1)
            return;
        // mbedTLS must see an interrupted write again with the same length.
        const std::size_t length = tls_->interruptedWrite ? tls_->interruptedWrite : static_cast<std::size_t>(count);
        tls_->interruptedWrite = length;
        const int written = mbedtls_ssl_write(&tls_->ssl, buffer, length);
        if (written > 0) {
            sendQueue_.ClearData(written);
            tls_->interruptedWrite = 0;
            continue;
        }
        if (tlsWouldBlock(written))
            return;
        tls_->interruptedWrite = 0;
        reportLoss(kDisconnectSendFailed);
        return;
    }
}

void Socket::finishDeferredLoss()
{
    lossDeferred_ = false;
    closeConnection();
    if (handlers_.disconnected)
        handlers_.disconnected(this, user_, deferredReason_);
}

bool Socket::sliceOver() const
{
    return sliceEnd_ != 0 && monotonicMilliseconds() >= sliceEnd_;
}

bool Socket::readReady(int budgetMilliseconds)
{
    if (!connection_)
        return false;
    const auto alive = alive_;
    // A handler that runs a nested main loop may report again from inside a
    // report; the outer report keeps its own limit.
    const std::int64_t outerEnd = sliceEnd_;
    sliceEnd_ = budgetMilliseconds > 0 ? monotonicMilliseconds() + budgetMilliseconds : 0;
    if (paused_) {
        resumeReport();
    } else {
        switch (tls_->state) {
        case kTlsPlain:
            readPlain();
            break;
        case kTlsHandshaking:
            receiveTlsInput();
            handshakeStep();
            break;
        case kTlsEstablished:
            receiveTlsInput();
            decryptTlsInput();
            break;
        default:
            break;
        }
    }
    if (!*alive)
        return false;
    sliceEnd_ = outerEnd;
    return paused_;
}

void Socket::resumeReport()
{
    const auto alive = alive_;
    paused_ = false;
    // What was received is handed over before the connection is read again:
    // the frames in the ring, then (under TLS) the records not yet decrypted.
    const int stateBefore = tls_->state;
    handleMessages();
    if (!*alive || paused_)
        return;
    if (connection_ && tls_->state == kTlsEstablished)
        decryptTlsInput();
    else if (connection_ && tls_->state == kTlsHandshaking && stateBefore == kTlsPlain)
        handshakeStep(); // a message of the ring started TLS
    if (!*alive || paused_)
        return;
    if (lossDeferred_) {
        finishDeferredLoss();
        return;
    }
    // The rest of the slice reads on, as a report of its own would.
    if (connection_ && tls_->state == kTlsPlain) {
        readPlain();
    } else if (connection_ && tls_->state == kTlsEstablished) {
        receiveTlsInput();
        decryptTlsInput();
    }
}

void Socket::readPlain()
{
    const auto alive = alive_;
    std::uint8_t buffer[kMaxReadSize];
    // Stop as soon as a message has started TLS: what follows on the stream
    // is handshake data, not frames.
    for (int budget = kMaxReadPerReport; connection_ && tls_->state == kTlsPlain && budget > 0;) {
        const int room = std::min(kMaxReadSize, ring_->freeSpace());
        if (room <= 0)
            return;
        const int count = config_.recv(connection_, buffer, room);
        if (count <= 0)
            return;
        budget -= count;
        ring_->addData(buffer, count);
        handleMessages();
        if (!*alive || paused_)
            return;
        if (sliceOver() && tls_->state == kTlsPlain) {
            paused_ = true; // the connection is read again after a pause
            return;
        }
    }
    if (connection_ && tls_->state == kTlsHandshaking)
        handshakeStep();
}

void Socket::receiveTlsInput()
{
    Tls& tls = *tls_;
    // Whatever mbedTLS left unread (a handshake step that stopped to write)
    // moves to the front.
    if (tls.inputPos > 0) {
        std::memmove(tls.input.data(), tls.input.data() + tls.inputPos, tls.inputEnd - tls.inputPos);
        tls.inputEnd -= tls.inputPos;
        tls.inputPos = 0;
    }
    const std::size_t room = std::min<std::size_t>(tls.input.size() - tls.inputEnd, kMaxReadSize);
    if (!connection_ || room == 0)
        return;
    // A count of 0 or less ends nothing here: the back end reports a lost
    // connection by itself.
    const int received = config_.recv(connection_, tls.input.data() + tls.inputEnd, static_cast<int>(room));
    if (received > 0)
        tls.inputEnd += static_cast<std::size_t>(received);
}

void Socket::decryptTlsInput()
{
    const auto alive = alive_;
    std::uint8_t buffer[kMaxReadSize];
    // Everything received must be taken now: bytes held here or inside
    // mbedTLS would not make the back end report the connection readable
    // again. The ring always has room, since handleMessages leaves at most
    // one incomplete frame in it.
    while (connection_ && tls_->state == kTlsEstablished) {
        const int room = std::min(kMaxReadSize, ring_->freeSpace());
        if (room <= 0)
            return;
        const std::size_t before = tls_->inputPos;
        const int count = mbedtls_ssl_read(&tls_->ssl, buffer, static_cast<std::size_t>(room));
        if (count > 0) {
            ring_->addData(buffer, count);
            handleMessages();
            if (!*alive || paused_)
                return;
            continue;
        }
        // A record that was not application data (it took input) may be
        // followed by more in the input.
        if (count == MBEDTLS_ERR_SSL_WANT_READ && tls_->hasInput() && tls_->inputPos != before)
            continue;
        if (count == 0 || tlsWouldBlock(count))
            return;
        // A broken record or the peer's close: the secured stream is over.
        reportLoss(kDisconnectLost);
        return;
    }
}

void Socket::handleMessages()
{
    lastReceiveTime_ = monotonicSeconds();
    const int stateBefore = tls_->state;
    const auto alive = alive_;
    for (;;) {
        while (pendingLength_ == 0) {
            if (ring_->stored() < 2)
                return;
            std::uint8_t header[2];
            int first = 2;
            ring_->Get_Data(header, &first);
            if (first < 2) {
                int second = 2 - first;
                ring_->Get_Data(header + first, &second);
            }
            pendingLength_ = static_cast<std::uint16_t>((header[0] << 8) | header[1]);
            headerTime_ = lastReceiveTime_;
        }
        if (ring_->stored() < pendingLength_)
            return;
        // The body leaves the ring before its handler runs, so that a handler
        // may start over (a nested main loop reading this socket, or deleting
        // it) without the bytes under its reader changing. Small bodies, the
        // usual case, go on the stack; larger ones into a buffer kept for them.
        std::uint8_t inlineBody[kInlineFrameSize];
        std::shared_ptr<FrameBuffer> held;
        std::uint8_t* body = inlineBody;
        if (pendingLength_ > kInlineFrameSize) {
            if (!largeFrame_ || largeFrame_.use_count() > 1) // in use further up the stack
                largeFrame_ = std::make_shared<FrameBuffer>();
            held = largeFrame_;
            body = held->bytes.get();
        }
        int taken = pendingLength_;
        ring_->Get_Data(body, &taken);
        if (taken < pendingLength_) {
            int rest = pendingLength_ - taken;
            ring_->Get_Data(body + taken, &rest);
        }
        PacketReader reader(body, pendingLength_);
        pendingLength_ = 0;
        if (handlers_.message)
            handlers_.message(user_, reader);
        if (!*alive)
            return;
        if (tls_->state != stateBefore) {
            if (tls_->state == kTlsHandshaking)
                moveRingToTlsInput();
            return;
        }
        if (sliceOver()) {
            paused_ = true;
            return;
        }
    }
}

void Socket::moveRingToTlsInput()
{
    Tls& tls = *tls_;
    const int stored = ring_->stored();
    if (tls.input.size() < static_cast<std::size_t>(stored))
        tls.input.resize(static_cast<std::size_t>(stored));
    int offset = 0;
    while (offset < stored) {
        int count = stored - offset;
        ring_->Get_Data(tls.input.data() + offset, &count);
        if (count <= 0)
            break;
        offset += count;
    }
    tls.inputPos = 0;
    tls.inputEnd = static_cast<std::size_t>(offset);
}

void Socket::writeReady()
{
    if (!connection_ || lossReported_)
        return;
    if (tls_->state == kTlsHandshaking) {
        handshakeStep();
        return;
    }
    SendData();
}

void Socket::setDeadline(std::int64_t when, DeadlineHook hook)
{
    deadline_ = hook ? when : 0;
    deadlineHook_ = when != 0 ? hook : nullptr;
    if (!connection_ || !config_.timeout || lossDeferred_ || connectFailed_)
        return;
    const std::int64_t now = monotonicSeconds();
    if (!connectReported_) {
        // Before the connect the timer serves only the deadline.
        if (deadlineHook_)
            armTimer(kKeepAliveSeconds, now);
        else
            config_.timeout(connection_, kTimerOff);
        return;
    }
    std::int64_t planned = kKeepAliveSeconds - std::max<std::int64_t>(0, now - lastSendTime_);
    if (tls_->state == kTlsHandshaking)
        planned = std::min<std::int64_t>(planned, kHandshakeSeconds - (now - tls_->handshakeStart));
    armTimer(std::max<std::int64_t>(0, planned), now);
}

void Socket::armTimer(std::int64_t seconds, std::int64_t now)
{
    if (deadlineHook_)
        seconds = std::min(seconds, std::max<std::int64_t>(0, deadline_ - now));
    config_.timeout(connection_, static_cast<int>(seconds));
}

void Socket::handleTimer()
{
    if (!connection_ || lossDeferred_ || connectFailed_)
        return;
    const std::int64_t now = monotonicSeconds();
    if (deadlineHook_ && now >= deadline_) {
        const DeadlineHook hook = deadlineHook_;
        deadlineHook_ = nullptr;
        deadline_ = 0;
        const auto alive = alive_;
        hook(this, user_);
        if (!*alive || !connection_)
            return;
    }
    if (pendingLength_ != 0 && now - headerTime_ > kStallSeconds) {
        reportLoss(kDisconnectStalled);
        return;
    }
    std::int64_t handshakeLeft = kKeepAliveSeconds;
    if (tls_->state == kTlsHandshaking) {
        handshakeLeft = kHandshakeSeconds - (now - tls_->handshakeStart);
        if (handshakeLeft <= 0) {
            sdkLog(ZK_LOG_WARNING, "netsdk: TLS handshake with %s timed out\n", host_.c_str());
            tls_->state = kTlsFailed;
            tls_->error = kTlsErrorHandshake;
            // Close before completing: the completion may delete or replace this socket.
            closeConnection();
            if (tlsCompletion_)
                tlsCompletion_(this, user_, tls_->error);
            return;
        }
    }
    const std::int64_t elapsed = std::max<std::int64_t>(0, now - lastSendTime_);
    if (elapsed < kKeepAliveSeconds) {
        armTimer(std::min(kKeepAliveSeconds - elapsed, handshakeLeft), now);
        return;
    }
    const auto alive = alive_;
    PacketWriter keepAlive(5);
    keepAlive.writeUInt8(kMessageKeepAlive);
    keepAlive.writeInt32(kZeroField);
    Send(keepAlive);
    if (*alive && connection_)
        armTimer(std::min<std::int64_t>(kKeepAliveSeconds, handshakeLeft), now);
}

void Socket::handleConnect(int result)
{
    // A back end must report a connect once; a second report is ignored.
    if (connectReported_)
        return;
    connectReported_ = true;
    if (result == 0 && connection_) {
        lastSendTime_ = monotonicSeconds();
        armTimer(kKeepAliveSeconds, lastSendTime_);
    } else if (result != 0) {
        // Nothing was connected: no keep-alive goes out on it, so no send
        // can fail later and report the loss of a connection never made.
        connectFailed_ = true;
        if (connection_ && config_.timeout)
            config_.timeout(connection_, kTimerOff);
    }
    if (handlers_.connected)
        handlers_.connected(this, user_, result);
}

void Socket::handleDisconnect(int /*value*/)
{
    reportLoss(kDisconnectLost);
}

int Socket::startTls(TlsCompletion completion, const char* chain, std::size_t length)
{
    if (tls_->state != kTlsPlain || !connection_)
        return kStartTlsFailed;
    tlsCompletion_ = completion;
    Tls& tls = *tls_;
    auto fail = [this]() {
        abandonTls();
        return kStartTlsFailed;
    };

    int ret = mbedtls_ctr_drbg_seed(&tls.drbg, mbedtls_entropy_func, &tls.entropy, kPersonalisation,
                                    sizeof kPersonalisation);
    if (ret != 0) {
        sdkLog(ZK_LOG_ERROR, "mbedtls init failed: mbedtls_ctr_drbg_seed returned %d\n", ret);
        return fail();
    }
    ret = mbedtls_ssl_config_defaults(&tls.conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                      MBEDTLS_SSL_PRESET_DEFAULT);
    if (ret != 0) {
        sdkLog(ZK_LOG_ERROR, "mbedtls init failed: mbedtls_ssl_config_defaults returned %d\n", ret);
        return fail();
    }
    // The PEM parser needs the terminating NUL inside the length.
    if (!chain || length == 0 || chain[length - 1] != '\0')
        ret = MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    else
        ret = mbedtls_x509_crt_parse(&tls.ca, reinterpret_cast<const unsigned char*>(chain), length);
    if (ret < 0 || tls.ca.version == 0) {
        sdkLog(ZK_LOG_ERROR, "mbedtls init failed: mbedtls_x509_crt_parse returned %d\n", ret);
        return fail();
    }
    // Without a name there is nothing to check the certificate against.
    if (host_.empty()) {
        sdkLog(ZK_LOG_ERROR, "mbedtls init failed: no server name\n");
        return fail();
    }
    mbedtls_ssl_conf_authmode(&tls.conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_min_version(&tls.conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_ca_chain(&tls.conf, &tls.ca, nullptr);
    mbedtls_ssl_conf_rng(&tls.conf, mbedtls_ctr_drbg_random, &tls.drbg);
    mbedtls_ssl_conf_dbg(&tls.conf, tlsDebug, nullptr);

    ret = mbedtls_ssl_setup(&tls.ssl, &tls.conf);
    if (ret != 0) {
        sdkLog(ZK_LOG_ERROR, "mbedtls init failed: mbedtls_ssl_setup returned %d\n\n", ret);
        return fail();
    }
    ret = mbedtls_ssl_set_hostname(&tls.ssl, host_.c_str());
    if (ret != 0) {
        sdkLog(ZK_LOG_ERROR, "mbedtls init failed: mbedtls_ssl_set_hostname returned %d\n", ret);
        return fail();
    }
    mbedtls_ssl_set_bio(&tls.ssl, this, tlsSend, tlsRecv, nullptr);
    tls.state = kTlsHandshaking;

    ret = mbedtls_ssl_handshake(&tls.ssl);
    if (ret == 0) {
        tls.state = kTlsEstablished;
        if (tlsCompletion_)
            tlsCompletion_(this, user_, 0);
        return 0;
    }
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE) {
        tls.handshakeStart = monotonicSeconds();
        if (connection_)
            armTimer(kHandshakeSeconds, tls.handshakeStart);
        return 0;
    }
    sdkLog(ZK_LOG_ERROR, "mbedtls handshake failed: mbedtls_ssl_handshake returned %d (%d)\n", ret, errno);
    // The caller completes with a TLS error; the completion is not called, so
    // the failure is reported once.
    fail();
    noteTlsFailure(ret);
    return kStartTlsFailed;
}

void Socket::abandonTls()
{
    if (tls_->state == kTlsEstablished || tls_->state == kTlsFailed)
        return;
    tls_->state = kTlsFailed;
    tls_->error = kTlsErrorHandshake;
    closeConnection();
}

void Socket::handshakeStep()
{
    const int ret = mbedtls_ssl_handshake(&tls_->ssl);
    if (ret == 0) {
        tls_->state = kTlsEstablished;
        const auto alive = alive_;
        if (tlsCompletion_)
            tlsCompletion_(this, user_, 0);
        if (!*alive)
            return;
        // Frames queued while handshaking, and records that came with the
        // end of the handshake.
        SendData();
        if (*alive && connection_ && (tls_->hasInput() || mbedtls_ssl_check_pending(&tls_->ssl)))
            decryptTlsInput();
        return;
    }
    if (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE)
        return;
    tls_->state = kTlsFailed;
    noteTlsFailure(ret);
    // Close before completing: the completion may delete or replace this socket.
    closeConnection();
    if (tlsCompletion_)
        tlsCompletion_(this, user_, tls_->error);
}

int Socket::transportSend(const unsigned char* bytes, std::size_t count)
{
    if (!connection_)
        return MBEDTLS_ERR_NET_SEND_FAILED;
    const int sent = config_.send(connection_, bytes, static_cast<int>(std::min<std::size_t>(count, kMaxSendSize)));
    if (sent == kBackendPending)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (sent < 0)
        return MBEDTLS_ERR_NET_SEND_FAILED;
    return sent;
}

int Socket::transportRecv(unsigned char* buffer, std::size_t count)
{
    Tls& tls = *tls_;
    if (!tls.hasInput())
        return MBEDTLS_ERR_SSL_WANT_READ; // until the next readiness report
    const std::size_t n = std::min(count, tls.inputEnd - tls.inputPos);
    std::memcpy(buffer, tls.input.data() + tls.inputPos, n);
    tls.inputPos += n;
    return static_cast<int>(n);
}

} // namespace zksdk

extern "C" int zk_net_notify(zk_socket* handle, int kind, int value)
{
    if (!handle)
        return 0;
    zksdk::Socket* socket = zksdk::Socket::fromHandle(handle);
    switch (kind) {
    case ZK_NOTIFY_CONNECT:
        socket->handleConnect(value);
        break;
    case ZK_NOTIFY_LOST:
        socket->handleDisconnect(value);
        break;
    case ZK_NOTIFY_READABLE:
        return socket->readReady(value) ? ZK_NOTIFY_MORE : ZK_NOTIFY_DONE;
    case ZK_NOTIFY_WRITABLE:
        socket->writeReady();
        break;
    case ZK_NOTIFY_TIMER:
        socket->handleTimer();
        break;
    default:
        break;
    }
    return 0;
}
