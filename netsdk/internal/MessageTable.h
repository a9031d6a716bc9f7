// Dispatch of received messages by type byte. The universe and world message
// code each build one table (universe_*.cpp / world_*.cpp) and use
// MessageTable::dispatch as the message function of their sockets'
// ConnectionHandlers.
#pragma once

#include "netsdk/internal/Packet.h"

#include <array>
#include <cstdint>

namespace zksdk {

class ZKInstance_;

// A handler gets the reader positioned after the type byte.
using MessageHandler = void (*)(ZKInstance_& instance, PacketReader& reader);

// Whether a message may arrive before the connection is secured: nothing
// that comes in plain can be trusted, so only the TLS go-ahead and the
// keep-alive answer are.
enum class BeforeTls { Dropped, Accepted };

class MessageTable {
public:
    // `connection` names the connection in the lines about dropped messages.
    explicit MessageTable(const char* connection) : connection_(connection) {}

    void set(std::uint8_t type, MessageHandler handler, BeforeTls beforeTls = BeforeTls::Dropped)
    {
        handlers_[type] = {handler, beforeTls == BeforeTls::Accepted};
    }
    MessageHandler get(std::uint8_t type) const { return handlers_[type].handler; }
    // Reads the type byte and calls its handler. Before the connection is
    // secured, a message not accepted then is dropped with a line on standard
    // error. A type without a handler says "Unknown message type: %d" (a
    // warning, zksdk.h's log handler). An empty message is ignored.
    void dispatch(ZKInstance_& instance, PacketReader& reader, bool secured) const;

private:
    struct Entry {
        MessageHandler handler = nullptr;
        bool acceptedBeforeTls = false;
    };
    const char* connection_;
    std::array<Entry, 256> handlers_{};
};

} // namespace zksdk
