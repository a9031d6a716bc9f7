#pragma once
// Keeps the render thread at most a few frames ahead of the driver. A
// software rasteriser (llvmpipe) holds every queued frame's binned draws,
// vertex data and uniform copies until its threads have drawn it; frames
// that no buffer swap waits for (an off-screen view, frames drawn while a
// world loads) would otherwise queue up without bound, and the more a frame
// costs to shade the more of them do. Each frame ends with a fence, and
// the frame kMaxFrames before the newest is waited for. Needs GL 3.2 or
// GL_ARB_sync; without it nothing is held back. Render thread, with the
// context current.

#include <GL/glew.h>

#include <cstddef>
#include <deque>

namespace zkopengl {

class FramesInFlight {
public:
    static constexpr size_t kMaxFrames = 2;

    FramesInFlight() = default;
    FramesInFlight(const FramesInFlight&) = delete;
    FramesInFlight& operator=(const FramesInFlight&) = delete;
    // The fences need the context: the owner calls release() while it is
    // current.
    ~FramesInFlight() = default;

    // Whether the context has fences (decided once it is current).
    void enable(bool available) { enabled_ = available; }
    // Ends a frame: fences it, then waits until no more than kMaxFrames
    // frames are unfinished.
    void frameEnded();
    // Frames ended whose fence is still kept (at most kMaxFrames).
    size_t queued() const { return fences_.size(); }
    // Deletes the fences.
    void release();

private:
    bool enabled_ = false;
    std::deque<GLsync> fences_;
};

} // namespace zkopengl
