// Fuzzes the receive path: stream bytes cut into reads of varying size, the
// receive ring, frame extraction and every field reader on the frames, and
// reports with a time limit that stop and go on (a clock that moves a
// millisecond each time it is read).
#include "netsdk/internal/Socket.h"
#include "tests/support/netsdk/FakeNetBackend.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Reads fields until the message is used up, in an order chosen by its bytes.
void readEverything(void*, zksdk::PacketReader& reader)
{
    std::uint8_t selector = 0;
    if (!reader.readUInt8(&selector))
        return;
    for (int step = 0; reader.getRemainingBytes() > 0 && step < 70000; ++step) {
        bool ok = true;
        switch ((selector + step) % 10) {
        case 0: {
            std::uint8_t v;
            ok = reader.readUInt8(&v);
            break;
        }
        case 1: {
            std::int16_t v;
            ok = reader.readInt16(&v);
            break;
        }
        case 2: {
            std::uint16_t v;
            ok = reader.readUInt16(&v);
            break;
        }
        case 3: {
            std::int32_t v;
            ok = reader.readInt32(&v);
            break;
        }
        case 4: {
            float v;
            ok = reader.readFloat(&v);
            break;
        }
        case 5: {
            double v;
            ok = reader.readFloat(&v);
            break;
        }
        case 6: {
            double v;
            ok = reader.readDouble(&v);
            break;
        }
        case 7: {
            std::string v;
            ok = reader.readString(&v);
            break;
        }
        case 8: {
            std::string v;
            ok = reader.readLongString(&v);
            break;
        }
        default: {
            std::uint8_t v[32];
            ok = reader.read(v, 1 + selector % 32);
            break;
        }
        }
        if (!ok) {
            std::uint8_t v;
            reader.readUInt8(&v); // skip a byte so that the loop ends
        }
    }
}

const zksdk::ConnectionHandlers kHandlers = {nullptr, nullptr, readEverything};

class TickingClock {
public:
    TickingClock()
    {
        zksdk::setClockSourceForTesting([] {
            static std::int64_t now = 0;
            return ++now;
        });
    }
    ~TickingClock() { zksdk::setClockSourceForTesting(nullptr); }
    TickingClock(const TickingClock&) = delete;
    TickingClock& operator=(const TickingClock&) = delete;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    zksdk::testing::FakeNetBackend backend;
    zksdk::Socket socket(backend.config(), kHandlers, nullptr);
    zksdk::testing::FakeConnection& connection = backend.last();
    socket.connectToHost("fuzz", 1);
    zk_net_notify(connection.socket, ZK_NOTIFY_CONNECT, 0);

    // The first byte seeds the sizes of the reads.
    std::uint32_t state = data[0] * 2654435761u + 1;
    connection.incoming.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        connection.recvLimits.push_back(1 + static_cast<int>((state >> 8) % (data[0] % 2 ? 16 : 12000)));
    }
    // Its bit 2 gives every report a limit of 1 to 8 ms; each stopped report
    // hands at least one message over, so the rounds stay bounded.
    const int limit = (data[0] & 4) != 0 ? 1 + data[0] % 8 : 0;
    const TickingClock clock;
    bool more = false;
    for (std::size_t rounds = 0; (more || !connection.incoming.empty()) && rounds <= 2 * size + 2; ++rounds)
        more = zk_net_notify(connection.socket, ZK_NOTIFY_READABLE, limit) == ZK_NOTIFY_MORE;
    return 0;
}
