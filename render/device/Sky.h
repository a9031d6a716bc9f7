#pragma once
// The device-side sky: its settings record, its interface and the dome
// geometry every sky implementation draws.

#include <cstddef>
#include <cstdint>

namespace zkdeviceinterface {

// The whole parameter set of a sky, 28 floats. Colours are in 0..1 and
// already adjusted by the caller to the device's gamma.
struct SkySettings {
    float skyColor[4][3] = {};      // zenith (0) to horizon (3)
    float cloudColor[2][4] = {};    // colour and opacity of cloud layers 1 and 2
    float cloudScale[2][2] = {};    // texture-coordinate scale per layer
    float cloudVelocity[2][2] = {}; // texture-coordinate offset per second per layer
};

// A sky dome drawn in the background pass. Created by Device::createSky and
// used on the render thread only; disposed of through release().
class ISky {
public:
    virtual ~ISky() = default;
    virtual void release() = 0;
    // The caller has set the identity world matrix and bound cloud layer 1
    // on texture unit 0 and layer 2 on unit 1 (null where there is none).
    virtual void render() = 0;
    // Moves the clouds by cloudVelocity x elapsed seconds.
    virtual void update(double elapsedMilliseconds) = 0;
    virtual void setSettings(const SkySettings& settings) = 0;
};

// The dome: an icosahedron subdivided twice onto the unit sphere with every
// y halved (radius 1 across, 0.5 up), y up. Every triangle is
// counter-clockwise seen from the origin.
inline constexpr size_t kSkySphereVertexCount = 162;
inline constexpr size_t kSkySphereIndexCount = 960;
extern const float skySphereVertices[kSkySphereVertexCount * 3];
extern const uint16_t skySphereIndices[kSkySphereIndexCount];

} // namespace zkdeviceinterface
