/*
 * Sets up the server, runs its loop and offers the calls a test makes from other threads. start()
 * binds the listeners and the wake pipe before it makes the loop thread, so the ports are known
 * when it returns. A pass of run() polls, accepts, hands messages to the universe or world
 * handlers, does timed and queued work, flushes, and then removes finished connections. Other
 * threads reach the loop through the stopping flag and through faults, terrain edits and stats,
 * which share statsMutex; a byte in the pipe ends a wait in poll early.
 */
#include "tools/testserver/ServerImpl.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quelora::testserver {

namespace {

// Longest wait in poll, and so about how late a quiet loop notices an expired relay, cleared
// faults or the idle limit.
constexpr int kLoopTickMs = 50;
constexpr int kListenBacklog = 16;
// Counts universe and world connections together, since both live in one list.
constexpr std::size_t kMaxConnections = 256;

void setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Listens on 127.0.0.1 only: this server never serves another machine.
int listenLoopback(uint16_t port, uint16_t& bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0) {
        // close() may change errno, so the cause is saved first.
        const int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("listen on 127.0.0.1: ") + std::strerror(err));
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks a free port, and the socket has to be asked which one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    bound = ntohs(addr.sin_port);
    // acceptOn() accepts until a call fails; on a blocking listener that last call would hang the
    // loop.
    setNonBlocking(fd);
    return fd;
}

} // namespace

int32_t cellOf(double v)
{
    // Rounds down and not toward zero, so cells stay one unit wide across the origin: 0.5 gives 0
    // and -0.5 gives -1, where the bare cast would give 0 for both.
    return static_cast<int32_t>(std::floor(v));
}

std::string transactionReply(int32_t txn, uint8_t result)
{
    return FrameBuilder(17).i32(txn).u8(result).finish();
}

// The order of the calls is the order on the wire. The position goes out twice: as floats in the
// middle and in full as doubles at the end, because a float cannot hold 16777217, for example, and
// would send 16777216.
void writeObject(FrameBuilder& f, const ObjectRecord& o, int32_t session)
{
    f.i32(o.id)
        .str(o.model)
        .str(o.action)
        .str(o.description)
        .f32(static_cast<float>(o.x))
        .f32(static_cast<float>(o.y))
        .f32(static_cast<float>(o.z))
        .f32(o.rotationX)
        .f32(o.rotationY)
        .f32(o.rotationZ)
        .i32(o.owner)
        .i32(o.time)
        .u8(o.type)
        .longStr(o.data)
        .f32(o.rotationAngle)
        .i32(session)
        .f64(o.x)
        .f64(o.y)
        .f64(o.z);
}

std::string readTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TestServer::Impl::Impl(ServerOptions o) : options(std::move(o)), faults(options.faults)
{
    universeTls = std::make_unique<TlsServerConfig>(options.universeIdentity);
    worldTls = std::make_unique<TlsServerConfig>(options.worldIdentity.certPem.empty() ? options.universeIdentity
                                                                                       : options.worldIdentity);
    if (!options.foreignIdentity.certPem.empty())
        foreignTls = std::make_unique<TlsServerConfig>(options.foreignIdentity);
    friends = options.fixture.friends;
    // Ids handed out later must not meet those of the fixture: friends 3 and 8 make the next one
    // 9.
    for (const Friendship& f : friends)
        nextFriendId = std::max(nextFriendId, f.friendId + 1);
    for (const WorldFixture& wf : options.fixture.worlds) {
        auto w = std::make_unique<WorldState>();
        w->fixture = wf;
        w->fixture.objects.clear();
        for (const ObjectRecord& obj : wf.objects) {
            w->nextObjectId = std::max(w->nextObjectId, obj.id + 1);
            storeObject(*w, obj);
        }
        // Loading the fixture does not count as a change: each world starts without cell
        // revisions, whatever storing its objects did.
        w->cellRevision.clear();
        worlds.push_back(std::move(w));
    }
}

// The loop thread has ended by now, since ~TestServer() calls stop() first. The checks for -1
// cover a start() that failed part way or was never called.
TestServer::Impl::~Impl()
{
    connections.clear();
    for (auto& w : worlds)
        if (w->listenFd >= 0)
            ::close(w->listenFd);
    if (universeListen >= 0)
        ::close(universeListen);
    if (wakeRead >= 0)
        ::close(wakeRead);
    if (wakeWrite >= 0)
        ::close(wakeWrite);
}

