// One accepted client connection of the test server: its socket, the
// optional TLS session, frame assembly and the output queue with the fault
// switches that act on the byte stream.
#pragma once

#include "tools/testserver/ServerTls.h"
#include "tools/testserver/Wire.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelora::testserver {

enum class Side { Universe, World };

class Connection : public TlsTransport {
public:
    enum class Phase { Plain, Handshaking, Secure, Closed };

    Connection(int fd, Side side, const Faults& faults);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    Side side() const { return side_; }
    Phase phase() const { return phase_; }
    bool closed() const { return phase_ == Phase::Closed; }
    // Closed and done lingering: the socket may be destroyed.
    bool finished() const;
    short pollEvents() const;

    // Reads what the socket holds; returns false when the peer is gone.
    void onReadable();
    void onWritable();
    std::optional<Message> nextMessage() { return closed() ? std::nullopt : in_.next(); }

    // Queues one frame, subject to the stall and close-after-N switches.
    // Nothing is written before the next flush().
    void send(const std::string& frame);
    // Queues bytes outside the frame count (the plain TLS go-ahead).
    void sendUncounted(const std::string& bytes);
    // Writes what is queued as far as the socket takes it. The server's loop
    // calls it once per pass, so that the frames of one pass go out in as few
    // TLS records and writes as the socket allows.
    void flush();
    // Switches to TLS after the plain go-ahead has been queued.
    void startTls(const TlsServerConfig& config);
    // Closes once everything queued has been written.
    void closeAfterFlush()
    {
        closeAfterFlush_ = true;
        finishIfDrained();
    }
    void close();

    bool handshakeFailed() const { return handshakeFailed_; }
    bool handshakeDone() const { return phase_ == Phase::Secure; }

    int transportSend(const unsigned char* data, size_t n) override;
    int transportRecv(unsigned char* data, size_t n) override;

    // Session data kept by the protocol handlers.
    bool dropped = false; // the services have been told it is gone
    bool loggedIn = false;
    int32_t userId = 0;
    std::string userName;
    std::string worldName; // world connections: the world entered
    int32_t session = 0;   // world connections: the avatar session
    bool avatarKnown = false;
    bool settingsSent = false; // world connections: the settings and their end (25)
    // World connections: terrain answers held back (Faults::holdTerrainReplies
    // and holdTerrainTiles), in the order they were asked for.
    struct HeldTerrainReply {
        std::pair<int32_t, int32_t> tile;
        std::string frame;
    };
    std::vector<HeldTerrainReply> heldTerrainReplies;
    float x = 0, y = 0, z = 0, yaw = 0, pitch = 0;
    int32_t avatarType = 0;

private:
    void readPlain();
    void readSecure();
    void stepHandshake();
    void flushRaw();
    void flushSecure();
    void finishIfDrained();

    int fd_;
    Side side_;
    int stallAfter_;
    int closeAfter_;
    bool oneByte_;
    int forcedResult_;
    Phase phase_ = Phase::Plain;
    FrameAssembler in_;
    std::string raw_;        // bytes for the socket itself
    std::string secure_;     // bytes for the TLS session, from secureStart_ on
    size_t secureStart_ = 0; // written already; dropped from secure_ now and then
    std::string preTls_;     // bytes read in plain that belong to the handshake
    size_t interruptedWrite_ = 0;
    bool wantWrite_ = false;
    int framesSent_ = 0;
    bool stalled_ = false;
    bool closeAfterFlush_ = false;
    bool handshakeFailed_ = false;
    bool peerGone_ = false;
    std::chrono::steady_clock::time_point lingerEnd_{};
    std::unique_ptr<TlsSession> tls_;
};

} // namespace quelora::testserver
