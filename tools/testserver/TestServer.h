// A universe and world server of our own for tests and for trying the client
// without a real universe. It speaks the client's protocol on loopback only,
// runs its own poll() loop on one thread and stops by itself when idle or
// when its lifetime is over.
#pragma once

#include "tools/testserver/Fixture.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quelora::testserver {

// A certificate chain and private key in PEM text.
struct TlsIdentity {
    std::string certPem;
    std::string keyPem;
};

// Fault switches. Each one changes the server's behaviour for connections
// opened after it is set.
struct Faults {
    int loginStatus = -1;          // >= 0: every universe login gets this status byte
    bool refuseEnter = false;      // enter reply with its refused byte set
    bool refuseWorldTls = false;   // world answers 39 with refused byte 1
    bool closeWorldInTls = false;  // world answers 39 with its go-ahead, then closes in place of the handshake
    bool refuseWorldLogin = false; // world login reply 1
    bool sendTruncated = false; // after each login reply (world: before the settings): short forms of several messages
    bool sendUnknown = false;   // after each login reply: unknown types and an empty frame
    std::vector<std::string> extraUniverseFrames; // raw frames sent after the universe login reply
    std::vector<std::string> extraWorldFrames;    // raw frames sent after the world login reply, before the settings
    std::vector<std::string> worldFramesAfterSettings; // raw frames sent after the world's settings (a crowd present)
    int stallUniverseAfterFrames = -1;                 // >= 0: after N frames, send half a frame and go silent
    int stallWorldAfterFrames = -1;
    int closeUniverseAfterFrames = -1; // >= 0: close the connection after N frames
    int closeWorldAfterFrames = -1;
    bool oneByteWrites = false;   // every byte its own write (and its own TLS record)
    int forceUniverseResult = -1; // >= 0: the result byte of every transaction reply (17)
    int forceWorldResult = -1;
    bool foreignCaUniverse = false; // present a certificate from another CA
    bool foreignCaWorld = false;
    // Terrain answers wait while set (on every connection, open or not) and
    // go out in order on the loop's next pass once it is cleared.
    bool holdTerrainReplies = false;
    // The answers for these tiles (tile x, tile z) wait the same way while
    // the tile is listed; other tiles are answered meanwhile.
    std::set<std::pair<int32_t, int32_t>> holdTerrainTiles;
};

struct ServerOptions {
    Fixture fixture;
    TlsIdentity universeIdentity;
    TlsIdentity worldIdentity;   // empty: the universe identity
    TlsIdentity foreignIdentity; // signed by a CA the client does not pin
    Faults faults;
    uint16_t universePort = 0; // 0: ephemeral
    // Zero: no limit.
    std::chrono::milliseconds idleTimeout{60000};  // stop after this long without a connection
    std::chrono::milliseconds maxLifetime{300000}; // stop after this long in any case
    // What the idle and lifetime rules read as the time; empty for the
    // steady clock. A test that must be connected before either rule fires
    // holds the time still meanwhile.
    std::function<std::chrono::steady_clock::time_point()> lifeClock;
    std::chrono::milliseconds joinTimeout{30000}; // unanswered join or invitation: result 2
    bool log = false;                             // one line per connection event on standard error
};

// Counters a test may watch; copied out under the server's lock.
struct ServerStats {
    bool running = false;
    int universeConnections = 0;
    int worldConnections = 0;
    int openConnections = 0;
    int logins = 0;
    int refusedLogins = 0;
    int worldLogins = 0;
    int refusedWorldLogins = 0;
    int handshakeFailures = 0;
    int keepAlives = 0;
    int malformed = 0;                   // client messages too short for their type
    std::map<int, int> universeReceived; // per message type
    std::map<int, int> worldReceived;
    std::vector<std::string> chat; // "name: text" as relayed
};

class TestServer {
public:
    explicit TestServer(ServerOptions options);
    ~TestServer(); // stops the loop and joins its thread
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds the universe and world listeners on 127.0.0.1 and starts the
    // loop thread. Throws std::runtime_error when a listener or the TLS set-up
    // fails.
    void start();
    // Ends the loop and waits for it.
    void stop();
    // Asks the loop to end and returns at once; any thread may ask.
    void requestStop();
    // Blocks until the loop has ended (stop(), idle timeout or lifetime).
    void join();

    uint16_t universePort() const;
    uint16_t worldPort(const std::string& world) const; // 0 for an unknown world

    void setFaults(const Faults& faults);
    // Another user's edit of a terrain node of the world, as when a user
    // with the right sends one: stored with its next revision, and every
    // session in the world told that the node changed. Goes out on the
    // loop's next pass; an unknown world or a node outside 0..3 is ignored.
    void editTerrainNode(const std::string& world, int32_t tileX, int32_t tileZ, int nodeX, int nodeZ,
                         const TerrainNode& node);
    ServerStats stats() const;
    // Polls stats() until the predicate holds or the time is up.
    bool waitFor(const std::function<bool(const ServerStats&)>& predicate, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::string readTextFile(const std::string& path);

} // namespace quelora::testserver
