// Inside of TestServer: the loop, the listeners and the protocol state.
// Universe messages are handled in UniverseService.cpp, world messages in
// WorldService.cpp; everything runs on the loop thread except the members
// guarded by statsMutex.
#pragma once

#include "tools/testserver/Connection.h"
#include "tools/testserver/TestServer.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quelora::testserver {

using Clock = std::chrono::steady_clock;
using CellKey = std::pair<int32_t, int32_t>;

struct WorldState {
    WorldFixture fixture; // settings, permissions and terrain as they change
    int listenFd = -1;
    uint16_t port = 0;
    std::map<int32_t, ObjectRecord> objects;
    std::map<CellKey, std::set<int32_t>> cells;
    std::map<CellKey, int32_t> cellRevision;
    int32_t nextObjectId = 1;
    int32_t nextSession = 1;
};

struct EnterTicket {
    int32_t userId = 0;
    std::string userName;
    std::string world;
    Clock::time_point expires;
};

// A join request or invitation waiting for the other user's answer.
struct PendingRelay {
    Connection* requester = nullptr;
    Connection* target = nullptr;
    int32_t transaction = 0;
    Clock::time_point expires;
};

struct TestServer::Impl {
    explicit Impl(ServerOptions o);
    ~Impl();

    // Set-up and loop (TestServer.cpp).
    void bindListeners();
    void run();
    void acceptOn(int listenFd, Side side, WorldState* world);
    void dispatch(Connection& c);
    void dropConnection(Connection& c);
    void expireRelays();
    Faults currentFaults() const;
    // Loop thread: the terrain answers held back go out once their fault
    // is off.
    void releaseTerrainReplies();
    // Whether a terrain answer for the tile waits: held by the faults, or
    // behind an earlier answer for it that waits.
    bool terrainReplyWaits(const Connection& c, const Faults& f, std::pair<int32_t, int32_t> tile) const;
    // Loop thread: the edits editTerrainNode queued.
    void applyTerrainEdits();
    void count(Side side, uint8_t type);
    template <typename F>
    void updateStats(F&& f)
    {
        std::lock_guard lock(statsMutex);
        f(stats);
    }
    void sendExtraFrames(Connection& c, const std::vector<std::string>& extra);

    // Universe (UniverseService.cpp).
    void onUniverseMessage(Connection& c, const Message& m);
    void universeLogin(Connection& c, FieldReader& r);
    void universeEnter(Connection& c, FieldReader& r);
    void universeFriends(Connection& c, uint8_t type, FieldReader& r);
    void universeJoin(Connection& c, FieldReader& r);
    void universeJoinAnswer(Connection& c, FieldReader& r);
    void universeInvite(Connection& c, FieldReader& r);
    void universeInviteAnswer(Connection& c, FieldReader& r);
    Connection* onlineUser(int32_t userId);
    void universeGone(Connection& c);

    // World (WorldService.cpp).
    void onWorldMessage(Connection& c, WorldState& w, const Message& m);
    void worldLogin(Connection& c, WorldState& w, FieldReader& r);
    void worldQueryCell(Connection& c, WorldState& w, FieldReader& r);
    void sendWorldSettings(Connection& c, WorldState& w);
    void worldState(Connection& c, WorldState& w, FieldReader& r);
    void worldObjectWrite(Connection& c, WorldState& w, uint8_t type, FieldReader& r);
    void worldObjectDelete(Connection& c, WorldState& w, FieldReader& r);
    void worldObjectGet(Connection& c, WorldState& w, FieldReader& r);
    void worldPermissions(Connection& c, WorldState& w, uint8_t type, FieldReader& r);
    void worldPermissionSet(Connection& c, WorldState& w, uint8_t type, FieldReader& r);
    void worldSettingSet(Connection& c, WorldState& w, FieldReader& r);
    void worldTerrainQuery(Connection& c, WorldState& w, FieldReader& r);
    void worldTerrainSet(Connection& c, WorldState& w, FieldReader& r);
    // Stores the node with its next revision and tells every other session
    // of the world (all of them without an editor) that it changed.
    void storeTerrainNode(WorldState& w, const TerrainKey& key, TerrainNode node, const Connection* editor);
    void worldRelay(Connection& c, WorldState& w, uint8_t type, FieldReader& r);
    void worldGone(Connection& c, WorldState& w);
    bool hasPermission(const WorldState& w, int32_t userId, const std::string& name) const;
    void storeObject(WorldState& w, ObjectRecord o);
    void eraseObject(WorldState& w, int32_t id);
    void bumpCell(WorldState& w, double x, double z);
    void toOthers(const Connection& c, const WorldState& w, const std::string& frame);
    Connection* sessionConnection(const WorldState& w, int32_t session);
    WorldState* worldOf(const Connection& c);

    // A node edited by another user (editTerrainNode), on its way to the loop.
    struct TerrainEdit {
        std::string world;
        TerrainKey key;
        TerrainNode node;
    };

    ServerOptions options;
    Faults faults;                         // guarded by statsMutex
    std::vector<TerrainEdit> terrainEdits; // guarded by statsMutex
    std::unique_ptr<TlsServerConfig> universeTls, worldTls, foreignTls;
    int universeListen = -1;
    uint16_t universePortNumber = 0;
    std::vector<std::unique_ptr<WorldState>> worlds;
    std::vector<std::unique_ptr<Connection>> connections;
    std::map<Connection*, WorldState*> connectionWorld;
    std::map<std::array<char, 32>, EnterTicket> tickets;
    std::vector<Friendship> friends;
    int32_t nextFriendId = 1;
    int32_t nextRelayId = 1;
    std::map<int32_t, PendingRelay> joins, invites;
    Clock::time_point startTime, lastBusy;

    int wakeRead = -1, wakeWrite = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    mutable std::mutex statsMutex;
    ServerStats stats;
};

// Builders of the messages both services send.
std::string transactionReply(int32_t txn, uint8_t result);
void writeObject(FrameBuilder& f, const ObjectRecord& o, int32_t session);
int32_t cellOf(double v);

} // namespace quelora::testserver
