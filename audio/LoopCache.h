// Keeps the decoded PCM of a short looping sound, so that later passes are
// served from memory. Without it a sound of a few samples would be sought
// back to its start thousands of times per second, stalling the frame.
#pragma once

#include "audio/AudioInterfaces.h"

#include <cstddef>
#include <vector>

namespace zkaudio {

class LoopCache {
public:
    // Passes up to this size are kept (some 1.4 s of 48 kHz 16-bit stereo).
    static constexpr std::size_t kMaxBytes = 256u << 10;

    // The next bytes of the first pass, in the given format.
    void record(const char* data, long bytes, const IStreamSource::Info& info);
    // The first pass has ended: from now on the cache serves, when it holds
    // the whole pass. Later calls change nothing.
    void passEnded();
    bool ready() const { return ready_; }
    // Fills the whole request from the kept pass, wrapping at its end.
    long serve(char* buffer, long size, IStreamSource::Info* info);

private:
    void abandon();

    std::vector<char> pcm_;
    IStreamSource::Info info_{Mono16, 0};
    std::size_t position_ = 0;
    bool recording_ = true;
    bool ready_ = false;
};

} // namespace zkaudio
