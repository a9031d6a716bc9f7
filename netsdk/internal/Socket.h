// One framed connection of the SDK: receive ring, send queue, framing,
// keep-alive and stall timer, optional TLS with mbedTLS against a pinned chain.
// All network access goes through the back-end table (zk_net_config); the
// back end reports readiness through zk_net_notify. Runs on the SDK's thread.
#pragma once

#include "netsdk/internal/Buffers.h"
#include "netsdk/internal/Packet.h"
#include "netsdk/zksdk.h"

#include <cstdint>
#include <memory>
#include <string>

// Completes the opaque C handle.
struct zk_socket {};

namespace zksdk {

class Socket;

constexpr int kReceiveRingSize = 81920;
constexpr int kMaxReadSize = 10240;
constexpr int kMaxSendSize = 10240;
constexpr int kKeepAliveSeconds = 30;
constexpr int kStallSeconds = 10;
constexpr std::uint8_t kMessageKeepAlive = 28;
constexpr std::uint8_t kMessageStartTls = 39;

// Disconnect reasons handed to ConnectionHandlers::disconnected.
constexpr int kDisconnectLost = -1;
constexpr int kDisconnectSendFailed = 9;
constexpr int kDisconnectStalled = 16;

struct ConnectionHandlers {
    // The TCP connect finished (0) or failed (non-zero). Reported once.
    void (*connected)(Socket* socket, void* user, int result);
    // The connection was lost (-1), a send failed (9) or a frame stalled (16). Reported once.
    void (*disconnected)(Socket* socket, void* user, int reason);
    // One complete received message; the reader starts at its type byte.
    void (*message)(void* user, PacketReader& reader);
};

// error: 0 established, 1 handshake failure, 2 certificate verification failure.
using TlsCompletion = void (*)(Socket* socket, void* user, int error);

// Called by the first timer run at or after a deadline (setDeadline). It may
// delete the socket.
using DeadlineHook = void (*)(Socket* socket, void* user);

class Socket : public zk_socket {
public:
    enum TlsState { kTlsPlain = 0, kTlsHandshaking = 1, kTlsEstablished = 2, kTlsFailed = 3 };
    enum TlsError { kTlsErrorHandshake = 1, kTlsErrorVerify = 2 };
    static constexpr int kStartTlsFailed = -1;

    // Asks the back end for its connection object.
    Socket(const zk_net_config& config, const ConnectionHandlers& handlers, void* user);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    static Socket* fromHandle(zk_socket* handle) { return static_cast<Socket*>(handle); }

    // Returns the back end's connect result (0 or -2 under way).
    int connectToHost(const char* host, int port);
    // No proxy support: fails without network activity.
    int connectToHostSocks4a(const char* host, int port, const char* proxyHost, int proxyPort);

    // Queues a whole frame and tries to send. Returns 0, ZK_RC_STRING_TOO_LONG
    // (nothing queued) when the message does not fit one frame, or
    // ZK_RC_CONNECTION_ERROR (nothing queued) once the connection is gone.
    // Failures of the send itself arrive later as a disconnect.
    int Send(PacketWriter& writer);
    int Send(const void* bytes, int count);

    bool wantsToSend() const { return sendQueue_.ContainsData(); }
    std::int64_t getLastSendTime() const { return lastSendTime_; }
    std::int64_t getLastReceiveTime() const { return lastReceiveTime_; }
    int tlsState() const;
    int tlsError() const;
    // After a certificate verification failure: what the check found, in
    // words (the failed checks joined by "; "); empty otherwise.
    const std::string& tlsVerifyProblem() const;
    // Why the connect failed, as its back end knows it: the system's error
    // number of the last address tried, or kConnectNotFound; 0 when unknown.
    void noteConnectFailure(int why) { connectFailure_ = why; }
    int connectFailure() const { return connectFailure_; }
    bool hasConnection() const { return connection_ != nullptr; }
    const std::string& host() const { return host_; }
    void* user() const { return user_; }
    void* connectionForTesting() const { return connection_; }

