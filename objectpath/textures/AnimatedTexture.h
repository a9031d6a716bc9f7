#pragma once

#include "objectpath/textures/Texture.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zktextures {

// Shows one of several frame textures by time: looping, playing once and
// holding the last frame, or stopped on a chosen frame. With sync the phase
// follows the UTC time of day, so every client shows the same frame.
class AnimatedTexture : public zk::engine::Texture {
public:
    // A count of 0 gives one empty frame, a frame time of 0 is taken as 1 ms.
    AnimatedTexture(const std::shared_ptr<zk::engine::Texture>* frames, unsigned long count, unsigned long frameTimeMs,
                    bool sync);

    void start(bool loop);
    void stop();
    void setFrame(int n, bool relative);

    // Render thread.
    zkdeviceinterface::Texture* get() const override;

    unsigned long currentFrame() const;

private:
    std::vector<std::shared_ptr<zk::engine::Texture>> m_frames;
    unsigned long m_frameCount;
    unsigned long m_frameTime;
    std::uint64_t m_startTime;
    unsigned long m_heldFrame = 0;
    bool m_running = true;
    bool m_looping = true;
};

} // namespace zktextures
