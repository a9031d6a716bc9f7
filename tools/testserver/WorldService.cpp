// World side of the test server: optional TLS, world login with the enter
// token, settings, permissions, cells, avatars, chat, building, relays and
// terrain.
#include "tools/testserver/ServerImpl.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace quelora::testserver {

namespace {

constexpr uint8_t kOk = 0, kDenied = 1, kNotFound = 2, kMalformed = 4;
// For an object-get, not found is 1, the value that means denied in the other replies.
constexpr uint8_t kGetNotFound = 1;
constexpr std::size_t kMaxPermissionEntries = 255;
// Both frames have length 2: type 39 and a result byte, 0 to go on and 1 to refuse. The size is
// given because the text contains zero bytes.
const std::string kTlsGoAhead("\x00\x02\x27\x00", 4);
const std::string kTlsRefused("\x00\x02\x27\x01", 4);
const char* const kAdmin = "admin";

int32_t now32()
{
    return static_cast<int32_t>(std::time(nullptr));
}

// The fields that object add, change and load share after their leading ones.
bool readPlacement(FieldReader& r, ObjectRecord& o, bool loadLayout)
{
    // The position comes twice, as floats here and as doubles at the end. The floats are read to
    // get past them, and the stored position is taken from the doubles.
    float fx, fy, fz;
    uint16_t length = 0;
    bool ok = r.f32(fx) && r.f32(fy) && r.f32(fz) && r.f32(o.rotationX) && r.f32(o.rotationY) && r.f32(o.rotationZ);
    // The rotation angle follows the other rotations in a load, but comes after the data in an add
    // or change. Reading it at the wrong place would shift every later field.
    if (loadLayout)
        ok = ok && r.f32(o.rotationAngle);
    ok = ok && r.str(o.model) && r.str(o.description) && r.str(o.action) && r.u16(length) && r.bytes(length, o.data);
    if (!loadLayout)
        ok = ok && r.f32(o.rotationAngle);
    return ok && r.f64(o.x) && r.f64(o.y) && r.f64(o.z);
}

// Whether every message that carries this object fits one frame: the
// object-get reply is the longest (type byte and 73 bytes of fixed fields
// besides the three texts and the data, each with its length).
bool fitsObjectMessages(const ObjectRecord& o)
{
    // The sum is 76 with the length bytes of the texts and the data, which leaves 65535 - 76 =
    // 65459 bytes for their contents.
    constexpr std::size_t kGetReplyFixed = 1 + 4 + 1 + 4 + 1 + 7 * 4 + 2 * 4 + 3 + 2 + 3 * 8;
    return kGetReplyFixed + o.model.size() + o.action.size() + o.description.size() + o.data.size() <= kMaxFrameLength;
}

} // namespace

// An admin entry stands for every permission, so callers that ask for "build" or "terrain" need no
// separate admin check.
bool TestServer::Impl::hasPermission(const WorldState& w, int32_t userId, const std::string& name) const
{
    return std::any_of(w.fixture.permissions.begin(), w.fixture.permissions.end(),
                       [&](const auto& p) { return p.first == userId && (p.second == name || p.second == kAdmin); });
}

void TestServer::Impl::bumpCell(WorldState& w, double x, double z)
{
    // A cell starts at revision 1, whether it is first seen here or in worldQueryCell, and the
    // increment follows. The first change therefore gives 2, which differs from the 1 a client may
    // have been told before.
    ++w.cellRevision.emplace(CellKey{cellOf(x), cellOf(z)}, 1).first->second;
}

// Enters the object in both the cell index and the object table and raises the cell's revision.
// Whoever replaces an object must call eraseObject first, or a moved object would stay listed in
// its old cell too.
void TestServer::Impl::storeObject(WorldState& w, ObjectRecord o)
{
    w.cells[{cellOf(o.x), cellOf(o.z)}].insert(o.id);
    bumpCell(w, o.x, o.z);
    // The move comes last because the lines above still read o.
    w.objects[o.id] = std::move(o);
}