void TestServer::Impl::bindListeners()
{
    universeListen = listenLoopback(options.universePort, universePortNumber);
    for (auto& w : worlds)
        w->listenFd = listenLoopback(0, w->port);
    // Both ends are non-blocking: the loop can read until the pipe is empty, and a writer does not
    // hang on a full one, where the bytes already waiting wake the loop anyway.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("pipe");
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];
}

// Returns a copy, so the lock is not held while the caller acts on it.
Faults TestServer::Impl::currentFaults() const
{
    std::lock_guard lock(statsMutex);
    return faults;
}

void TestServer::Impl::count(Side side, uint8_t type)
{
    updateStats([&](ServerStats& s) { ++(side == Side::Universe ? s.universeReceived : s.worldReceived)[type]; });
}

void TestServer::Impl::acceptOn(int listenFd, Side side, WorldState* world)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Over the limit the socket is still accepted and then closed. Left in the queue, it would
        // make each poll return at once.
        if (connections.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The connection is given the faults of this moment.
        auto c = std::make_unique<Connection>(fd, side, currentFaults());
        if (world) {
            c->worldName = world->fixture.name;
            connectionWorld[c.get()] = world;
        }
        if (options.log)
            std::cerr << "testserver: " << (side == Side::Universe ? "universe" : "world") << " connection\n";
        updateStats([&](ServerStats& s) { ++(side == Side::Universe ? s.universeConnections : s.worldConnections); });
        connections.push_back(std::move(c));
    }
}

WorldState* TestServer::Impl::worldOf(const Connection& c)
{
    auto it = connectionWorld.find(const_cast<Connection*>(&c));
    return it == connectionWorld.end() ? nullptr : it->second;
}

void TestServer::Impl::dispatch(Connection& c)
{
    while (auto m = c.nextMessage()) {
        count(c.side(), m->type);
        if (c.side() == Side::Universe)
            onUniverseMessage(c, *m);
        else if (WorldState* w = worldOf(c))
            onWorldMessage(c, *w, *m);
        // A handler may have closed the connection or begun the TLS handshake, and then what
        // follows is not a plain message to be taken here.
        if (c.closed() || c.phase() == Connection::Phase::Handshaking)
            break;
    }
}

// run() calls this once per connection and then sets dropped. The world entry is erased last,
// because worldOf() needs it to find whom to tell.
void TestServer::Impl::dropConnection(Connection& c)
{
    if (c.handshakeFailed())
        updateStats([](ServerStats& s) { ++s.handshakeFailures; });
    if (c.side() == Side::Universe)
        universeGone(c);
    else if (WorldState* w = worldOf(c))
        worldGone(c, *w);
    connectionWorld.erase(&c);
}

void TestServer::Impl::sendExtraFrames(Connection& c, const std::vector<std::string>& extra)
{
    const Faults f = currentFaults();
    if (f.sendUnknown) {
        c.send(std::string("\x00\x00", 2));       // empty frame
        c.send(FrameBuilder(45).i32(1).finish()); // unknown types
        c.send(FrameBuilder(0).finish());
        c.send(FrameBuilder(200).str("surprise").finish());
    }
    if (f.sendTruncated) {
        if (c.side() == Side::World) {
            ObjectRecord o;
            o.id = 999999;
            o.model = "cut.rwx";
            FrameBuilder obj(7);
            writeObject(obj, o, 0);
            std::string frame = obj.finish();
            // Cut inside the floats: keep the prefix consistent with the shorter body.
            const std::size_t keep = 3 + 4 + 1 + o.model.size() + 1 + 1 + 6;
            // For the 7 letters of this model keep is 23: 2 prefix bytes, the type, 4 for the id,
            // 8 for the model, 1 each for action and description, then one and a half floats. The
            // new prefix counts what follows it, so it says 21.
            frame.resize(keep);
            frame[0] = static_cast<char>((keep - 2) >> 8);
            frame[1] = static_cast<char>((keep - 2) & 0xFF);
            c.send(frame);
            c.send(FrameBuilder(30).i32(1).finish());       // avatar click under 8 bytes
            c.send(FrameBuilder(32).i32(1).u8(2).finish()); // URL cut after its target
            c.send(FrameBuilder(9).str("cut").finish());    // chat without text
        } else {
            c.send(FrameBuilder(37).i32(5).i32(6).finish()); // join request without name
            c.send(FrameBuilder(3).u8(1).finish());          // world entry cut after state
            c.send(FrameBuilder(18).i32(7).finish());        // user attributes cut
        }
    }
    for (const std::string& frame : extra)
        c.send(frame);
}