    // Starts the TLS client handshake against the PEM chain (length counts the
    // terminating NUL). Returns 0 when the handshake finished or goes on,
    // kStartTlsFailed when it could not start; then the completion is not
    // called, the state is 3 and the connection is closed.
    int startTls(TlsCompletion completion, const char* chain, std::size_t length);
    // Gives TLS up before it was established, as when the peer refuses it:
    // state 3 and the connection closed, so nothing more arrives on it; the
    // completion is not called.
    void abandonTls();

    // Brings the timer forward so that hook runs at the first timer run at or
    // after `when` (monotonic seconds), once; 0 cancels. Used by the instance
    // for the time limits of requests that wait on this connection.
    void setDeadline(std::int64_t when, DeadlineHook hook);

    // Back-end notifications (zk_net_notify). readReady spends at most
    // budgetMilliseconds (0: no limit) handing messages over; true when it
    // stopped there with the report unfinished: the next readReady goes on
    // with what was received before reading the connection again.
    bool readReady(int budgetMilliseconds);
    void writeReady();
    void handleTimer();
    void handleConnect(int result);
    void handleDisconnect(int value);

    // Used by the mbedTLS transport callbacks.
    int transportSend(const unsigned char* bytes, std::size_t count);
    int transportRecv(unsigned char* buffer, std::size_t count);

private:
    struct Tls;

    void handleMessages();
    // Goes on with a report that stopped at its time limit.
    void resumeReport();
    bool sliceOver() const;
    // Closes and tells the handler of a loss noted while a report was unfinished.
    void finishDeferredLoss();
    void SendData();
    void sendPlain();
    void sendTls();
    void readPlain();
    // One receive from the back end into the TLS input.
    void receiveTlsInput();
    // Hands every record in the TLS input to mbedTLS and the plaintext to
    // the frames.
    void decryptTlsInput();
    void handshakeStep();
    // Notes why the handshake failed (mbedTLS's return value).
    void noteTlsFailure(int ret);
    void closeConnection();
    void reportLoss(int reason);
    void moveRingToTlsInput();
    // Arms the back end's timer for `seconds`, or sooner when the deadline comes first.
    void armTimer(std::int64_t seconds, std::int64_t now);

    void* connection_ = nullptr;
    zk_net_config config_;
    ConnectionHandlers handlers_;
    std::uint16_t pendingLength_ = 0;
    std::int64_t lastSendTime_;
    std::int64_t lastReceiveTime_;
    std::int64_t headerTime_ = 0;
    WriteBuffer sendQueue_;
    void* user_;
    TlsCompletion tlsCompletion_ = nullptr;
    std::string host_;
    std::unique_ptr<Tls> tls_;
    std::unique_ptr<std::uint8_t[]> ringStorage_;
    std::unique_ptr<RingBuffer> ring_;
    // Bodies too large for the stack while their handler runs; replaced when
    // a handler further up still uses it.
    struct FrameBuffer {
        std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxFrameLength);
    };
    std::shared_ptr<FrameBuffer> largeFrame_;
    bool connectReported_ = false;
    // The connect was reported failed: the socket stays, silent, until the
    // instance replaces it.
    bool connectFailed_ = false;
    int connectFailure_ = 0;
    std::int64_t deadline_ = 0;
    DeadlineHook deadlineHook_ = nullptr;
    bool lossReported_ = false;
    // A report stopped at its time limit (sliceEnd_, monotonic milliseconds;
    // 0 without one) and goes on at the next readReady; received messages
    // wait meanwhile, and a loss noticed then is told after them.
    std::int64_t sliceEnd_ = 0;
    bool paused_ = false;
    bool lossDeferred_ = false;
    int deferredReason_ = 0;
    // Cleared by the destructor, so that code that called out to a handler can
    // tell whether the handler deleted this socket.
    std::shared_ptr<bool> alive_;
};

} // namespace zksdk