void TestServer::Impl::eraseObject(WorldState& w, int32_t id)
{
    auto it = w.objects.find(id);
    if (it == w.objects.end())
        return;
    // The cell is worked out from the stored position, so the object's position must not be
    // altered while it is in the table.
    const CellKey key{cellOf(it->second.x), cellOf(it->second.z)};
    w.cells[key].erase(id);
    bumpCell(w, it->second.x, it->second.z);
    w.objects.erase(it);
}

// Sends to the other logged-in connections of the same world. The sender is left out, since it
// learns the outcome from its own reply or already knows what it did.
void TestServer::Impl::toOthers(const Connection& c, const WorldState& w, const std::string& frame)
{
    for (auto& [conn, world] : connectionWorld)
        if (world == &w && conn != &c && conn->loggedIn && !conn->closed())
            conn->send(frame);
}

// Looks within one world, because session numbers are counted per world and the same number may
// exist in another. Unlike toOthers, it can return the asking connection itself.
Connection* TestServer::Impl::sessionConnection(const WorldState& w, int32_t session)
{
    for (auto& [conn, world] : connectionWorld)
        if (world == &w && conn->loggedIn && !conn->closed() && conn->session == session)
            return conn;
    return nullptr;
}

void TestServer::Impl::onWorldMessage(Connection& c, WorldState& w, const Message& m)
{
    // Worlds without TLS skip this block and run their whole session in the plain phase.
    if (w.fixture.tls && c.phase() == Connection::Phase::Plain) {
        // A TLS world takes nothing but the request to start TLS in plain.
        if (m.type != 39) {
            updateStats([](ServerStats& s) { ++s.malformed; });
            c.close();
            return;
        }
        // One copy of the faults serves the whole exchange, so the checks below agree with each
        // other.
        const Faults f = currentFaults();
        if (f.refuseWorldTls) {
            c.sendUncounted(kTlsRefused);
            c.closeAfterFlush();
            return;
        }
        // The go-ahead belongs to the plain phase and so has to come before startTls. With
        // closeWorldInTls the client is told to go on and then meets a closed connection.
        c.sendUncounted(kTlsGoAhead);
        if (f.closeWorldInTls) {
            c.closeAfterFlush();
            return;
        }
        c.startTls(f.foreignCaWorld && foreignTls ? *foreignTls : *worldTls);
        return;
    }
    FieldReader r(m.body);
    if (m.type == 28) {
        updateStats([](ServerStats& s) { ++s.keepAlives; });
        c.send(kKeepAliveFrame);
        return;
    }
    // Before the login, anything but a login or a keep-alive is dropped without an answer.
    if (!c.loggedIn) {
        if (m.type == 1)
            worldLogin(c, w, r);
        return;
    }
    switch (m.type) {
    case 6:
        worldQueryCell(c, w, r);
        break;
    case 14:
        worldState(c, w, r);
        break;
    case 10:
    case 11:
    case 35:
        worldObjectWrite(c, w, m.type, r);
        break;
    case 12:
        worldObjectDelete(c, w, r);
        break;
    case 29:
        worldObjectGet(c, w, r);
        break;
    case 20:
        worldSettingSet(c, w, r);
        break;
    case 26:
        worldTerrainQuery(c, w, r);
        break;
    case 27:
        worldTerrainSet(c, w, r);
        break;
    case 40:
    case 41:
        worldPermissionSet(c, w, m.type, r);
        break;
    case 45:
    case 46:
    case 47:
        worldPermissions(c, w, m.type, r);
        break;
    case 4:
    case 9:
    case 16:
    case 30:
    case 31:
    case 32:
    case 33:
    case 34:
        worldRelay(c, w, m.type, r);
        break;
    default:
        break;
    }
}

