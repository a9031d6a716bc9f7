#include "objectpath/textures/AnimatedTexture.h"

#include "foundation/FrameClock.h"

namespace zktextures {

AnimatedTexture::AnimatedTexture(const std::shared_ptr<zk::engine::Texture>* frames, unsigned long count,
                                 unsigned long frameTimeMs, bool sync)
    : m_frames(frames ? frames : nullptr, frames ? frames + count : nullptr), m_frameCount(count),
      m_frameTime(frameTimeMs ? frameTimeMs : 1), m_startTime(CTiming::getTimeMilliseconds())
{
    // At least one frame, so that no division by zero can happen.
    if (m_frames.empty())
        m_frames.resize(1);
    m_frameCount = m_frames.size();
    // Start and time of day come from the same frame clock that get()
    // reads, so textures made at different moments line up exactly.
    if (sync)
        m_startTime -= static_cast<std::uint64_t>(CTiming::getTimeOfDay());
}

void AnimatedTexture::start(bool loop)
{
    m_startTime = CTiming::getTimeMilliseconds();
    m_looping = loop;
    m_running = true;
    m_heldFrame = 0;
}

void AnimatedTexture::stop()
{
    m_running = false;
}

void AnimatedTexture::setFrame(int n, bool relative)
{
    const long count = static_cast<long>(m_frameCount);
    if (relative) {
        long frame = (static_cast<long>(m_heldFrame) + n) % count;
        if (frame < 0)
            frame += count;
        m_heldFrame = static_cast<unsigned long>(frame);
    } else {
        m_heldFrame = n >= 0 && n <= count - 1 ? static_cast<unsigned long>(n) : m_frameCount - 1;
    }
}

unsigned long AnimatedTexture::currentFrame() const
{
    if (!m_running)
        return m_heldFrame;
    const std::uint64_t now = CTiming::getTimeMilliseconds();
    const std::uint64_t elapsed = now - m_startTime; // unsigned: a synced start may lie "after" now
    if (!m_looping && elapsed >= std::uint64_t(m_frameCount) * m_frameTime)
        return m_frameCount - 1;
    return static_cast<unsigned long>(elapsed / m_frameTime % m_frameCount);
}

zkdeviceinterface::Texture* AnimatedTexture::get() const
{
    const std::shared_ptr<zk::engine::Texture>& frame = m_frames[currentFrame()];
    return frame ? frame->get() : nullptr;
}

} // namespace zktextures