void TestServer::Impl::expireRelays()
{
    // Reads the steady clock and not lifeClock, so relays run out even while a test holds the
    // lifetime still.
    const auto now = Clock::now();
    for (auto* table : {&joins, &invites}) {
        for (auto it = table->begin(); it != table->end();) {
            if (it->second.expires > now) {
                ++it;
                continue;
            }
            FrameBuilder f(17);
            f.i32(it->second.transaction).u8(2); // timed out
            f.str(it->second.target ? it->second.target->userName : "");
            if (it->second.requester)
                it->second.requester->send(f.finish());
            it = table->erase(it);
        }
    }
}

bool TestServer::Impl::terrainReplyWaits(const Connection& c, const Faults& f, std::pair<int32_t, int32_t> tile) const
{
    // The last test keeps answers for one tile in order: if tile (2, 3) was just let go but its
    // older answer has not left yet, a new one queues behind it and cannot overtake.
    return f.holdTerrainReplies || f.holdTerrainTiles.count(tile) != 0 ||
           std::any_of(c.heldTerrainReplies.begin(), c.heldTerrainReplies.end(),
                       [&](const Connection::HeldTerrainReply& held) { return held.tile == tile; });
}

void TestServer::Impl::releaseTerrainReplies()
{
    // The faults are looked at only while something waits.
    const bool waiting = std::any_of(connections.begin(), connections.end(),
                                     [](const auto& c) { return !c->heldTerrainReplies.empty(); });
    if (!waiting)
        return;
    const Faults f = currentFaults();
    if (f.holdTerrainReplies)
        return;
    for (auto& c : connections) {
        // Answers for tiles still listed are collected again in their old order, while the others
        // are sent in the order they were held.
        std::vector<Connection::HeldTerrainReply> still;
        for (Connection::HeldTerrainReply& held : c->heldTerrainReplies) {
            if (f.holdTerrainTiles.count(held.tile) != 0)
                still.push_back(std::move(held));
            else
                c->send(held.frame);
        }
        c->heldTerrainReplies = std::move(still);
    }
}

void TestServer::Impl::applyTerrainEdits()
{
    std::vector<TerrainEdit> edits;
    {
        // Swapped out under the lock and applied without it. statsMutex is not recursive, so
        // calling updateStats() while holding it would deadlock.
        std::lock_guard lock(statsMutex);
        edits.swap(terrainEdits);
    }
    for (TerrainEdit& edit : edits)
        for (auto& w : worlds)
            if (w->fixture.name == edit.world)
                storeTerrainNode(*w, edit.key, std::move(edit.node), nullptr);
}

void TestServer::Impl::run()
{
    const auto lifeNow = [this] { return options.lifeClock ? options.lifeClock() : Clock::now(); };
    startTime = lastBusy = lifeNow();
    std::vector<pollfd> fds;
    while (!stopping.load()) {
        fds.clear();
        // Slot 0 is the wake pipe, 1 the universe listener, then one per world, then the
        // connections in list order: with two worlds the first connection has slot 4. The code
        // after poll relies on this layout.
        fds.push_back({wakeRead, POLLIN, 0});
        fds.push_back({universeListen, POLLIN, 0});
        for (auto& w : worlds)
            fds.push_back({w->listenFd, POLLIN, 0});
        const std::size_t firstConnection = fds.size();
        for (auto& c : connections)
            fds.push_back({c->fd(), c->pollEvents(), 0});
        ::poll(fds.data(), fds.size(), kLoopTickMs);
        // Woken for work queued from outside (or to stop): emptied, so that
        // the next poll waits again.
        if (fds[0].revents & POLLIN) {
            char drained[64];
            while (::read(wakeRead, drained, sizeof drained) > 0) {
            }
        }

        if (fds[1].revents & POLLIN)
            acceptOn(universeListen, Side::Universe, nullptr);
        for (std::size_t i = 0; i < worlds.size(); ++i)
            if (fds[2 + i].revents & POLLIN)
                acceptOn(worlds[i]->listenFd, Side::World, worlds[i].get());

        // Connections accepted in this pass are not in fds yet.
        const std::size_t polled = fds.size() - firstConnection;
        // Slot and list index agree because acceptOn() appends at the end; nothing may leave the
        // list before the sweep further down.
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& c = *connections[i];
            const short ev = fds[firstConnection + i].revents;
            // poll can report an error or hang-up without POLLIN or POLLOUT, so both handlers get
            // to see it.
            if (ev & (POLLOUT | POLLERR | POLLHUP))
                c.onWritable();
            if (ev & (POLLIN | POLLERR | POLLHUP))
                c.onReadable();
            dispatch(c);
        }
        // These three can queue frames, so they run before the flush; after it, their output would
        // wait for another pass.
        expireRelays();
        applyTerrainEdits();
        releaseTerrainReplies();
        // What this pass queued goes out together.
        for (auto& c : connections)
            c->flush();

        // A connection leaves in two steps: once closed, its departure is told a single time,
        // guarded by dropped; once finished, it is freed. Both may happen in one pass.
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = **it;
            if (c.closed() && !c.dropped) {
                // Tell the others at once; the socket itself may linger.
                dropConnection(c);
                c.dropped = true;
            }
            if (c.finished())
                it = connections.erase(it);
            else
                ++it;
        }

        const auto now = lifeNow();
        updateStats([&](ServerStats& s) { s.openConnections = static_cast<int>(connections.size()); });
        if (!connections.empty())
            lastBusy = now;
        // Idle time runs from the last pass that still had a connection: with a limit of 60000 ms
        // and the last one gone at 10 s, the loop ends at about 70 s.
        const bool idleOver = options.idleTimeout.count() != 0 && now - lastBusy >= options.idleTimeout;
        const bool lifetimeOver = options.maxLifetime.count() != 0 && now - startTime >= options.maxLifetime;
        if (idleOver || lifetimeOver) {
            if (options.log)
                std::cerr << "testserver: stopping (idle or lifetime)\n";
            break;
        }
    }
    connections.clear();
    updateStats([](ServerStats& s) {
        s.running = false;
        s.openConnections = 0;
    });
}

TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

TestServer::~TestServer()
{
    // Destroying a std::thread that is still joinable ends the program, so the loop is joined
    // before impl_ goes.
    stop();
}

void TestServer::start()
{
    impl_->bindListeners();
    // Running as soon as start() returns, so a test may wait on the stats.
    impl_->updateStats([](ServerStats& s) { s.running = true; });
    impl_->thread = std::thread([this] { impl_->run(); });
}

void TestServer::stop()
{
    requestStop();
    join();
}

void TestServer::requestStop()
{
    // Set before the byte is written, so the loop sees the flag when it wakes. Before start()
    // there is no pipe, but the flag stays set and a later run() ends without a pass.
    impl_->stopping = true;
    if (impl_->wakeWrite >= 0) {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(impl_->wakeWrite, &b, 1);
    }
}

void TestServer::join()
{
    // A second call, or one without a start(), finds nothing to join and returns.
    if (impl_->thread.joinable())
        impl_->thread.join();
}

uint16_t TestServer::universePort() const
{
    return impl_->universePortNumber;
}

uint16_t TestServer::worldPort(const std::string& world) const
{
    for (auto& w : impl_->worlds)
        if (w->fixture.name == world)
            return w->port;
    return 0;
}

void TestServer::setFaults(const Faults& faults)
{
    std::lock_guard lock(impl_->statsMutex);
    // The loop is not woken for this, so terrain answers let go here leave on its next pass, after
    // about one tick at the latest when it is quiet.
    impl_->faults = faults;
}

void TestServer::editTerrainNode(const std::string& world, int32_t tileX, int32_t tileZ, int nodeX, int nodeZ,
                                 const TerrainNode& node)
{
    if (nodeX < 0 || nodeX > 3 || nodeZ < 0 || nodeZ > 3)
        return;
    {
        // Queued and not stored here, because worlds and connections belong to the loop thread. An
        // unknown world name matches nothing in applyTerrainEdits() and the edit is dropped there.
        std::lock_guard lock(impl_->statsMutex);
        impl_->terrainEdits.push_back({world, {tileX, tileZ, nodeX, nodeZ}, node});
    }
    // The loop may be waiting in poll.
    if (impl_->wakeWrite >= 0) {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(impl_->wakeWrite, &b, 1);
    }
}

ServerStats TestServer::stats() const
{
    std::lock_guard lock(impl_->statsMutex);
    return impl_->stats;
}

bool TestServer::waitFor(const std::function<bool(const ServerStats&)>& predicate,
                         std::chrono::milliseconds timeout) const
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        // Tested on a copy without the lock, and before the time is looked at, so even a timeout
        // of 0 gets one try. The 5 ms sleep means the call can run slightly past its timeout.
        if (predicate(stats()))
            return true;
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace quelora::testserver