// Exchanges the token from universeEnter for a session in this world. The user's id and name come
// from the ticket; the message itself names no user.
void TestServer::Impl::worldLogin(Connection& c, WorldState& w, FieldReader& r)
{
    std::string token, application, version;
    // The token has a fixed size and no count in front, matching the raw bytes in the enter reply.
    bool valid = r.bytes(32, token) && r.str(application) && r.str(version);
    std::array<char, 32> key{};
    if (valid) {
        std::copy(token.begin(), token.end(), key.begin());
        auto it = tickets.find(key);
        // A ticket for another world is refused but stays in the table, so it can still be used
        // for the right one until it expires.
        valid = it != tickets.end() && it->second.world == w.fixture.name && it->second.expires > Clock::now();
        if (valid) {
            c.userId = it->second.userId;
            c.userName = it->second.userName;
            tickets.erase(it); // a token opens one world session
        }
    }
    // With refuseWorldLogin set, a valid token has already been used up at this point, and the
    // client must enter again to get a new one.
    if (!valid || currentFaults().refuseWorldLogin) {
        c.send(FrameBuilder(1).u8(1).finish());
        c.closeAfterFlush();
        updateStats([](ServerStats& s) { ++s.refusedWorldLogins; });
        return;
    }
    c.loggedIn = true;
    c.session = w.nextSession++;
    c.send(FrameBuilder(1).u8(0).finish());
    updateStats([](ServerStats& s) { ++s.worldLogins; });
    // Extra frames go before the settings, so that a client that has seen 25
    // has seen them too.
    sendExtraFrames(c, currentFaults().extraWorldFrames);
    if (!w.fixture.lateSettings)
        sendWorldSettings(c, w);
}

// Sends one frame of type 20 per setting and then type 25, which closes the list. It runs right
// after the login, or from worldQueryCell in a world with late settings.
void TestServer::Impl::sendWorldSettings(Connection& c, WorldState& w)
{
    // Returning here leaves settingsSent false, so later cell queries call this again and return
    // at the same place.
    if (w.fixture.noSettings)
        return;
    for (const auto& [key, value] : w.fixture.settings)
        c.send(FrameBuilder(20).str(key).str(value).finish());
    c.send(FrameBuilder(25).finish());
    c.settingsSent = true;
    for (const std::string& frame : currentFaults().worldFramesAfterSettings)
        c.send(frame);
}

