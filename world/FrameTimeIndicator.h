#pragma once
// The frame-time graph over the 3D view: the times of the last 400 frames
// as vertical lines, 5 units high per millisecond, green up to 1/60 s and
// blue beyond, standing on the line y = 0 of the device's 2D projection.
// The world makes it on the first frame that shows performance
// indicators, feeds it every frame and draws it in its 2D pass.
//
// Render thread only; no lock. One dynamic vertex buffer written in place
// (one bar per frame through an unsynchronised write map), no allocation
// per frame. Every failure is silent and leaves the graph inactive.

#include <cstdint>

#include "render/device/Device.h"

namespace zk::util {

class FrameTimeIndicator {
public:
    static constexpr int kBarCount = 400;
    static constexpr int kVertexCount = 2 * kBarCount;
    // VF_V4F_C4UB: four position floats, then red, green, blue, alpha.
    struct Vertex {
        float position[4];
        std::uint8_t color[4];
    };
    static_assert(sizeof(Vertex) == 20, "the graph's vertices are VF_V4F_C4UB");
    static constexpr std::size_t kBufferBytes = sizeof(Vertex) * kVertexCount;
    static constexpr double kUnitsPerMillisecond = 5.0;
    static constexpr double kGreenLimitMilliseconds = 1000.0 / 60.0;
    static constexpr unsigned kMapFlags = zkdeviceinterface::Buffer::MAP_WRITE | zkdeviceinterface::Buffer::MAP_NO_SYNC;

    explicit FrameTimeIndicator(zkdeviceinterface::Device* device);
    FrameTimeIndicator(const FrameTimeIndicator&) = delete;
    FrameTimeIndicator& operator=(const FrameTimeIndicator&) = delete;

    // Writes the next bar (milliseconds of the frame) and advances.
    void addFrame(double milliseconds);
    // Draws the 400 bars with the device's current projection.
    void render();

    bool active() const { return buffer_ != nullptr; }
    int nextBar() const { return next_; }

private:
    // Makes the buffer and writes the baseline into it; false (and no
    // buffer) when either fails.
    bool createWithBaseline();
    // Binds the buffer; on a reported failure makes a fresh one. False
    // when the graph is inactive afterwards.
    bool bindOrRecreate();

    zkdeviceinterface::Device* device_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> buffer_;
    int next_ = 0;
};

} // namespace zk::util
