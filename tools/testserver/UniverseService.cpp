// Universe side of the test server: start TLS, login, world list, enter with
// a session token, user attributes, friends, join and invitation relays.
#include "tools/testserver/ServerImpl.h"

#include <algorithm>
#include <random>

namespace quelora::testserver {

namespace {

// A ticket made at second 0 still opens the world just before second 60 and is turned down from
// then on, since worldLogin asks for a deadline later than now.
constexpr std::chrono::seconds kTicketLifetime{60};
constexpr uint8_t kRefused = 1;
constexpr uint8_t kLoginOk = 0, kLoginInvalid = 1, kLoginMalformed = 9;
// Failed and declined share the value 1, so a receiver has to read a 1 in the light of the request
// its transaction belongs to.
constexpr uint8_t kResultOk = 0, kResultFailed = 1, kResultDeclined = 1, kResultTimedOut = 2, kResultOffline = 3;
// The explicit size is needed because the frame begins with a zero byte, where a plain C string
// would end.
const std::string kStartTlsFrame("\x00\x01\x27", 3);

std::array<char, 32> newToken()
{
    // A fresh random token per enter; the world accepts it once.
    static thread_local std::random_device device;
    std::array<char, 32> token;
    for (char& b : token)
        b = static_cast<char>(device() & 0xFF);
    return token;
}

} // namespace

// Walks the connections and returns the first live, logged-in one of this user, or null. The side
// check matters because world connections carry a userId too; without it a relay could be sent to
// a world connection.
Connection* TestServer::Impl::onlineUser(int32_t userId)
{
    for (auto& other : connections)
        if (other->side() == Side::Universe && other->loggedIn && !other->closed() && other->userId == userId)
            return other.get();
    return nullptr;
}

void TestServer::Impl::onUniverseMessage(Connection& c, const Message& m)
{
    // While the connection is plain, a type 39 message is answered with the same type and then
    // switches it to TLS. Anything else counts as malformed and closes the connection, so no login
    // is read before TLS has begun.
    if (c.phase() == Connection::Phase::Plain) {
        // The only plain message is the request to start TLS.
        if (m.type != 39) {
            updateStats([](ServerStats& s) { ++s.malformed; });
            c.close();
            return;
        }
        c.sendUncounted(kStartTlsFrame);
        const bool foreign = currentFaults().foreignCaUniverse && foreignTls;
        c.startTls(foreign ? *foreignTls : *universeTls);
        return;
    }
    // The reader only views m.body, so the message must outlive the handlers that take r.
    FieldReader r(m.body);
    if (m.type == 28) {
        updateStats([](ServerStats& s) { ++s.keepAlives; });
        c.send(kKeepAliveFrame);
        return;
    }
    // Login has to be dispatched ahead of the loggedIn check below, or no client could ever pass
    // it.
    if (m.type == 1) {
        universeLogin(c, r);
        return;
    }
    if (!c.loggedIn) {
        // Requests before a login: refuse the ones that wait for an answer.
        int32_t first = 0, txn = 0;
        // The transaction number sits at different places: type 3 has another integer before it,
        // the friend, join and invite requests begin with it. If it can't be read there is nothing
        // to answer to, and the request is dropped like the remaining types.
        if (m.type == 2)
            c.send(FrameBuilder(2).u8(kRefused).finish());
        else if (m.type == 3 && r.i32(first) && r.i32(txn))
            c.send(transactionReply(txn, kResultFailed));
        else if ((m.type == 21 || m.type == 22 || m.type == 24 || m.type == 37 || m.type == 42) && r.i32(txn))
            c.send(transactionReply(txn, kResultFailed));
        return;
    }
    switch (m.type) {
    case 2:
        universeEnter(c, r);
        break;
    case 3: {
        // The argument is read just to reach the transaction number behind it.
        int32_t argument = 0, txn = 0;
        if (!r.i32(argument) || !r.i32(txn)) {
            updateStats([](ServerStats& s) { ++s.malformed; });
            break;
        }
        // One frame goes out per world, then the transaction reply, which thus marks the end of
        // the list. The user count is taken afresh from the live world connections, so two users
        // in a world give 2 and an empty world gives 0.
        for (auto& w : worlds) {
            int32_t users = 0;
            for (auto& [conn, world] : connectionWorld)
                if (world == w.get() && conn->loggedIn && !conn->closed())
                    ++users;
            c.send(FrameBuilder(3).u8(w->fixture.state).str(w->fixture.name).i32(users).finish());
        }
        c.send(transactionReply(txn, kResultOk));
        break;
    }
    case 18: {
        int32_t id = 0;
        if (!r.i32(id))
            break;
        const User* u = options.fixture.findUser(id);
        // An unknown id is still answered, with the id echoed and the default values of User in
        // the other fields. The object must live until the send, because shown refers to it.
        const User none{};
        const User& shown = u ? *u : none;
        c.send(FrameBuilder(18)
                   .i32(id)
                   .i32(shown.registrationTime)
                   .i32(shown.onlineTime)
                   .i32(shown.lastLogin)
                   .str(shown.name)
                   .str(shown.email)
                   .finish());
        break;
    }
    case 21:
    case 22:
    case 24:
        universeFriends(c, m.type, r);
        break;
    case 37:
        universeJoin(c, r);
        break;
    case 38:
        universeJoinAnswer(c, r);
        break;
    case 42:
        universeInvite(c, r);
        break;
    case 43:
        universeInviteAnswer(c, r);
        break;
    default:
        break;
    }
}

// Settles a status first, sends the reply, and marks the connection as logged in last. An
// incomplete message outranks wrong credentials, so it gives 9 and not 1. An unknown name and a
// wrong password give the same status.
void TestServer::Impl::universeLogin(Connection& c, FieldReader& r)
{
    uint8_t zero = 0;
    std::string name, password, avatar, application, version;
    const bool complete = r.u8(zero) && r.str(name) && r.str(password) && r.str(avatar) && r.str(application) &&
                          r.str(version);
    const User* user = options.fixture.findUser(name);
    uint8_t status = kLoginOk;
    if (!complete)
        status = kLoginMalformed;
    else if (!user || user->password != password)
        status = kLoginInvalid;
    // A forced status replaces the computed one in either direction; a negative value leaves it
    // alone. Forcing 0 lets a known user in with a wrong password.
    const int forced = currentFaults().loginStatus;
    if (forced >= 0)
        status = static_cast<uint8_t>(forced);

    FrameBuilder reply(1);
    reply.u8(status).i32(status == kLoginOk && user ? user->id : 0);
    if (status == kLoginOk)
        reply.str(options.fixture.defaultWorld);
    c.send(reply.finish());
    // The user is tested again because a forced 0 can meet an unknown name: the client then reads
    // success with id 0, but the connection stays logged out and the login counts as refused.
    if (status != kLoginOk || !user) {
        updateStats([](ServerStats& s) { ++s.refusedLogins; });
        return;
    }
    c.loggedIn = true;
    c.userId = user->id;
    c.userName = user->name;
    updateStats([](ServerStats& s) { ++s.logins; });
    sendExtraFrames(c, currentFaults().extraUniverseFrames);
}

// Hands out a ticket that ties the user to one world. The client carries the token to the world
// connection, where worldLogin looks it up and takes the user's id and name from the ticket, so
// the world side needs no password.
void TestServer::Impl::universeEnter(Connection& c, FieldReader& r)
{
    std::string name;
    WorldState* world = nullptr;
    // There is no early exit, so of two worlds with the same name the later one is taken. An
    // unreadable name leaves world null and is refused below.
    if (r.str(name))
        for (auto& w : worlds)
            if (w->fixture.name == name)
                world = w.get();
    if (!world || currentFaults().refuseEnter) {
        c.send(FrameBuilder(2).u8(kRefused).finish());
        return;
    }
    // Drop tickets nobody used.
    const auto now = Clock::now();
    // Expired tickets are swept here, on the next successful enter, so one may stay in the table
    // past its deadline; worldLogin therefore checks the deadline itself.
    std::erase_if(tickets, [&](const auto& t) { return t.second.expires <= now; });
    const auto token = newToken();
    tickets[token] = EnterTicket{c.userId, c.userName, world->fixture.name, now + kTicketLifetime};
    const char loopback[4] = {127, 0, 0, 1};
    // Token and address go in raw, without a length, because their sizes are fixed at 32 and 4
    // bytes. An advertised port other than 0 takes the place of the port the world really has.
    c.send(FrameBuilder(2)
               .u8(0)
               .raw(std::string_view(token.data(), token.size()))
               .raw(std::string_view(loopback, 4))
               .u16(world->fixture.advertisedPort != 0 ? world->fixture.advertisedPort : world->port)
               .str(world->fixture.host)
               .u8(world->fixture.tls ? 1 : 0)
               .i32(world->fixture.enterValue)
               .finish());
}

// Serves list (21), add (22) and remove (24). A friendship belongs to its owner alone: when A adds
// B, A's list gains B while B's list stays as it was.
void TestServer::Impl::universeFriends(Connection& c, uint8_t type, FieldReader& r)
{
    int32_t txn = 0;
    if (!r.i32(txn)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    if (type == 21) {
        for (const Friendship& f : friends) {
            if (f.ownerId != c.userId)
                continue;
            // A friend whose account isn't in the fixture is still listed, with an empty name.
            const User* u = options.fixture.findUser(f.userId);
            c.send(FrameBuilder(21)
                       .i32(f.friendId)
                       .i32(f.userId)
                       .str(u ? u->name : "")
                       .u8(0)
                       .u8(onlineUser(f.userId) ? 1 : 0)
                       .finish());
        }
        c.send(transactionReply(txn, kResultOk));
    } else if (type == 22) {
        std::string name;
        const User* u = r.str(name) ? options.fixture.findUser(name) : nullptr;
        // Adding fails for an unknown name, for oneself and for someone already on the list, which
        // keeps a pair of owner and friend from being added twice.
        const bool known = u && u->id != c.userId &&
                           std::none_of(friends.begin(), friends.end(), [&](const Friendship& f) {
                               return f.ownerId == c.userId && f.userId == u->id;
                           });
        if (known)
            friends.push_back(Friendship{nextFriendId++, c.userId, u->id});
        c.send(transactionReply(txn, known ? kResultOk : kResultFailed));
    } else {
        int32_t friendId = 0;
        r.i32(friendId);
        const auto before = friends.size();
        // The owner is compared as well, so a client that names another user's friendId removes
        // nothing. The change in size then tells success from failure.
        std::erase_if(friends, [&](const Friendship& f) { return f.friendId == friendId && f.ownerId == c.userId; });
        c.send(
            FrameBuilder(17).i32(txn).u8(friends.size() < before ? kResultOk : kResultFailed).i32(friendId).finish());
    }
}

// Starts a join: the request is parked in joins and passed to the target, whose answer comes back
// through universeJoinAnswer. With relay id 12 and transaction 5, the target sees 12, answers with
// 12, and the requester gets a reply for 5.
void TestServer::Impl::universeJoin(Connection& c, FieldReader& r)
{
    int32_t txn = 0;
    uint32_t target = 0;
    if (!r.i32(txn) || !r.u32(target)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    const int32_t targetId = static_cast<int32_t>(target);
    Connection* other = onlineUser(targetId);
    // Joining oneself is answered like joining someone offline.
    if (!other || other == &c) {
        const User* u = options.fixture.findUser(targetId);
        c.send(FrameBuilder(17).i32(txn).u8(kResultOffline).str(u ? u->name : "").finish());
        return;
    }
    // The target gets a server-made id because transaction numbers are chosen by the clients, and
    // two requesters may pick the same one. Joins and invitations draw from the same counter.
    const int32_t id = nextRelayId++;
    // The entry holds plain pointers to both connections, so universeGone has to clear it before
    // either connection is destroyed.
    joins[id] = PendingRelay{&c, other, txn, Clock::now() + options.joinTimeout};
    other->send(FrameBuilder(37).i32(id).i32(c.userId).str(c.userName).finish());
}

void TestServer::Impl::universeJoinAnswer(Connection& c, FieldReader& r)
{
    int32_t id = 0;
    uint8_t accept = 0;
    if (!r.i32(id) || !r.u8(accept))
        return;
    auto it = joins.find(id);
    // Only the connection that was asked may answer. An answer to an id that is unknown or already
    // settled is ignored.
    if (it == joins.end() || it->second.target != &c)
        return;
    double x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0;
    std::string world;
    // The position counts only as a whole: if the target accepts but a field is missing, the
    // requester gets the offline result instead of a partly filled position.
    const bool position = accept == 1 && r.f64(x) && r.f64(y) && r.f64(z) && r.f32(yaw) && r.f32(pitch) && r.str(world);
    FrameBuilder reply(17);
    reply.i32(it->second.transaction);
    if (position)
        reply.u8(kResultOk).f64(x).f64(y).f64(z).f32(yaw).f32(pitch).str(world);
    else
        reply.u8(accept == 1 ? kResultOffline : kResultDeclined);
    reply.str(c.userName);
    it->second.requester->send(reply.finish());
    joins.erase(it);
}

// Works like universeJoin, but the position travels with the request, since the inviter is the one
// who knows the place. Invitations use the join timeout too.
void TestServer::Impl::universeInvite(Connection& c, FieldReader& r)
{
    int32_t txn = 0, target = 0;
    double x = 0, y = 0, z = 0;
    float yaw = 0, pitch = 0;
    std::string world;
    if (!r.i32(txn) || !r.i32(target) || !r.f64(x) || !r.f64(y) || !r.f64(z) || !r.f32(yaw) || !r.f32(pitch) ||
        !r.str(world)) {
        updateStats([](ServerStats& s) { ++s.malformed; });
        return;
    }
    Connection* other = onlineUser(target);
    if (!other || other == &c) {
        const User* u = options.fixture.findUser(target);
        c.send(FrameBuilder(17).i32(txn).u8(kResultOffline).str(u ? u->name : "").finish());
        return;
    }
    const int32_t id = nextRelayId++;
    invites[id] = PendingRelay{&c, other, txn, Clock::now() + options.joinTimeout};
    other->send(FrameBuilder(42)
                    .i32(id)
                    .i32(c.userId)
                    .f64(x)
                    .f64(y)
                    .f64(z)
                    .f32(yaw)
                    .f32(pitch)
                    .str(world)
                    .str(c.userName)
                    .finish());
}

void TestServer::Impl::universeInviteAnswer(Connection& c, FieldReader& r)
{
    int32_t id = 0;
    uint8_t accept = 0;
    if (!r.i32(id) || !r.u8(accept))
        return;
    auto it = invites.find(id);
    if (it == invites.end() || it->second.target != &c)
        return;
    // The reply carries no position, because the invited side already got it with the invitation.
    it->second.requester->send(FrameBuilder(17)
                                   .i32(it->second.transaction)
                                   .u8(accept == 1 ? kResultOk : kResultDeclined)
                                   .str(c.userName)
                                   .finish());
    invites.erase(it);
}

// Settles the relays that involve a leaving connection, so that no entry keeps a pointer to it.
void TestServer::Impl::universeGone(Connection& c)
{
    for (auto* table : {&joins, &invites}) {
        for (auto it = table->begin(); it != table->end();) {
            PendingRelay& p = it->second;
            // If the requester leaves, nobody waits for the result and the entry is simply
            // dropped; a later answer finds no id.
            if (p.requester == &c) {
                it = table->erase(it);
            } else if (p.target == &c) {
                // The other side left without answering: as if it timed out.
                FrameBuilder f(17);
                f.i32(p.transaction).u8(kResultTimedOut).str(c.userName);
                p.requester->send(f.finish());
                it = table->erase(it);
            } else {
                // Step on only when nothing was erased, as erase already returns the next entry.
                ++it;
            }
        }
    }
}

} // namespace quelora::testserver