// The client names the revision it holds. If it differs from the current one, the objects of the
// cell are sent, then the current revision; if it is the same, only the revision is. A cell that
// was never touched has revision 1, so a client that sends 0 gets the full content.
void TestServer::Impl::worldQueryCell(Connection& c, WorldState& w, FieldReader& r)
{
    int32_t x = 0, z = 0, revision = 0;
    if (!r.i32(x) || !r.i32(z) || !r.i32(revision)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    const int32_t current = w.cellRevision.emplace(CellKey{x, z}, 1).first->second;
    bool sentObjects = false;
    if (revision != current) {
        auto cell = w.cells.find({x, z});
        if (cell != w.cells.end()) {
            for (int32_t id : cell->second) {
                FrameBuilder f(7);
                // at() throws if the cell lists an id that isn't in the object table, so the two
                // must change together, as they do in storeObject and eraseObject.
                writeObject(f, w.objects.at(id), 0);
                c.send(f.finish());
                sentObjects = true;
            }
        }
    }
    c.send(FrameBuilder(6).i32(x).i32(z).i32(current).u8(0).finish());
    // Settings held back go behind the first objects (or the first answer,
    // in a world without any).
    if (!c.settingsSent && (sentObjects || w.objects.empty()))
        sendWorldSettings(c, w);
}

// The first report makes the avatar known: the others get its full announcement, and this client
// gets one for each avatar already known. Later reports go out as the shorter type 14.
void TestServer::Impl::worldState(Connection& c, WorldState& w, FieldReader& r)
{
    if (!(r.f32(c.x) && r.f32(c.y) && r.f32(c.z) && r.f32(c.yaw) && r.f32(c.pitch) && r.i32(c.avatarType))) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    // Where a client says its avatar is, as it says it.
    if (options.log)
        std::cerr << "testserver: " << c.userName << " at " << c.x << ' ' << c.y << ' ' << c.z << '\n';
    auto add = [](const Connection& a) {
        return avatarAddFrame({a.session, a.x, a.y, a.z, a.yaw, a.pitch, a.avatarType, a.userName, a.userId});
    };
    // The flag is set before the exchange and decides who is announced. A connection that has
    // logged in but not yet reported a state is not shown to newcomers, and worldGone sends no
    // farewell for it.
    if (!c.avatarKnown) {
        c.avatarKnown = true;
        toOthers(c, w, add(c));
        for (auto& [conn, world] : connectionWorld)
            if (world == &w && conn != &c && conn->avatarKnown && !conn->closed())
                c.send(add(*conn));
        return;
    }
    toOthers(c, w,
             FrameBuilder(14)
                 .i32(c.session)
                 .f32(c.x)
                 .f32(c.y)
                 .f32(c.z)
                 .f32(c.yaw)
                 .f32(c.pitch)
                 .i32(c.avatarType)
                 .str(c.userName)
                 .finish());
}

// Clearing avatarKnown keeps a second call from announcing the departure again.
void TestServer::Impl::worldGone(Connection& c, WorldState& w)
{
    if (c.avatarKnown)
        toOthers(c, w, FrameBuilder(15).i32(c.session).str(c.userName).finish());
    c.avatarKnown = false;
    c.loggedIn = false;
}

// Handles add (10), change (11) and load (35) in one flow: read, check, store, answer the sender,
// tell the others. Nothing in the world is altered until the checks have passed, so a refused
// request leaves it as it was.
void TestServer::Impl::worldObjectWrite(Connection& c, WorldState& w, uint8_t type, FieldReader& r)
{
    int32_t txn = 0;
    if (!r.i32(txn)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    ObjectRecord o;
    bool ok = true;
    if (type == 11)
        ok = r.i32(o.id);
    // A load brings its own time and owner. For the other two the server fills these in further
    // down.
    if (type == 35)
        ok = r.u8(o.type) && r.i32(o.time) && r.i32(o.owner);
    else
        ok = ok && r.u8(o.type);
    ok = ok && readPlacement(r, o, type == 35);
    // Change answers with no further field; add and load with the new id.
    auto reply = [&](uint8_t result, int32_t id) {
        // The reply has to match the request type, because a reader expecting an id after the
        // result would run out of bytes. Refusals of add and load carry id 0.
        FrameBuilder f(17);
        f.i32(txn).u8(result);
        if (type != 11)
            f.i32(id);
        c.send(f.finish());
    };
    // An object too large for the messages that relay it is refused here,
    // before anything would fail to build them.
    if (!ok || !fitsObjectMessages(o)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        reply(kMalformed, 0);
        return;
    }
    const bool admin = hasPermission(w, c.userId, kAdmin);
    // Loading is for administrators, since it can create objects in another user's name and with
    // any time.
    if (type == 35 && !admin) {
        reply(kDenied, 0);
        return;
    }
    // An add or change in an open world needs no permission here; in a restricted one it takes
    // "build" or admin.
    if (type != 35 && w.fixture.restrictedBuild && !hasPermission(w, c.userId, "build")) {
        reply(kDenied, 0);
        return;
    }
    if (type == 11) {
        auto it = w.objects.find(o.id);
        if (it == w.objects.end()) {
            reply(kNotFound, 0);
            return;
        }
        // In a change, the owner or an administrator may go on, even where building is open to
        // everyone.
        if (it->second.owner != c.userId && !admin) {
            reply(kDenied, 0);
            return;
        }
        // The owner is copied before eraseObject, which invalidates the iterator. An administrator
        // who edits someone's object therefore doesn't become its owner.
        o.owner = it->second.owner;
        o.time = now32();
        // Erasing first takes the object out of its old cell. A move from one cell to another
        // raises the revision of both, so clients asking about either cell see a difference.
        eraseObject(w, o.id);
    } else {
        // Add and load get a fresh id from the server; ids are not reused when objects are
        // deleted.
        o.id = w.nextObjectId++;
        if (type == 10) {
            o.owner = c.userId;
            o.time = now32();
        }
    }
    // storeObject takes its own copy, so o can still be used for the reply and the broadcast.
    storeObject(w, o);
    reply(kOk, o.id);
    // A load is announced like an add, with type 7, and a change with type 11. The sender's
    // session goes along so that the others can tell who did it.
    FrameBuilder f(type == 11 ? 11 : 7);
    writeObject(f, o, c.session);
    toOthers(c, w, f.finish());
}

void TestServer::Impl::worldObjectDelete(Connection& c, WorldState& w, FieldReader& r)
{
    int32_t txn = 0, id = 0;
    if (!r.i32(txn) || !r.i32(id)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    auto it = w.objects.find(id);
    if (it == w.objects.end()) {
        c.send(transactionReply(txn, kNotFound));
        return;
    }
    // The owner may delete without any permission, even in a world with restricted building.
    if (it->second.owner != c.userId && !hasPermission(w, c.userId, kAdmin)) {
        c.send(transactionReply(txn, kDenied));
        return;
    }
    eraseObject(w, id);
    c.send(transactionReply(txn, kOk));
    toOthers(c, w, FrameBuilder(12).i32(id).i32(c.session).finish());
}

void TestServer::Impl::worldObjectGet(Connection& c, WorldState& w, FieldReader& r)
{
    int32_t txn = 0, id = 0;
    if (!r.i32(txn) || !r.i32(id)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    auto it = w.objects.find(id);
    if (it == w.objects.end()) {
        c.send(transactionReply(txn, kGetNotFound));
        return;
    }
    const ObjectRecord& o = it->second;
    // The position is sent twice, first rounded to floats and at the end in full precision. A
    // field added here must also be counted in fitsObjectMessages, or finish() could throw for a
    // large object.
    c.send(FrameBuilder(17)
               .i32(txn)
               .u8(kOk)
               .i32(o.id)
               .u8(o.type)
               .f32(static_cast<float>(o.x))
               .f32(static_cast<float>(o.y))
               .f32(static_cast<float>(o.z))
               .f32(o.rotationX)
               .f32(o.rotationY)
               .f32(o.rotationZ)
               .f32(o.rotationAngle)
               .i32(o.owner)
               .i32(o.time)
               .str(o.model)
               .str(o.action)
               .str(o.description)
               .longStr(o.data)
               .f64(o.x)
               .f64(o.y)
               .f64(o.z)
               .finish());
}

// Lists the caller's own permissions (45), those of a given user (46) or those of everyone (47).
// The list goes out first, the transaction reply after it.
void TestServer::Impl::worldPermissions(Connection& c, WorldState& w, uint8_t type, FieldReader& r)
{
    // The caller is the default user and just type 46 reads another, so the check below lets users
    // ask about themselves without being administrators.
    int32_t txn = 0, user = c.userId;
    if (!r.i32(txn) || (type == 46 && !r.i32(user))) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    // Others' permissions are for administrators only.
    if ((type == 47 || user != c.userId) && !hasPermission(w, c.userId, kAdmin)) {
        c.send(transactionReply(txn, kDenied));
        return;
    }
    // At most 255 entries (a UInt8 count), and no more than one frame holds.
    std::vector<std::pair<int32_t, std::string>> entries;
    // Type byte, one integer and the count make 6 bytes; an entry "admin" adds 4 + 1 + 5 = 10.
    std::size_t length = 1 + 4 + 1;
    for (const auto& p : w.fixture.permissions) {
        const std::size_t entryLength = 4 + 1 + std::min<std::size_t>(p.second.size(), 255);
        // Both limits are needed: names of 255 bytes take 260 bytes an entry, so 252 of them fill
        // the frame before the count reaches 255. An entry that doesn't fit is left out, and a
        // shorter one behind it may still get in.
        if ((type == 47 || p.first == user) && entries.size() < kMaxPermissionEntries &&
            length + entryLength <= kMaxFrameLength) {
            entries.push_back(p);
            length += entryLength;
        }
    }
    FrameBuilder f(44);
    f.i32(0).u8(static_cast<uint8_t>(entries.size()));
    for (const auto& [id, name] : entries)
        f.i32(id).str(name);
    c.send(f.finish());
    c.send(transactionReply(txn, kOk));
}

// Grants or withdraws one permission, addressed by user id (40) or by session (41).
void TestServer::Impl::worldPermissionSet(Connection& c, WorldState& w, uint8_t type, FieldReader& r)
{
    int32_t txn = 0, who = 0;
    uint8_t enable = 0;
    std::string name;
    if (!r.i32(txn) || !r.u8(enable) || !r.str(name) || !r.i32(who)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    if (!hasPermission(w, c.userId, kAdmin)) {
        c.send(transactionReply(txn, kDenied));
        return;
    }
    if (type == 41) {
        Connection* target = sessionConnection(w, who);
        if (!target) {
            c.send(transactionReply(txn, kNotFound));
            return;
        }
        // The session is turned into its user, so the permission is kept for the user and outlasts
        // the session.
        who = target->userId;
    } else if (!options.fixture.findUser(who)) {
        c.send(transactionReply(txn, kNotFound));
        return;
    }
    auto& perms = w.fixture.permissions;
    // Removing before adding means that granting twice leaves a single entry, and that withdrawing
    // a permission nobody holds still succeeds.
    std::erase_if(perms, [&](const auto& p) { return p.first == who && p.second == name; });
    if (enable)
        perms.emplace_back(who, name);
    c.send(transactionReply(txn, kOk));
}

void TestServer::Impl::worldSettingSet(Connection& c, WorldState& w, FieldReader& r)
{
    int32_t txn = 0, session = 0;
    std::string name, value;
    if (!r.i32(txn) || !r.i32(session) || !r.str(name) || !r.str(value)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    if (!hasPermission(w, c.userId, kAdmin)) {
        c.send(transactionReply(txn, kDenied));
        return;
    }
    auto& settings = w.fixture.settings;
    // An existing setting is replaced in place, so it keeps its position in the list that
    // sendWorldSettings sends.
    auto it = std::find_if(settings.begin(), settings.end(), [&](const auto& s) { return s.first == name; });
    if (it == settings.end())
        settings.emplace_back(name, value);
    else
        it->second = value;
    c.send(transactionReply(txn, kOk));
    const std::string setting = FrameBuilder(20).str(name).str(value).finish();
    const std::string done = FrameBuilder(25).finish();
    // This loop is used instead of toOthers because the sender must get the new value as well.
    // Type 25 follows the single setting, as it does after the full list.
    for (auto& [conn, world] : connectionWorld)
        if (world == &w && conn->loggedIn && !conn->closed()) {
            conn->send(setting);
            conn->send(done);
        }
}

// Answers for a tile of 4 by 4 nodes. The client sends the 16 revisions it holds, and the nodes
// that differ are returned with their cells.
void TestServer::Impl::worldTerrainQuery(Connection& c, WorldState& w, FieldReader& r)
{
    int32_t txn = 0, tileX = 0, tileZ = 0;
    int32_t known[16] = {};
    bool ok = r.i32(txn) && r.i32(tileX) && r.i32(tileZ);
    for (int i = 0; i < 16 && ok; ++i)
        ok = r.i32(known[i]);
    if (!ok) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    FrameBuilder f(26);
    f.i32(txn).i32(0).i32(tileX).i32(tileZ);
    for (int nz = 0; nz < 4; ++nz) {
        for (int nx = 0; nx < 4; ++nx) {
            auto it = w.fixture.terrain.find({tileX, tileZ, nx, nz});
            // Revisions are ordered row by row: node nx = 1, nz = 2 is compared with known[9]. The
            // -1 stands both for a node that doesn't exist and for one the client already has, and
            // no cells follow it.
            if (it == w.fixture.terrain.end() || it->second.revision == known[nz * 4 + nx]) {
                f.i32(-1);
                continue;
            }
            f.i32(it->second.revision);
            for (int i = 0; i < kTerrainCellsPerNode; ++i)
                f.f32(it->second.height[i]).u16(it->second.flags[i]);
        }
    }
    // The reply is finished before it is held, so it shows the terrain as it was at the time of
    // the query, even if nodes change before it is released.
    if (terrainReplyWaits(c, currentFaults(), {tileX, tileZ})) {
        c.heldTerrainReplies.push_back({{tileX, tileZ}, f.finish()});
        return;
    }
    c.send(f.finish());
}

// Stores a node and tells the clients of the world which one changed, without its content; they
// have to query the tile to get it. With a null editor, everyone is told.
void TestServer::Impl::storeTerrainNode(WorldState& w, const TerrainKey& key, TerrainNode node,
                                        const Connection* editor)
{
    auto it = w.fixture.terrain.find(key);
    // The revision in the passed node is overwritten: a new node gets 1, and replacing revision 4
    // gives 5. This is what lets worldTerrainQuery notice the change.
    node.revision = it == w.fixture.terrain.end() ? 1 : it->second.revision + 1;
    w.fixture.terrain[key] = node;
    const auto& [tileX, tileZ, nodeX, nodeZ] = key;
    const std::string changed =
        FrameBuilder(36).i32(tileX).i32(tileZ).u8(static_cast<uint8_t>(nodeX)).u8(static_cast<uint8_t>(nodeZ)).finish();
    for (auto& [conn, world] : connectionWorld)
        if (world == &w && conn != editor && conn->loggedIn && !conn->closed())
            conn->send(changed);
}

void TestServer::Impl::worldTerrainSet(Connection& c, WorldState& w, FieldReader& r)
{
    int32_t txn = 0, tileX = 0, tileZ = 0, zero = 0;
    uint8_t nodeX = 0, nodeZ = 0;
    TerrainNode node;
    // Kept apart from ok so that a message cut off after its transaction number can still be
    // answered, while one without a number can't.
    const bool haveTxn = r.i32(txn);
    bool ok = haveTxn && r.i32(tileX) && r.i32(tileZ) && r.u8(nodeX) && r.u8(nodeZ) && r.i32(zero);
    // The loop stops at the first missing cell, and since the node is local, a partly read one
    // never reaches the world.
    for (int i = 0; i < kTerrainCellsPerNode && ok; ++i)
        ok = r.f32(node.height[i]) && r.u16(node.flags[i]);
    if (!ok) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        if (haveTxn)
            c.send(transactionReply(txn, kMalformed));
        return;
    }
    // Nodes are numbered 0 to 3 on both axes, the range the query covers; a node stored outside it
    // could not be asked for.
    if (nodeX > 3 || nodeZ > 3) {
        c.send(transactionReply(txn, kNotFound));
        return;
    }
    if (!hasPermission(w, c.userId, "terrain")) {
        c.send(transactionReply(txn, kDenied));
        return;
    }
    c.send(transactionReply(txn, kOk));
    storeTerrainNode(w, {tileX, tileZ, nodeX, nodeZ}, node, &c);
}

// Passes chat, clicks, teleports and links on to other clients. None of these requests has a
// transaction number, so bad or refused ones get no answer. The session sent on is c.session, so a
// client can't pose as another session.
void TestServer::Impl::worldRelay(Connection& c, WorldState& w, uint8_t type, FieldReader& r)
{
    auto malformed = [&] { updateStats([](ServerStats& s) { ++s.malformed; }); };
    switch (type) {
    case 9: {
        std::string text;
        if (!r.str(text))
            return malformed();
        updateStats([&](ServerStats& s) { s.chat.push_back(c.userName + ": " + text); });
        // The sender shows its own line; only the others get it.
        toOthers(c, w, FrameBuilder(9).str(c.userName).str(text).i32(c.session).u8(0).finish());
        break;
    }
    case 4: {
        int32_t session = 0;
        std::string name, text;
        uint8_t effects = 0, red = 0, green = 0, blue = 0;
        if (!(r.i32(session) && r.str(name) && r.str(text) && r.u8(effects) && r.u8(red) && r.u8(green) && r.u8(blue)))
            return malformed();
        // Console lines carry a chosen sender name: administrators only.
        if (!hasPermission(w, c.userId, kAdmin))
            return;
        const std::string frame =
            FrameBuilder(9).str(name).str(text).i32(c.session).u8(1).u8(effects).u8(red).u8(green).u8(blue).finish();
        // Session 0 addresses all others in the world. A session that isn't there makes the line
        // vanish silently.
        if (session == 0)
            toOthers(c, w, frame);
        else if (Connection* target = sessionConnection(w, session))
            target->send(frame);
        break;
    }
    case 16: {
        int32_t object = 0, session = 0;
        float hx, hy, hz;
        if (!(r.i32(object) && r.f32(hx) && r.f32(hy) && r.f32(hz) && r.i32(session)))
            return malformed();
        toOthers(c, w, FrameBuilder(16).i32(c.session).str(c.userName).i32(object).f32(hx).f32(hy).f32(hz).finish());
        break;
    }
    case 30: {
        int32_t clicked = 0;
        float hx, hy, hz;
        if (!(r.i32(clicked) && r.f32(hx) && r.f32(hy) && r.f32(hz)))
            return malformed();
        toOthers(c, w, FrameBuilder(30).i32(c.session).i32(clicked).f32(hx).f32(hy).f32(hz).finish());
        break;
    }
    case 33:
    case 34: {
        uint32_t object = 0, session = 0;
        if (!(r.u32(object) && r.u32(session)))
            return malformed();
        // Both types have the same fields, so the received type is reused for the frame.
        toOthers(c, w, FrameBuilder(type).i32(c.session).i32(static_cast<int32_t>(object)).finish());
        break;
    }
    case 31: {
        int32_t session = 0;
        std::string world;
        float v[5];
        if (!(r.i32(session) && r.str(world) && r.f32(v[0]) && r.f32(v[1]) && r.f32(v[2]) && r.f32(v[3]) &&
              r.f32(v[4])))
            return malformed();
        // Delivered to the avatar being teleported, naming who sent it.
        if (Connection* target = sessionConnection(w, session))
            target->send(
                FrameBuilder(31).i32(c.session).str(world).f32(v[0]).f32(v[1]).f32(v[2]).f32(v[3]).f32(v[4]).finish());
        break;
    }
    case 32: {
        int32_t session = 0;
        uint8_t target = 0;
        std::string url;
        if (!(r.i32(session) && r.u8(target) && r.longStr(url)))
            return malformed();
        // The fields take as many bytes as they did on the way in, so whatever fitted the received
        // frame fits this one too.
        const std::string frame = FrameBuilder(32).i32(c.session).u8(target).longStr(url).finish();
        if (session == 0)
            toOthers(c, w, frame);
        else if (Connection* to = sessionConnection(w, session))
            to->send(frame);
        break;
    }
    default:
        break;
    }
}

} // namespace quelora::testserver
