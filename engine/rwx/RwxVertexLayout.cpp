/*
 * Turns the device's capabilities into a vertex layout for a model and then into a render mode for
 * each of its groups. The layout is chosen first, and its colour and tangent flags then limit the
 * modes, so the mode must be asked for with the same layout the buffer was filled with. Nothing is
 * stored between calls.
 */
#include "engine/rwx/RwxVertexLayout.h"

namespace zk::engine {

using zkdeviceinterface::Device;
using zkdeviceinterface::DeviceCaps;

namespace {

// Prelit modes are the plain ones plus this offset (RM_PRELIGHT = RM_DEFAULT + 8).
constexpr int kPrelitOffset = Device::RM_PRELIGHT - Device::RM_DEFAULT;

bool draws(const DeviceCaps& caps, int mode)
{
    return caps.has(DeviceCaps::renderModeFlag(mode));
}

RwxVertexLayout layoutOf(Device::VERTEXFORMAT format)
{
    const zkdeviceinterface::VertexLayout table = zkdeviceinterface::vertexLayout(format);
    RwxVertexLayout layout;
    layout.format = format;
    layout.stride = static_cast<std::uint16_t>(table.stride);
    // A negative offset in the table means the format lacks that attribute.
    layout.colors = table.colorOffset >= 0;
    layout.tangents = table.tangentOffset >= 0;
    return layout;
}

} // namespace

RwxVertexLayout chooseRwxVertexLayout(bool vertexColors, const DeviceCaps& caps)
{
    if (vertexColors && draws(caps, Device::RM_NORMALMAP_PRELIGHT))
        return layoutOf(Device::VF_V3F_N3F_T2F_C4UB_TANGENT4F);
    // Tangents win over colours: a coloured model on a device with mode 1 but not mode 9 gets this
    // layout, even when mode 8 is available.
    if (draws(caps, Device::RM_NORMALMAP))
        return layoutOf(Device::VF_V3F_N3F_T2F_TANGENT4F);
    if (vertexColors && draws(caps, Device::RM_PRELIGHT))
        return layoutOf(Device::VF_V3F_N3F_T2F_C4UB);
    return layoutOf(Device::VF_V3F_N3F_T2F);
}

Device::RENDERMODE rwxRenderMode(bool normalMap, bool specularMap, const RwxVertexLayout& layout,
                                 const DeviceCaps& caps)
{
    // A specular map alone counts as none: it is read only with a normal map.
    int base = normalMap ? (specularMap ? Device::RM_NORMALMAP_SPECULARMAP : Device::RM_NORMALMAP) : Device::RM_DEFAULT;
    if (!layout.tangents)
        base = Device::RM_DEFAULT;
    // Each step tries the prelit variant before the plain one. A normal-mapped group in a coloured
    // buffer tries 9, then 1, then 8 below the loop; RM_DEFAULT is returned without asking the
    // device.
    for (int mode = base; mode > Device::RM_DEFAULT; --mode) {
        if (layout.colors && draws(caps, mode + kPrelitOffset))
            return static_cast<Device::RENDERMODE>(mode + kPrelitOffset);
        if (draws(caps, mode))
            return static_cast<Device::RENDERMODE>(mode);
    }
    if (layout.colors && draws(caps, Device::RM_PRELIGHT))
        return Device::RM_PRELIGHT;
    return Device::RM_DEFAULT;
}

} // namespace zk::engine
