// Splitting interleaved PCM into one block per channel, so that a stereo
// sound can be played as two mono sounds placed separately.
#pragma once

namespace zkaudio {

constexpr unsigned int kMaxSplitChannels = 9;

// out holds one destination per channel (at most kMaxSplitChannels), each
// with room for size / channels bytes. 8-bit samples.
void splitChannels8(unsigned int channels, unsigned int size, const char* data, char** out);
// The same for 16-bit samples.
void splitChannels16(unsigned int channels, unsigned int size, const char* data, char** out);

} // namespace zkaudio
