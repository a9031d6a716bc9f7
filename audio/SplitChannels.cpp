/*
 * Copies interleaved samples frame by frame into one block per channel. Sizes are in bytes, a
 * trailing partial frame is dropped, and a channel count outside the range writes nothing.
 */
#include "audio/SplitChannels.h"

#include <cstring>

namespace zkaudio {

void splitChannels8(unsigned int channels, unsigned int size, const char* data, char** out)
{
    if (channels == 0 || channels > kMaxSplitChannels || size < channels)
        return;
    const unsigned int frames = size / channels;
    for (unsigned int k = 0; k < frames; ++k) {
        for (unsigned int j = 0; j < channels; ++j)
            out[j][k] = data[k * channels + j];
    }
}

void splitChannels16(unsigned int channels, unsigned int size, const char* data, char** out)
{
    if (channels == 0 || channels > kMaxSplitChannels)
        return;
    // With 2 channels, 10 bytes give 10 / 2 / 2 = 2 frames; the last 2 bytes are ignored.
    const unsigned int frames = (size / channels) / 2;
    for (unsigned int k = 0; k < frames; ++k) {
        for (unsigned int j = 0; j < channels; ++j)
            std::memcpy(out[j] + k * 2, data + (k * channels + j) * 2, 2);
    }
}

} // namespace zkaudio
