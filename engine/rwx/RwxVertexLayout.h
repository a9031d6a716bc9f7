#pragma once
// The one rule that decides both how an RWX model's vertices are laid out in
// its device buffer and which render mode its groups draw with. Keeping the
// two decisions together is what guarantees that a mode never reads an
// attribute (prelight colour, tangent) that the buffer does not carry.
// Pure functions; any thread.

#include <cstdint>

#include "render/device/Device.h"

namespace zk::engine {

struct RwxVertexLayout {
    zkdeviceinterface::Device::VERTEXFORMAT format = zkdeviceinterface::Device::VF_V3F_N3F_T2F;
    std::uint16_t stride = 32;
    bool colors = false;   // prelight colours are in the buffer
    bool tangents = false; // tangent and sign are in the buffer
};

// The layout of a model's buffer, tried in this order:
//   colours and render mode 9 (normal map, prelit)   -> 52 bytes, format 6
//   render mode 1 (normal map)                       -> 48 bytes, format 3 (no colour)
//   colours and render mode 8 (prelit)               -> 36 bytes, format 5
//   otherwise                                        -> 32 bytes, format 1
RwxVertexLayout chooseRwxVertexLayout(bool vertexColors, const zkdeviceinterface::DeviceCaps& caps);

// The render mode of one group: normal map (and specular map) modes only
// when the buffer carries tangents, the prelit variant only when the buffer
// carries colours and the device draws that variant; otherwise the next
// simpler mode the device draws, down to RM_DEFAULT.
zkdeviceinterface::Device::RENDERMODE rwxRenderMode(bool normalMap, bool specularMap, const RwxVertexLayout& layout,
                                                    const zkdeviceinterface::DeviceCaps& caps);

} // namespace zk::engine
