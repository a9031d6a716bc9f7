// The GLib back end's background name lookup (GResolver runs it on a worker
// thread, hence a threaded test): a name that resolves to more than one
// address connects once, a name that resolves to none says so, and a socket
// deleted during its lookup is left alone.
#include "netsdk/internal/Codes.h"
#include "netsdk/internal/Socket.h"
#include "netsdk/zksdk.h"
#include "tests/netsdk/LoopbackPeer.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <vector>

using namespace zksdk;
using zksdk::testing::LoopbackPeer;

namespace {

std::vector<int> connects;

const ConnectionHandlers kHandlers = {
    [](Socket*, void*, int result) { connects.push_back(result); },
    [](Socket*, void*, int) {},
    [](void*, PacketReader&) {},
};

class GlibResolveTest : public ::testing::Test {
protected:
    GlibResolveTest() : context(g_main_context_new()) { zk_glib_init(&config, context); }
    ~GlibResolveTest() override { g_main_context_unref(context); }

    void runFor(std::chrono::milliseconds span, LoopbackPeer& peer)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (!g_main_context_iteration(context, FALSE))
                ::poll(nullptr, 0, 10);
            peer.step();
        }
    }

    GMainContext* context;
    zk_net_config config{};
};

} // namespace

TEST_F(GlibResolveTest, NameConnectsOnceThroughItsAddresses)
{
    // "localhost" may resolve to ::1 first; the peer listens on 127.0.0.1 only.
    connects.clear();
    LoopbackPeer peer;
    Socket socket(config, kHandlers, nullptr);
    EXPECT_EQ(socket.connectToHost("localhost", peer.port()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connects.empty() && std::chrono::steady_clock::now() < deadline)
        runFor(std::chrono::milliseconds(10), peer);
    runFor(std::chrono::milliseconds(100), peer);
    EXPECT_EQ(connects, std::vector<int>{0});
    EXPECT_TRUE(peer.accepted());
}

TEST_F(GlibResolveTest, ANameThatResolvesToNoAddressSaysSo)
{
    // The top-level domain is reserved for names that never resolve.
    connects.clear();
    LoopbackPeer peer;
    Socket socket(config, kHandlers, nullptr);
    EXPECT_EQ(socket.connectToHost("nonexistent.invalid", peer.port()), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connects.empty() && std::chrono::steady_clock::now() < deadline)
        runFor(std::chrono::milliseconds(10), peer);
    EXPECT_EQ(connects, std::vector<int>{-1});
    EXPECT_EQ(socket.connectFailure(), zksdk::kConnectNotFound);
}

TEST_F(GlibResolveTest, SocketDeletedDuringTheLookup)
{
    connects.clear();
    LoopbackPeer peer;
    auto socket = std::make_unique<Socket>(config, kHandlers, nullptr);
    EXPECT_EQ(socket->connectToHost("localhost", peer.port()), 0);
    socket.reset();
    runFor(std::chrono::milliseconds(300), peer);
    EXPECT_TRUE(connects.empty());
}
