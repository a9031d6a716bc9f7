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

class MessageTable {
public:
    void set(std::uint8_t type, MessageHandler handler) { handlers_[type] = handler; }
    MessageHandler get(std::uint8_t type) const { return handlers_[type]; }
    // Reads the type byte and calls its handler; a type without one prints
    // "Unknown message type: %d\n" to standard output. An empty message is ignored.
    void dispatch(ZKInstance_& instance, PacketReader& reader) const;

private:
    std::array<MessageHandler, 256> handlers_{};
};

}  // namespace zksdk
