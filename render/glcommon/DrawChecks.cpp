/*
 * Maps primitive types to GL modes and tests draw ranges by arithmetic alone, without calling GL.
 */
#include "render/glcommon/DrawChecks.h"

namespace zkglcommon {

using zkdeviceinterface::Device;

std::optional<GLenum> primitiveMode(Device::PRIMITIVETYPE type)
{
    switch (type) {
    case Device::PT_POINTS:
        return GL_POINTS;
    case Device::PT_LINES:
        return GL_LINES;
    case Device::PT_LINE_STRIP:
        return GL_LINE_STRIP;
    case Device::PT_TRIANGLES:
        return GL_TRIANGLES;
    case Device::PT_TRIANGLE_STRIP:
        return GL_TRIANGLE_STRIP;
    case Device::PT_TRIANGLE_FAN:
        return GL_TRIANGLE_FAN;
    }
    return std::nullopt;
}

bool vertexRangeFits(int first, int count, size_t vertexCount)
{
    // The signs are tested first, since a negative int cast to size_t would become huge and could
    // wrap the sum back into range.
    return first >= 0 && count > 0 && size_t(first) + size_t(count) <= vertexCount;
}

bool indexRangeFits(int first, int count, size_t indexBytes)
{
    // Six indices from 3 need (3 + 6) * 2 = 18 bytes.
    return first >= 0 && count > 0 && (size_t(first) + size_t(count)) * sizeof(uint16_t) <= indexBytes;
}

} // namespace zkglcommon
