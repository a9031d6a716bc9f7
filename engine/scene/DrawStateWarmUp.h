#pragma once
// Draws, before a world is shown, each draw state a world's models are first
// drawn with: the model vertex layouts with their render modes, lit and matte
// materials, and no texture (opaque and blended), or a texture as the image
// loaders and signs make them (one level, the device making the rest; those
// with alpha blended), or an image under a mask (blended); and the device's
// sky, without clouds and with.
// A driver that builds a shader variant or pipeline at a state's first draw
// (llvmpipe compiles each with LLVM, and a frame that first shows several
// kinds of objects stalls for the better part of a second) then does it here,
// while the user logs in, and not in the frames that first show the world.
// One state per step, each step one frame: a tiny black triangle on the
// black of an empty frame, so a view may show it.
//
// Threads: the render thread, with the device's context current (also when
// it is destroyed: it releases device objects).

#include <cstddef>
#include <vector>

#include "render/device/Device.h"
#include "render/device/Sky.h"

namespace zk::engine {

class DrawStateWarmUp {
public:
    explicit DrawStateWarmUp(zkdeviceinterface::Device& device);
    ~DrawStateWarmUp();
    DrawStateWarmUp(const DrawStateWarmUp&) = delete;
    DrawStateWarmUp& operator=(const DrawStateWarmUp&) = delete;

    // Draws the next state as one frame; false (and nothing drawn) once
    // every state has been drawn.
    bool step();
    size_t stateCount() const { return states_.size(); }

    // What a state's texture is.
    enum TextureKind { kNoTexture, kImage, kImageWithAlpha, kSign, kSignWithAlpha, kMask, kTextureKindCount };
    struct State {
        size_t layout; // index into the vertex layouts
        zkdeviceinterface::Device::RENDERMODE mode;
        bool matte;
        TextureKind texture;
        bool blended;
        bool sky;    // the sky with this texture as its clouds, instead of a model
        bool masked; // the mask texture on the mask unit
    };

private:
    class Frame;
    struct Layout;

    void release();

    zkdeviceinterface::Device& device_;
    std::vector<Layout> layouts_;
    std::vector<State> states_;
    size_t next_ = 0;
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::Texture> textures_[kTextureKindCount];
    zkdeviceinterface::DeviceUniquePtr<zkdeviceinterface::ISky> sky_;
};

} // namespace zk::engine
