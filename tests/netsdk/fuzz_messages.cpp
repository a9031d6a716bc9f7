// Feeds arbitrary frames to the universe and world message functions of an
// instance on an inert back end (no connection ever leaves the process).
// Input: one byte per frame (bit 0: world connection; bit 1: the universe's
// TLS handshake has finished; bit 2: the world is a TLS world still in plain),
// then UInt16 length and that many bytes (type byte first), repeated.
#include "netsdk/internal/Instance.h"
#include "netsdk/world_connection.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

int dummy;
void* inertCreate(zk_socket*, void*)
{
    return &dummy;
}
void inertDestroy(void*) {}
int inertConnect(void*, const char*, int)
{
    return 0;
}
int inertSend(void*, const void*, int count)
{
    return count;
}
int inertRecv(void*, void*, int)
{
    return -2;
}
void inertTimeout(void*, int) {}
int inertWait(void*, int)
{
    return 0;
}

// Handlers read what the events and callbacks deliver, as a client would.
void readAll(zk_instance* zk)
{
    volatile std::size_t sink = 0;
    for (int i = 0; i < ZK_STRING_ATTRIBUTE_COUNT; ++i)
        sink = sink + std::strlen(zk_string(zk, i));
    unsigned n = 0;
    for (int i = 0; i < ZK_DATA_ATTRIBUTE_COUNT; ++i)
        if (const char* d = zk_data(zk, i, &n); d && n > 0)
            sink = sink + static_cast<unsigned char>(d[n - 1]);
}
void onEvent(zk_instance* zk)
{
    readAll(zk);
}
void onCallback(zk_instance* zk, int, int)
{
    readAll(zk);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zk_net_config inert = {inertCreate, inertDestroy, inertConnect, inertSend,
                                 inertRecv,   inertTimeout, inertWait,    nullptr};
    zk_instance* zk = zk_create(&inert);
    if (!zk)
        return 0;
    auto& instance = *zksdk::ZKInstance_::fromHandle(zk);
    for (int e = 0; e < ZK_EVENT_COUNT; ++e)
        zk_event_set(zk, e, onEvent);
    for (int c = 0; c < ZK_CALLBACK_COUNT; ++c)
        zk_callback_set(zk, c, onCallback);
    // A universe socket and pending records of every kind, so that transaction
    // replies (ids 0-21 on each connection) find something to complete.
    zk_connect_universe(zk, "fuzz.invalid", 1);
    for (int c = 0; c < ZK_CALLBACK_COUNT; ++c) {
        instance.fileObjectTransaction(zksdk::Connection::World, c, c);
        instance.fileTransaction(zksdk::Connection::Universe, c);
    }
    // Login and enter waiting for their replies, a world login for its own.
    constexpr int kRepliesDue = 1 << 20;
    for (auto kind : {zksdk::kPendingLogin, zksdk::kPendingEnter}) {
        instance.pending[kind].active = true;
        instance.pending[kind].repliesDue = kRepliesDue;
    }
    instance.worldLoginDue = true;
    std::size_t pos = 0;
    while (pos + 3 <= size) {
        const bool world = data[pos] & 1;
        instance.universeReady = (data[pos] & 2) != 0;
        instance.worldTls = (data[pos] & 4) != 0;
        const std::size_t length = (std::size_t{data[pos + 1]} << 8) | data[pos + 2];
        pos += 3;
        const std::size_t take = length < size - pos ? length : size - pos;
        zksdk::PacketReader reader(data + pos, take);
        if (world)
            zksdk::HandleWorldData(&instance, reader);
        else
            zksdk::HandleUniverseData(&instance, reader);
        pos += take;
    }
    zk_destroy(zk);
    return 0;
}
