// Coordinate texts come from other users' action commands.
#include "foundation/TeleportLocation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const zk::util::CoordinateParser parser(text);
    // Whatever the text, the numbers handed on are finite and bounded.
    for (double value : {parser.x(), parser.y(), parser.z(), parser.yaw()}) {
        if (!std::isfinite(value) || std::fabs(value) > zk::util::CoordinateParser::kMaxMagnitude)
            std::abort();
    }
    if (!parser.coordinatesValid() && (parser.x() != 0.0 || parser.y() != 0.0 || parser.yaw() != 0.0) &&
        parser.isRelative())
        std::abort();
    if (parser.worldValid() && parser.world().empty())
        std::abort();
    return 0;
}
