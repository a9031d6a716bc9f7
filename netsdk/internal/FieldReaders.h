#pragma once

#include "netsdk/internal/Packet.h"

#include <cstdint>
#include <string>

namespace zksdk {

// Field readers for messages whose missing trailing fields count as 0 or
// empty text (the universe and world handlers share them).
inline std::int32_t int32Or0(PacketReader& r)
{
    std::int32_t v = 0;
    r.readInt32(&v);
    return v;
}

inline std::uint8_t uint8Or0(PacketReader& r)
{
    std::uint8_t v = 0;
    r.readUInt8(&v);
    return v;
}

inline std::string stringOrEmpty(PacketReader& r)
{
    std::string s;
    if (!r.readString(&s))
        s.clear();
    return s;
}

inline double doubleOr0(PacketReader& r)
{
    double v = 0;
    r.readDouble(&v);
    return v;
}

// A Float field widened to double.
inline double floatOr0(PacketReader& r)
{
    double v = 0;
    r.readFloat(&v);
    return v;
}

} // namespace zksdk
