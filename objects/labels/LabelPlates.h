#pragma once
// The plate a label block stands on: an opaque dark box with a light rim
// behind one person's name and words, so that his lines read as his alone
// wherever they stand and a nearer block drawn after a farther one hides
// it whole where they meet. One per world's device: its two one-pixel
// textures and its unit rectangle (kDeviceObjects) are made with it, on the
// frame thread, and freed on the frame thread through the world's
// render-task queue, whichever thread drops the plates.
//
// Frame thread only (made and drawn); draw with the 2D projection set, as
// for the labels.

#include <memory>

#include "objects/labels/LabelBlockLayout.h"
#include "objects/labels/LabelPlateColours.h"
#include "render/device/Device.h"

namespace zk::engine {
class IRenderTaskQueue;
}

namespace zkobjects {

class LabelPlates {
public:
    // Plate round the text of a block, rim included, in pixels.
    static constexpr int kPadding = 3;
    static constexpr int kRim = 1;
    static constexpr const auto& kFill = LabelPlateColours::kFill;
    static constexpr const auto& kRimColour = LabelPlateColours::kRim;
    // What the plates hold on the device.
    static constexpr int kDeviceObjects = 3;

    LabelPlates(zkdeviceinterface::Device* device, std::shared_ptr<zk::engine::IRenderTaskQueue> queue);
    ~LabelPlates();
    LabelPlates(const LabelPlates&) = delete;
    LabelPlates& operator=(const LabelPlates&) = delete;

    // The plate filling `box` (rim included) at the depth its labels are
    // drawn at; nothing when the device made no plate.
    void draw(const LabelBlockLayout::Box& box, double depth);

private:
    void make();
    void fill(const LabelBlockLayout::Box& box, double depth, zkdeviceinterface::Texture* colour);

    zkdeviceinterface::Device* device_;
    std::shared_ptr<zk::engine::IRenderTaskQueue> queue_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> fill_;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> rim_;
    // Null when the device made no plate.
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Buffer> rectangle_;
};

} // namespace zkobjects
