#include "render/opengl/FramesInFlight.h"

namespace zkopengl {

namespace {

// One wait's limit; a frame longer than this is waited for again.
constexpr GLuint64 kWaitNanoseconds = 100'000'000;

} // namespace

void FramesInFlight::frameEnded()
{
    if (!enabled_)
        return;
    if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0))
        fences_.push_back(fence);
    while (fences_.size() > kMaxFrames) {
        GLenum status = GL_TIMEOUT_EXPIRED;
        while (status == GL_TIMEOUT_EXPIRED)
            status = glClientWaitSync(fences_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds);
        glDeleteSync(fences_.front());
        fences_.pop_front();
    }
}

void FramesInFlight::release()
{
    for (GLsync fence : fences_)
        glDeleteSync(fence);
    fences_.clear();
}

} // namespace zkopengl
