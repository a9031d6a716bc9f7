#include "audio/LoopCache.h"

#include <algorithm>
#include <cstring>

namespace zkaudio {

void LoopCache::abandon()
{
    recording_ = false;
    ready_ = false;
    std::vector<char>().swap(pcm_);
}

void LoopCache::record(const char* data, long bytes, const IStreamSource::Info& info)
{
    if (!recording_ || bytes <= 0)
        return;
    if (pcm_.empty()) {
        info_ = info;
    } else if (info.format != info_.format || info.sampleRate != info_.sampleRate) {
        abandon(); // a pass in several formats is not kept
        return;
    }
    if (pcm_.size() + static_cast<std::size_t>(bytes) > kMaxBytes) {
        abandon(); // long enough to be decoded each time
        return;
    }
    pcm_.insert(pcm_.end(), data, data + bytes);
}

void LoopCache::passEnded()
{
    if (!recording_)
        return; // only the first pass counts; a kept pass stays kept
    if (pcm_.empty())
        abandon();
    else
        ready_ = true;
    recording_ = false;
}

long LoopCache::serve(char* buffer, long size, IStreamSource::Info* info)
{
    const std::size_t channels = (info_.format == Stereo8 || info_.format == Stereo16) ? 2 : 1;
    const std::size_t sampleBytes = (info_.format == Mono16 || info_.format == Stereo16) ? 2 : 1;
    const std::size_t frame = channels * sampleBytes;
    if (!ready_ || pcm_.empty() || size <= 0)
        return 0;
    // Whole frames, as the decoders deliver them.
    const auto wanted = static_cast<std::size_t>(size) - static_cast<std::size_t>(size) % frame;
    std::size_t done = 0;
    while (done < wanted) {
        const std::size_t n = std::min(wanted - done, pcm_.size() - position_);
        std::memcpy(buffer + done, pcm_.data() + position_, n);
        done += n;
        position_ = (position_ + n) % pcm_.size();
    }
    if (info)
        *info = info_;
    return static_cast<long>(done);
}

} // namespace zkaudio
