#pragma once
// The engine's own sky for devices that offer none (createSky returns null):
// the shared dome with the four sky colours baked into its vertex colours as
// a gradient from the zenith to the horizon; no clouds. Made, fed and drawn
// by the world sky on the render thread only.

#include "render/device/Device.h"
#include "render/device/Sky.h"

namespace zk::engine {

class BasicSky final : public zkdeviceinterface::ISky {
public:
    // Dome vertex: VF_V3F_C4UB_T2F.
    struct Vertex {
        float position[3];
        unsigned char color[4]; // red, green, blue, alpha (blue first on cap 40 devices)
        float uv[2];
    };
    static_assert(sizeof(Vertex) == 24, "the dome vertex is VF_V3F_C4UB_T2F");

    BasicSky() = default;

    // Binds the sky to the device and builds the dome; true when both
    // buffers exist. The world sky releases the sky when this fails.
    bool init(zkdeviceinterface::Device* device);
    // Rebuilds both buffers from the settings. The buffers drawn so far are
    // kept until both new ones exist, so a failed rebuild leaves the old
    // dome on screen. True when the new buffers were made.
    bool setupMesh();

    // The dome vertex for a dome position under these settings.
    static Vertex domeVertex(const float* position, const zkdeviceinterface::SkySettings& settings, bool blueFirst);

    // ISky
    void release() override { delete this; }
    // Draws nothing until both buffers exist.
    void render() override;
    void update(double) override {}
    void setSettings(const zkdeviceinterface::SkySettings& settings) override;

private:
    ~BasicSky() override = default;

    zkdeviceinterface::Device* device_ = nullptr;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> vertexBuffer_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> indexBuffer_;
    zkdeviceinterface::SkySettings settings_;
};

} // namespace zk::engine
